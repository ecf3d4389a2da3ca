import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearHosts, deferred, fakeKeyring } from "../host/testHosts";

type Store = typeof import("./accountStore");

const SERVER = "http://127.0.0.1:5000";
const KEY = `${SERVER}|u-7`;
const TOKEN = "t".repeat(40);
const KEYRING_REFUSED = "Die Anmeldung konnte nicht im Schlüsselbund des Systems gespeichert werden.";
const flush = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

let keyring: ReturnType<typeof fakeKeyring>;
let store: Store;
let fetchMock: ReturnType<typeof vi.fn>;

function future(ms = 3_600_000) {
  return Date.now() + ms;
}

function accountRecord(extra: Record<string, unknown> = {}) {
  return JSON.stringify({ mode: "account", user: { id: "u-7", username: "mika" }, serverUrl: SERVER, expires_at: future(), ...extra });
}

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

function session(id = "u-7", username = "Mika") {
  return { token: "s".repeat(48), expires_at: future(), user: { id, username } };
}

/** A fresh page load with these storage items and keyring entries; `held` keeps the keyring from answering. */
async function boot(items: Record<string, string> = {}, tokens: Record<string, string> = {}, held = false) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  keyring = fakeKeyring(tokens);
  window.__tovelIpc = keyring.ipc;
  const release = held ? keyring.hold() : () => {};
  store = await import("./accountStore");
  await flush();
  return release;
}

function stored(): Record<string, unknown> | null {
  const text = localStorage.getItem("tovel-account-v1");
  return text === null ? null : JSON.parse(text);
}

function requestBody(call = 0): Record<string, unknown> {
  return JSON.parse(fetchMock.mock.calls[call][1].body as string);
}

beforeEach(() => {
  fetchMock = vi.fn();
  vi.stubGlobal("fetch", fetchMock);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  clearHosts(window);
});

describe("reading the stored state", () => {
  it("starts undecided on the default server with nothing stored", async () => {
    await boot();
    expect(store.getAccountSnapshot()).toMatchObject({ ready: true, mode: null, user: null, serverUrl: "https://account.tovel.dev" });
    expect(store.getProfileKey()).toBe("guest");
    expect(store.getCredentials()).toBeNull();
  });

  it.each([
    ["an account without user name", { mode: "account", user: { id: "u-7" }, serverUrl: SERVER }, null, SERVER],
    ["another mode", { mode: "admin", serverUrl: SERVER }, null, "https://account.tovel.dev"],
    ["a refused server address", { mode: "guest", serverUrl: "ftp://x.example" }, null, "https://account.tovel.dev"],
    ["a guest", { mode: "guest", serverUrl: `${SERVER}/` }, "guest", SERVER],
    ["an empty server address", { mode: "guest", serverUrl: "" }, "guest", "https://account.tovel.dev"],
  ])("reads %s", async (_name, record, mode, serverUrl) => {
    await boot({ "tovel-account-v1": JSON.stringify(record) });
    expect(store.getAccountSnapshot()).toMatchObject({ mode, serverUrl, user: null });
  });

  it("takes an older guest state as guest mode, and broken text as undecided", async () => {
    await boot({ "tovel-state-v1": JSON.stringify({ device_id: "d", library: [] }) });
    expect(store.getAccountSnapshot().mode).toBe("guest");
    await boot({ "tovel-account-v1": "{not json" });
    expect(store.getAccountSnapshot().mode).toBeNull();
  });

  it("is not ready and has no credentials until the keyring answered", async () => {
    const release = await boot({ "tovel-account-v1": accountRecord() }, { [KEY]: TOKEN }, true);
    expect(store.getAccountSnapshot()).toMatchObject({ ready: false, mode: "account" });
    expect(store.getCredentials()).toBeNull();
    release();
    await flush();
    expect(store.getAccountSnapshot().ready).toBe(true);
    expect(store.getCredentials()).toEqual({ serverUrl: SERVER, token: TOKEN });
    expect(store.getProfileKey()).toBe("account:http%3A%2F%2F127.0.0.1%3A5000:u-7");
    expect(keyring.calls).toEqual([{ command: "token_read", args: { server: SERVER, user: "u-7" } }]);
  });

  it("counts a failed read as no token, and an expired session as no credentials", async () => {
    vi.resetModules();
    localStorage.setItem("tovel-account-v1", accountRecord());
    keyring = fakeKeyring();
    keyring.failNext("token_read", "Schlüsselbund gesperrt.");
    window.__tovelIpc = keyring.ipc;
    store = await import("./accountStore");
    await flush();
    expect(store.getAccountSnapshot()).toMatchObject({ ready: true, mode: "account", error: "" });
    expect(store.getCredentials()).toBeNull();

    await boot({ "tovel-account-v1": accountRecord({ expires_at: Date.now() - 1 }) }, { [KEY]: TOKEN });
    expect(store.getCredentials()).toBeNull();
  });

  it("drops a token that arrives after another operation", async () => {
    const release = await boot({ "tovel-account-v1": accountRecord() }, { [KEY]: TOKEN }, true);
    store.continueAsGuest();
    release();
    await flush();
    expect(store.getAccountSnapshot()).toMatchObject({ ready: true, mode: "guest" });
    expect(store.getCredentials()).toBeNull();
  });
});

