// The AniList link store against the fixture account server, with the real account store.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import { fakeKeyring } from "../host/testHosts";
import { normalizeAniListCollection, parseAniListStatus } from "./anilistStore";

let server: AccountServer;
const DAY = 86_400_000;
const item = (id: number, extra: Record<string, unknown> = {}) => ({ anilist_id: id, title: `Titel ${id}`, progress: 1, status: "CURRENT", ...extra });

beforeAll(async () => {
  server = await startAccountServer();
});
afterAll(() => server.close());
beforeEach(() => server.reset());

async function signedIn(token = "a".repeat(40), userId = "u1") {
  vi.resetModules();
  localStorage.clear();
  server.seed("users", [{ id: userId, username: `user-${userId}`, password: "pw", token }]);
  localStorage.setItem(
    "tovel-account-v1",
    JSON.stringify({ mode: "account", user: { id: userId, username: `user-${userId}` }, serverUrl: server.url, expires_at: Date.now() + DAY }),
  );
  const keyring = fakeKeyring();
  keyring.tokens.set(`${server.url}|${userId}`, token);
  window.__tovelIpc = keyring.ipc;
  const account = await import("../account/accountStore");
  await vi.waitFor(() => expect(account.getAccountSnapshot().ready).toBe(true));
  const cache = new Map<string, unknown>();
  const now = { value: Date.now() };
  const { createAniListStore } = await import("./anilistStore");
  const store = createAniListStore({
    fetch: (...args) => fetch(...args),
    now: () => now.value,
    cacheGet: async (key) => cache.get(key),
    cachePut: async (key, value) => void cache.set(key, value),
  });
  return { account, store, cache, now, keyring };
}

describe("parsing", () => {
  it("refuses a status without lastSync and keeps only valid extras", () => {
    expect(() => parseAniListStatus({ connected: true, error: "", oauthAvailable: false, pending: 0 })).toThrow("AniList-Antwort ist ungültig.");
    expect(
      parseAniListStatus({ connected: true, status: "syncing", error: "", oauthAvailable: true, pending: 2, lastSync: 5, oauthClientId: "12a", cooldownUntil: "x" }),
    ).toMatchObject({ status: "syncing", oauthClientId: null, cooldownUntil: 0, username: null });
  });

  it("looks at the first 1000 of 1,200 items and drops invalid ones among them", () => {
    const items = Array.from({ length: 1200 }, (_, index) => item(index + 1, index === 3 ? { status: "WATCHING" } : {}));
    items[5] = item(6, { title: "   " });
    items[7] = item(8, { cover: "https://evil.example/x.png", year: "1899", format: "CARTOON", episodes: 12 });
    const entries = normalizeAniListCollection(items);
    expect(entries).toHaveLength(998);
    expect(entries.find((entry) => entry.id === 8)).toMatchObject({ cover: "", episodes: 12 });
    expect(entries.find((entry) => entry.id === 8)).not.toHaveProperty("year");
    expect(() => normalizeAniListCollection({})).toThrow("AniList-Sammlung ist ungültig.");
  });
});

describe("store", () => {
  it("refuses bad input before any request", async () => {
    const { store } = await signedIn();
    const before = server.log().length;
    await expect(store.connectAniListToken("x".repeat(19))).rejects.toThrow("Ungültiges AniList-Tokenformat.");
    await expect(store.saveAniListClient("123", "has a space inside!!")).rejects.toThrow("Ungültige AniList-Client-Daten.");
    await expect(store.saveAniListClient("123", "x".repeat(15))).rejects.toThrow("Ungültige AniList-Client-Daten.");
    expect(server.log().length).toBe(before);
    await expect(store.connectAniListToken(`  ${"y".repeat(30)}==  `)).resolves.toMatchObject({ connected: true });
    expect(server.log().at(-1)!.body).toEqual({ token: `${"y".repeat(30)}==` });
  });

  it.each([
    [409, "Eigene AniList-Client-Daten hinterlegen oder persönliches Token verwenden."],
    [413, "Das Token ist zu lang."],
    [422, "Ungültiges AniList-Token."],
    [429, "AniList-Anfragelimit erreicht. Bitte später versuchen."],
    [401, "Bitte erneut bei Tovel anmelden."],
    [502, "AniList ist gerade nicht erreichbar."],
  ])("status %i of connect puts its text into the status", async (status, text) => {
    const { store, account } = await signedIn();
    server.script({ path: "/api/integrations/anilist/connect", status, json: {} });
    await expect(store.connectAniListToken("z".repeat(30))).rejects.toThrow(text);
    expect(store.getStatus()).toMatchObject({ status: "error", error: text });
    expect(account.getCredentials()).not.toBeNull(); // a 401 leaves the sign-in alone
  });

  it("checks the OAuth address it is given", async () => {
    const { store } = await signedIn();
    for (const [url, text] of [
      ["https://evil.example/api/v2/oauth/authorize?response_type=code", "Ungültige OAuth-Adresse."],
      ["https://anilist.co/api/v2/oauth/authorize?response_type=token", "Ungültige OAuth-Adresse."],
      [undefined, "OAuth-Adresse fehlt."],
    ] as const) {
      server.script({ path: "/api/integrations/anilist/oauth/start", json: url ? { url } : {} });
      await expect(store.startAniListOAuth()).rejects.toThrow(text);
    }
  });

  it("drops a sync result when the account changes meanwhile, and reads the status anew", async () => {
    const { store, account } = await signedIn();
    const stop = store.followAccount();
    server.seed("anilist", { u1: { connected: true, status: "connected", username: "alt" }, u2: { connected: false } });
    await vi.waitFor(() => expect(store.getStatus().status).toBe("connected"));
    server.script({ path: "/api/integrations/anilist/sync", delayMs: 200, json: { connected: true, error: "", oauthAvailable: false, pending: 0, lastSync: 99 } });
    const sync = store.syncAniList();
    server.fixture.addUser({ id: "u2", username: "zweite", password: "pw2" });
    await account.signIn("zweite", "pw2");
    await expect(sync).rejects.toThrow("Konto wurde gewechselt.");
    await vi.waitFor(() => expect(store.getStatus()).toMatchObject({ status: "disconnected", error: "" }));
    expect(store.getStatus().lastSync).toBe(0);
    stop();
  });

  it.each([
    [29, true],
    [31, false],
  ])("a failed list falls back to a cached copy of %i days: %s", async (days, usable) => {
    const { store, cache, now } = await signedIn();
    server.seed("anilist", { u1: { connected: true, status: "connected" } });
    server.seed("anilistItems", { u1: [item(1), item(2)] });
    await expect(store.loadAniListCollection()).resolves.toHaveLength(2);
    const [key] = [...cache.keys()];
    expect(key).toBe(`anilist-collection:v1:${encodeURIComponent(server.url)}:u1`);
    now.value += days * DAY;
    server.script({ path: "/api/integrations/anilist/list", status: 500, json: {} });
    if (usable) await expect(store.loadAniListCollection()).resolves.toHaveLength(2);
    else await expect(store.loadAniListCollection()).rejects.toThrow("AniList-Sammlung ist gerade nicht erreichbar.");
  });

  it("one operation at a time", async () => {
    const { store } = await signedIn();
    server.script({ path: "/api/integrations/anilist/sync", delayMs: 100, status: 409, json: {} });
    const first = store.syncAniList();
    await expect(store.disconnectAniList()).rejects.toThrow("AniList-Anfrage läuft bereits.");
    await expect(first).rejects.toThrow();
  });
});
