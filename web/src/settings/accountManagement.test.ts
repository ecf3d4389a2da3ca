// The management requests against the fixture account server.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import { parseRetryAfter, repeatHint } from "./accountManagement";

vi.mock("../account/accountStore", () => ({ expireSession: vi.fn() }));
const { expireSession } = await import("../account/accountStore");
const { changePassword, fetchAccountDetails, signOutOtherSessions } = await import("./accountManagement");

describe("parseRetryAfter", () => {
  const now = Date.UTC(2026, 11, 19, 12);
  it.each([
    ["0", 1],
    ["7", 7],
    ["7200", 3600],
    [" 12 ", 12],
    [new Date(now + 5000).toUTCString(), 5],
    [new Date(now + 4200).toUTCString().replace(/:\d\d GMT/, ":04 GMT"), 4],
    [new Date(now - 60_000).toUTCString(), 1],
    ["soon", 30],
    ["", 30],
    [null, 30],
  ])("%s → %i s", (header, seconds) => {
    expect(parseRetryAfter(header as string | null, now)).toBe(seconds);
  });
});

describe("repeatHint", () => {
  it.each([
    ["", "", "\u00a0"],
    ["geheim", "", "\u00a0"],
    ["geheim", "geh", "\u00a0"],
    ["geheim", "gex", "Stimmt noch nicht mit dem neuen Passwort überein."],
    ["geheim", "geheim!", "Stimmt noch nicht mit dem neuen Passwort überein."],
    ["geheim", "geheim", "Stimmt überein."],
  ])("%s / %s", (next, repeat, hint) => {
    expect(repeatHint(next, repeat)).toBe(hint);
  });
});

describe("requests", () => {
  let server: AccountServer;
  const token = "t".repeat(40);
  const other = "o".repeat(40);
  beforeAll(async () => {
    server = await startAccountServer();
  });
  afterAll(() => server.close());
  beforeEach(() => {
    server.reset();
    server.seed("users", [
      { id: "u1", username: "mika", password: "alt", token },
      { id: "u1b", username: "ghost", password: "x" },
    ]);
    server.fixture.issueSession(server.fixture.findUser("mika"), { token: other });
  });
  const connection = () => ({ serverUrl: `${server.url}/`, token });

  it("reads the facts and sends the bearer without cache or credentials", async () => {
    const details = await fetchAccountDetails(connection());
    expect(details).toMatchObject({ user: { id: "u1", username: "mika" }, active_sessions: 2 });
    const entry = server.log().at(-1)!;
    expect(entry.headers.authorization).toBe(`Bearer ${token}`);
    expect(entry.path).toBe("/api/auth/account");
  });

  it.each([
    [401, "session"],
    [403, "wrong_password"],
    [400, "invalid"],
    [422, "invalid"],
    [500, "server"],
    [418, "server"],
  ])("status %i is kind %s", async (status, kind) => {
    server.script({ path: "/api/auth/password", status, json: {} });
    await expect(changePassword(connection(), "alt", "neu")).rejects.toMatchObject({ kind, status });
    expect(vi.mocked(expireSession).mock.calls.length > 0).toBe(status === 401);
    vi.mocked(expireSession).mockClear();
  });

  it("a 429 carries the exposed Retry-After; a broken answer is bad_response", async () => {
    server.script({ path: "/api/auth/logout-others", status: 429, headers: { "Retry-After": "7" }, json: {} });
    await expect(signOutOtherSessions(connection(), "alt")).rejects.toMatchObject({ kind: "rate_limited", retryAfter: 7 });
    server.script({ path: "/api/auth/account", json: { user: { id: "u1", username: "mika" }, created_at: 0, expires_at: 1, active_sessions: 1 } });
    await expect(fetchAccountDetails(connection())).rejects.toMatchObject({ kind: "bad_response" });
    server.script({ path: "/api/auth/logout-others", json: { ok: true, revoked_sessions: -1 } });
    await expect(signOutOtherSessions(connection(), "alt")).rejects.toMatchObject({ kind: "bad_response" });
  });

  it("changes the password and signs out the other sign-in; 129 code points go nowhere", async () => {
    const before = server.log().length;
    await expect(changePassword(connection(), "alt", "😀".repeat(129))).rejects.toMatchObject({ kind: "invalid" });
    expect(server.log().length).toBe(before);
    await expect(changePassword(connection(), "alt", "😀".repeat(128))).resolves.toEqual({ ok: true, revoked_sessions: 1 });
    expect(server.fixture.sessionOf(other)).toBeNull();
    expect(server.fixture.sessionOf(token)).not.toBeNull();
    await expect(signOutOtherSessions(connection(), "😀".repeat(128))).resolves.toEqual({ ok: true, revoked_sessions: 0 });
  });

  it("distinguishes the caller's abort, the time limit and no answer", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(fetchAccountDetails(connection(), controller.signal)).rejects.toMatchObject({ kind: "aborted" });
    await expect(fetchAccountDetails({ serverUrl: "http://127.0.0.1:1", token })).rejects.toMatchObject({ kind: "offline" });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      server.script({ path: "/api/auth/account", noAnswer: true });
      const pending = fetchAccountDetails(connection());
      const outcome = expect(pending).rejects.toMatchObject({ kind: "server" });
      await vi.advanceTimersByTimeAsync(15_000);
      await outcome;
    } finally {
      vi.useRealTimers();
    }
  });
});