describe("an old record that still carries the token", () => {
  it("moves the token into the keyring and rewrites the record without it", async () => {
    await boot({ "tovel-account-v1": accountRecord({ token: TOKEN }) });
    expect(stored()).not.toHaveProperty("token");
    expect(localStorage.getItem("tovel-account-v1")).not.toContain(TOKEN);
    expect(keyring.tokens.get(KEY)).toBe(TOKEN);
    expect(keyring.calls.map((call) => call.command)).toEqual(["token_store"]);
    expect(store.getCredentials()).toEqual({ serverUrl: SERVER, token: TOKEN });
    expect(store.getAccountSnapshot()).toMatchObject({ ready: true, error: "" });
  });

  it("keeps the session for this run when the keyring refuses, and the next start has none", async () => {
    vi.resetModules();
    localStorage.clear();
    localStorage.setItem("tovel-account-v1", accountRecord({ token: TOKEN }));
    keyring = fakeKeyring();
    keyring.failNext("token_store", KEYRING_REFUSED);
    window.__tovelIpc = keyring.ipc;
    store = await import("./accountStore");
    await flush();
    expect(localStorage.getItem("tovel-account-v1")).not.toContain(TOKEN);
    expect(store.getCredentials()).toEqual({ serverUrl: SERVER, token: TOKEN });
    expect(store.getAccountSnapshot().error).toBe(KEYRING_REFUSED);

    vi.resetModules();
    store = await import("./accountStore");
    await flush();
    expect(store.getAccountSnapshot()).toMatchObject({ mode: "account", ready: true });
    expect(store.getCredentials()).toBeNull();
  });
});

