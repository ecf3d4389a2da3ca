// The account store against the fixture account server, in process.
import { afterAll, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import { fakeKeyring } from "../host/testHosts";

let server: AccountServer;
let keyring: ReturnType<typeof fakeKeyring>;

beforeAll(async () => {
  server = await startAccountServer({ setupCode: "code-42" });
});

afterAll(() => server.close());

beforeEach(() => {
  server.reset();
});

async function load(record: unknown = { mode: null, serverUrl: server.url }) {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem("tovel-account-v1", JSON.stringify(record));
  keyring = fakeKeyring();
  window.__tovelIpc = keyring.ipc;
  const store = await import("./accountStore");
  await vi.waitFor(() => expect(store.getAccountSnapshot().ready).toBe(true));
  return store;
}

it("registers, signs in again with the previous token and signs out", async () => {
  const store = await load();
  await expect(store.signUp("Mika", "pw", "falsch")).rejects.toThrow("Der Server-Einrichtungscode stimmt nicht.");
  await store.signUp("  Mika ", "pw", "code-42");
  expect(store.getAccountSnapshot()).toMatchObject({ mode: "account", user: { username: "mika" }, error: "" });
  const first = store.getCredentials()!;
  await expect(store.signUp("mika", "pw", "code-42")).rejects.toThrow("Dieser Benutzername ist bereits vergeben.");
  await expect(store.signIn("mika", "falsch")).rejects.toThrow("Benutzername oder Passwort stimmt nicht.");
  await store.signIn("MIKA", "pw");
  const logins = server.state.logins as { previous_token?: string; device_id: string }[];
  expect(logins.at(-1)?.previous_token).toBe(first.token);
  expect(new Set(logins.map((login) => login.device_id)).size).toBe(1);

  const second = store.getCredentials()!;
  await store.signOut();
  expect(store.getAccountSnapshot()).toMatchObject({ mode: null, error: "" });
  expect(server.fixture.sessionOf(second.token)).toBeNull();
  expect(keyring.tokens.size).toBe(0);
});

it("answers a refused name and a rate limit with their texts", async () => {
  const store = await load();
  await expect(store.signUp("ab", "pw", "code-42")).rejects.toThrow("Benutzername: 3–32 Zeichen. Passwort darf nicht leer sein.");
  server.script({ method: "POST", path: "/api/auth/login", status: 429, json: {} });
  await expect(store.signIn("mika", "pw")).rejects.toThrow("Zu viele Anmeldeversuche. Bitte später erneut versuchen.");
  server.script({ method: "POST", path: "/api/auth/login", dropMidBody: true, json: { token: "x".repeat(40) } });
  await expect(store.signIn("mika", "pw")).rejects.toThrow("Der Server ist gerade nicht erreichbar.");
});
