import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearHosts, fakeKeyring } from "../host/testHosts";

type Diagnostics = typeof import("./diagnostics");
type Account = typeof import("../account/accountStore");

const SERVER = "http://127.0.0.1:5000";
const TOKEN = "t".repeat(40);

let diagnostics: Diagnostics;
let account: Account;
let fetchMock: ReturnType<typeof vi.fn>;
let uninstall: () => void;

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: { session: string; events: { kind: string; component: string; code: string }[]; [field: string]: unknown };
  init: RequestInit;
}

function sent(): Sent[] {
  return fetchMock.mock.calls.map(([url, init]) => ({ url, headers: init.headers, body: JSON.parse(init.body), init }));
}

/** A page load in this account state, with the reporter installed and the store settled. */
async function boot(record: unknown, tokens: Record<string, string> = {}) {
  vi.resetModules();
  localStorage.clear();
  if (record !== undefined) localStorage.setItem("tovel-account-v1", JSON.stringify(record));
  window.__tovelIpc = fakeKeyring(tokens).ipc;
  account = await import("../account/accountStore");
  diagnostics = await import("./diagnostics");
  await vi.waitFor(() => expect(account.getAccountSnapshot().ready).toBe(true));
  uninstall = diagnostics.installDiagnostics(window);
}

const guest = { mode: "guest", serverUrl: SERVER };
const signedIn = { mode: "account", user: { id: "u-7", username: "mika" }, serverUrl: SERVER, expires_at: Date.now() + 86_400_000 };

beforeEach(() => {
  fetchMock = vi.fn(async () => new Response(null, { status: 204 }));
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  uninstall?.();
  vi.restoreAllMocks();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  clearHosts(window);
});

describe("diagnostics reporter", () => {
  it("sends a guest's start event to the current server without authorisation", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    await boot(guest);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000);
    const [request] = sent();
    expect(request.url).toBe(`${SERVER}/api/diagnostics`);
    expect(request.headers).toEqual({ "Content-Type": "application/json" });
    expect(request.init).toMatchObject({ method: "POST", credentials: "omit", redirect: "error" });
    expect(request.body).toMatchObject({
      version: "0.4.19",
      platform: "Linux",
      device_class: "Desktop",
      os_family: "Linux",
      os_version: "unknown",
      model: "unknown",
      manufacturer: "unknown",
      events: [{ kind: "start", component: "shell", code: "start" }],
    });
    expect(request.body.session).toMatch(/^[0-9a-f-]{36}$/);
  });

  it.each([
    ["Win32", "Windows", "Desktop"],
    ["MacIntel", "macOS", "Desktop"],
    ["", "Web", "unknown"],
  ])("names the platform text %j %s", async (text, name, deviceClass) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(text);
    await boot(guest);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent()[0].body).toMatchObject({ platform: name, device_class: deviceClass, os_family: name === "Web" ? "unknown" : name });
  });

  it("sends an account's events with its token, and nothing for an undecided user", async () => {
    await boot(signedIn, { [`${SERVER}|u-7`]: TOKEN });
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent()[0].headers.Authorization).toBe(`Bearer ${TOKEN}`);

    uninstall();
    vi.useRealTimers();
    fetchMock.mockClear();
    await boot(undefined);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    window.dispatchEvent(new ErrorEvent("error", { message: "x" }));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("queues 64 events of 70 errors and sends them in batches of 16", async () => {
    await boot(guest);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    for (let i = 0; i < 70; i += 1) window.dispatchEvent(new ErrorEvent("error", { message: "x" }));
    await vi.advanceTimersByTimeAsync(5_000 * 4);
    const batches = sent().map((request) => request.body.events);
    expect(batches.map((events) => events.length)).toEqual([16, 16, 16, 16]);
    const events = batches.flat();
    expect(events[0]).toMatchObject({ kind: "start", code: "start" });
    expect(events.slice(1).every((event) => event.kind === "error" && event.code === "js_error")).toBe(true);
    expect(new Set(sent().map((request) => request.body.session)).size).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetchMock).toHaveBeenCalledTimes(4);
  });

  it("backs off 10, 20, 40 and then 60 s after failures", async () => {
    fetchMock.mockImplementation(async () => new Response(null, { status: 500 }));
    await boot(guest);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    const times: number[] = [];
    fetchMock.mockImplementation(async () => {
      times.push(Date.now());
      return new Response(null, { status: 500 });
    });
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(5_000 + 10_000 + 20_000 + 40_000 + 60_000 + 60_000);
    expect(times.map((time) => time - start)).toEqual([5_000, 15_000, 35_000, 75_000, 135_000, 195_000]);
  });

  it("gives a request 5 s and then backs off", async () => {
    await boot(guest);
    vi.useFakeTimers();
    const signals: AbortSignal[] = [];
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => {
          signals.push(init.signal!);
          init.signal!.addEventListener("abort", () => reject(new DOMException("", "AbortError")));
        }),
    );
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000 + 4_999);
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals[0].aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it.each([400, 401, 403, 413, 422])("drops the queue and stops on %i", async (status) => {
    fetchMock.mockImplementation(async () => new Response(null, { status }));
    await boot(guest);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000);
    window.dispatchEvent(new ErrorEvent("error", { message: "x" }));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(account.getAccountSnapshot().mode).toBe("guest");
  });

  it("aborts a running request and drops the queue when switched off", async () => {
    await boot(guest);
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => {
          signal = init.signal!;
          signal.addEventListener("abort", () => reject(new DOMException("", "AbortError")));
        }),
    );
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000);
    diagnostics.setDiagnosticsEnabled(false);
    expect(signal?.aborted).toBe(true);
    window.dispatchEvent(new ErrorEvent("error", { message: "x" }));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it("switches off on a new connection until switched on again, with a new session", async () => {
    await boot(guest);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000);
    fetchMock.mockImplementation(async () => Response.json({ token: "n".repeat(40), expires_at: Date.now() + 86_400_000, user: { id: "u-8", username: "nora" } }));
    await account.signIn("nora", "pw");
    fetchMock.mockImplementation(async () => new Response(null, { status: 204 }));
    window.dispatchEvent(new ErrorEvent("error", { message: "x" }));
    await vi.advanceTimersByTimeAsync(60_000);
    const diagnosticsRequests = () => sent().filter((request) => request.url.endsWith("/api/diagnostics"));
    expect(diagnosticsRequests()).toHaveLength(1);
    diagnostics.setDiagnosticsEnabled(true);
    await vi.advanceTimersByTimeAsync(5_000);
    const [first, second] = diagnosticsRequests();
    expect(second.headers.Authorization).toBe(`Bearer ${"n".repeat(40)}`);
    expect(second.body.events).toMatchObject([{ kind: "start" }]);
    expect(second.body.session).not.toBe(first.body.session);
  });

  it("reports player errors of the host bridge and maps unknown codes", async () => {
    await boot(guest);
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    window.dispatchEvent(new Event("nativeplayererror"));
    diagnostics.reportDiagnostic("sync", "no_such_code");
    diagnostics.reportDiagnostic("elsewhere", "js_error");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(sent()[0].body.events.map((event) => `${event.component}/${event.code}`)).toEqual([
      "shell/start",
      "player/native_player_error",
      "sync/reported_error",
    ]);
  });

  it("stops listening when the last install is undone", async () => {
    await boot(guest);
    const nested = diagnostics.installDiagnostics(window);
    nested();
    nested();
    vi.useFakeTimers();
    diagnostics.setDiagnosticsEnabled(true);
    uninstall();
    window.dispatchEvent(new ErrorEvent("error", { message: "x" }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