describe("signing in", () => {
  it("posts the trimmed name with a stored device id, commits, then stores the token", async () => {
    await boot({ "tovel-account-v1": JSON.stringify({ mode: null, serverUrl: SERVER }) });
    let recordWhenStored: string | null = null;
    keyring.ipc.invoke.mockImplementationOnce(async (_command: string) => {
      recordWhenStored = localStorage.getItem("tovel-account-v1");
      return null;
    });
    fetchMock.mockResolvedValue(json(200, session()));
    await store.signIn("  Mika ", "pw");
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${SERVER}/api/auth/login`);
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json" });
    const body = requestBody();
    expect(body).toMatchObject({ username: "Mika", password: "pw" });
    expect(body.device_id).toMatch(/^[0-9a-f]{32}$/);
    expect(body).not.toHaveProperty("previous_token");
    expect(localStorage.getItem(`tovel-account-device-v1:${encodeURIComponent(SERVER)}:mika`)).toBe(body.device_id);
    expect(JSON.parse(recordWhenStored!)).toMatchObject({ mode: "account", user: { id: "u-7", username: "Mika" } });
    expect(keyring.ipc.invoke).toHaveBeenCalledWith("token_store", { server: SERVER, user: "u-7", token: "s".repeat(48) });
    expect(store.getAccountSnapshot()).toMatchObject({ mode: "account", busy: false, error: "" });
    expect(stored()).not.toHaveProperty("token");
  });

  it("sends the previous token only when the stored name equals the trimmed lower-case input", async () => {
    const deviceKey = `tovel-account-device-v1:${encodeURIComponent(SERVER)}:mika`;
    const deviceId = "D".repeat(40);
    for (const [storedName, sent] of [
      ["mika", true],
      ["Mika", false],
    ] as const) {
      await boot(
        { "tovel-account-v1": accountRecord({ user: { id: "u-7", username: storedName } }), [deviceKey]: deviceId },
        { [KEY]: TOKEN },
      );
      fetchMock.mockReset();
      fetchMock.mockResolvedValue(json(200, session()));
      await store.signIn(" MIKA ", "pw");
      const body = requestBody();
      expect(body.device_id).toBe(deviceId);
      expect(body.previous_token).toBe(sent ? TOKEN : undefined);
    }
  });

  it("registers with the setup code as bearer and without a previous token", async () => {
    await boot({ "tovel-account-v1": accountRecord({ user: { id: "u-7", username: "mika" } }) }, { [KEY]: TOKEN });
    fetchMock.mockResolvedValue(json(201, session("u-8", "neu")));
    await store.signUp("mika", "pw", "code-1");
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${SERVER}/api/auth/register`);
    expect(init.headers.Authorization).toBe("Bearer code-1");
    expect(requestBody()).not.toHaveProperty("previous_token");
    expect(store.getAccountSnapshot().user).toEqual({ id: "u-8", username: "neu" });
  });

  const failures: [string, () => Promise<Response> | Response, string, boolean?][] = [
    ["a wrong password", () => json(401, {}), "Benutzername oder Passwort stimmt nicht."],
    ["a refused setup code", () => json(401, {}), "Der Server-Einrichtungscode stimmt nicht.", true],
    ["a taken name", () => json(409, {}), "Dieser Benutzername ist bereits vergeben."],
    ["a bad name", () => json(422, {}), "Benutzername: 3–32 Zeichen. Passwort darf nicht leer sein."],
    ["too many attempts", () => json(429, {}), "Zu viele Anmeldeversuche. Bitte später erneut versuchen."],
    ["another status", () => json(503, {}), "Anmeldung fehlgeschlagen (503)."],
    ["no answer", () => Promise.reject(new TypeError("fetch failed")), "Der Server ist gerade nicht erreichbar."],
    ["a body that is not JSON", () => new Response("<html>", { status: 200 }), "Der Server ist gerade nicht erreichbar."],
    ["a 31-character token", () => json(200, { ...session(), token: "x".repeat(31) }), "Die Serverantwort ist ungültig."],
    ["a past expiry", () => json(200, { ...session(), expires_at: Date.now() - 1 }), "Die Serverantwort ist ungültig."],
    ["an empty user id", () => json(200, { ...session(), user: { id: "", username: "m" } }), "Die Serverantwort ist ungültig."],
  ];

  it.each(failures)("fails on %s with its text and leaves the keyring alone", async (_name, answer, text, register) => {
    await boot({ "tovel-account-v1": JSON.stringify({ mode: "guest", serverUrl: SERVER }) });
    fetchMock.mockImplementation(answer);
    const call = register ? store.signUp("mika", "pw", "c") : store.signIn("mika", "pw");
    await expect(call).rejects.toThrow(text);
    expect(store.getAccountSnapshot()).toMatchObject({ mode: "guest", busy: false, error: text });
    expect(keyring.calls).toEqual([]);
  });

  it("gives up after 10 s", async () => {
    await boot({ "tovel-account-v1": JSON.stringify({ mode: "guest", serverUrl: SERVER }) });
    vi.useFakeTimers();
    fetchMock.mockImplementation(
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("", "AbortError")))),
    );
    const call = store.signIn("mika", "pw");
    const settled = call.catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(store.getAccountSnapshot().busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await settled).toBe("Der Server ist gerade nicht erreichbar.");
  });

  it("leaves nothing in the keyring when the sign-in cannot be stored", async () => {
    await boot({ "tovel-account-v1": JSON.stringify({ mode: "guest", serverUrl: SERVER }) });
    fetchMock.mockResolvedValue(json(200, session()));
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === "tovel-account-v1" && value.includes('"account"')) throw new DOMException("full", "QuotaExceededError");
      return setItem.call(this, key, value);
    });
    await expect(store.signIn("mika", "pw")).rejects.toThrow(
      "Die Anmeldung konnte wegen vollem oder gesperrtem Speicher nicht dauerhaft gespeichert werden.",
    );
    expect(store.getAccountSnapshot()).toMatchObject({ mode: "guest", busy: false });
    expect(store.getCredentials()).toBeNull();
    expect(keyring.calls).toEqual([]);
  });

  it("stays signed in for this run when the keyring refuses the token", async () => {
    await boot();
    fetchMock.mockResolvedValue(json(200, session()));
    keyring.failNext("token_store", KEYRING_REFUSED);
    await expect(store.signIn("mika", "pw")).resolves.toBeUndefined();
    expect(store.getAccountSnapshot()).toMatchObject({ mode: "account", busy: false, error: KEYRING_REFUSED });
    expect(store.getCredentials()?.token).toBe("s".repeat(48));
  });

  it("drops the first sign-in's answer when a second one started", async () => {
    await boot();
    const first = deferred<Response>();
    const second = deferred<Response>();
    fetchMock.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const one = store.signIn("erste", "pw");
    const two = store.signIn("zweite", "pw");
    second.resolve(json(200, session("u-2", "zweite")));
    await two;
    first.resolve(json(200, session("u-1", "erste")));
    await expect(one).resolves.toBeUndefined();
    expect(store.getAccountSnapshot().user).toEqual({ id: "u-2", username: "zweite" });
    expect([...keyring.tokens.keys()]).toEqual(["https://account.tovel.dev|u-2"]);
  });

  it("deletes on a sign-out right after the sign-in what that sign-in stored", async () => {
    await boot({ "tovel-account-v1": JSON.stringify({ mode: null, serverUrl: SERVER }) });
    fetchMock.mockResolvedValueOnce(json(200, session())).mockResolvedValue(new Response(null, { status: 204 }));
    const release = keyring.hold();
    const signingIn = store.signIn("mika", "pw");
    await flush();
    const signingOut = store.signOut();
    release();
    await Promise.all([signingIn, signingOut]);
    expect(keyring.calls.map((call) => call.command)).toEqual(["token_store", "token_delete"]);
    expect(keyring.tokens.size).toBe(0);
    expect(store.getAccountSnapshot().mode).toBeNull();
  });
});

describe("ending a session", () => {
  async function signedIn() {
    await boot({ "tovel-account-v1": accountRecord() }, { [KEY]: TOKEN });
    expect(store.getCredentials()).not.toBeNull();
  }

  it("signs out locally at once and notes a server it could not reach", async () => {
    await signedIn();
    fetchMock.mockRejectedValue(new TypeError("offline"));
    const signingOut = store.signOut();
    expect(store.getAccountSnapshot().mode).toBeNull();
    await signingOut;
    expect(fetchMock.mock.calls[0][0]).toBe(`${SERVER}/api/auth/logout`);
    expect(fetchMock.mock.calls[0][1].headers).toEqual({ Authorization: `Bearer ${TOKEN}` });
    expect(store.getAccountSnapshot().error).toBe("Auf diesem Gerät abgemeldet. Die Serversitzung konnte offline noch nicht beendet werden.");
    expect(keyring.tokens.size).toBe(0);
    expect(stored()).toMatchObject({ mode: null, user: null });
  });

  it("takes a 401 of the logout as ended", async () => {
    await signedIn();
    fetchMock.mockResolvedValue(json(401, {}));
    await store.signOut();
    expect(store.getAccountSnapshot().error).toBe("");
  });

  it("ends the session once for a 401 and ignores later ones for the old token", async () => {
    await signedIn();
    const credentials = store.getCredentials()!;
    const listener = vi.fn();
    store.subscribeAccount(listener);
    store.expireSession(credentials);
    store.expireSession(credentials);
    await flush();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getAccountSnapshot()).toMatchObject({
      mode: "account",
      user: { id: "u-7", username: "mika" },
      error: "Deine Sitzung ist abgelaufen. Bitte erneut anmelden; deine lokalen Daten bleiben erhalten.",
    });
    expect(store.getCredentials()).toBeNull();
    expect(store.getProfileKey()).toBe("account:http%3A%2F%2F127.0.0.1%3A5000:u-7");
    expect(keyring.tokens.size).toBe(0);
    expect(stored()).toMatchObject({ expires_at: 0 });
  });

  it("keeps a guest choice in memory when storage refuses it", async () => {
    await signedIn();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    store.continueAsGuest();
    expect(store.getAccountSnapshot()).toMatchObject({
      mode: "guest",
      error: "Die Änderung konnte nicht dauerhaft gespeichert werden. Bitte Speicherplatz freigeben; deine vorhandenen lokalen Daten bleiben erhalten.",
    });
    expect(stored()).toBeNull();
  });
});

describe("changes from another page", () => {
  it("takes over another user and reads that user's token", async () => {
    await boot({ "tovel-account-v1": accountRecord() }, { [KEY]: TOKEN, [`${SERVER}|u-9`]: "n".repeat(40) });
    localStorage.setItem("tovel-account-v1", accountRecord({ user: { id: "u-9", username: "nora" } }));
    window.dispatchEvent(new StorageEvent("storage", { key: "tovel-account-v1" }));
    expect(store.getAccountSnapshot().user).toEqual({ id: "u-9", username: "nora" });
    expect(store.getCredentials()).toBeNull();
    await flush();
    expect(store.getCredentials()).toEqual({ serverUrl: SERVER, token: "n".repeat(40) });
  });

  it("keeps the same user's token and takes the one another page stored anew", async () => {
    await boot({ "tovel-account-v1": accountRecord() }, { [KEY]: TOKEN });
    keyring.tokens.set(KEY, "n".repeat(40));
    localStorage.setItem("tovel-account-v1", accountRecord({ expires_at: future(7_200_000) }));
    window.dispatchEvent(new StorageEvent("storage", { key: "tovel-account-v1" }));
    expect(store.getCredentials()?.token).toBe(TOKEN);
    await flush();
    expect(store.getCredentials()?.token).toBe("n".repeat(40));
  });

  it("refuses an adopted session for another server", async () => {
    await boot();
    await expect(store.adoptSession(session(), SERVER)).rejects.toThrow("Server wurde gewechselt.");
    await expect(store.adoptSession({ ...session(), token: "x".repeat(257) }, "https://account.tovel.dev/")).rejects.toThrow(
      "Die Serverantwort ist ungültig.",
    );
    await store.adoptSession(session(), "https://account.tovel.dev/");
    expect(store.getAccountSnapshot().mode).toBe("account");
  });
});

describe("normalizeServerUrl", () => {
  it.each([
    ["https://konto.example/", "https://konto.example"],
    ["http://127.0.0.1:5000", "http://127.0.0.1:5000"],
    ["https://konto.example/basis/", "https://konto.example/basis"],
  ])("keeps %s as %s", async (input, output) => {
    const { normalizeServerUrl } = await import("./accountStore");
    expect(normalizeServerUrl(input)).toBe(output);
  });

  it.each(["ftp://konto.example", "https://a:b@konto.example", "https://konto.example/?x=1", "https://konto.example/#f", "kein url"])(
    "refuses %s",
    async (input) => {
      const { normalizeServerUrl } = await import("./accountStore");
      expect(() => normalizeServerUrl(input)).toThrow("Ungültige Serveradresse.");
    },
  );
});
