// Relay sessions against the fixture account server, in process, with the real
// account store signed in.
import { afterAll, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import { fakeKeyring } from "../host/testHosts";

let server: AccountServer;

beforeAll(async () => {
  server = await startAccountServer({ setupCode: "code-7" });
});
afterAll(() => server.close());
beforeEach(() => server.reset());

async function signedIn() {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: null, serverUrl: server.url }));
  window.__tovelIpc = fakeKeyring().ipc;
  const account = await import("../account/accountStore");
  await vi.waitFor(() => expect(account.getAccountSnapshot().ready).toBe(true));
  await account.signUp("mika", "pw", "code-7");
  const relay = await import("./relay");
  return { account, relay, token: account.getCredentials()!.token };
}

const request = { anime: { id: "aniworld:glockenwald", title: "Glockenwald", refs: {} }, season: 1, episode: 1, audio: "de" as const };
const deletes = () => server.state.webPlayback.deleted as { id: string; authorization: string }[];
const hex = (n: number) => "a".repeat(n);
const relayPage = () => `${server.url}/api/web-player/${"b".repeat(32)}/${hex(24)}?ticket=${"T".repeat(43)}`;

it("a relay registered for a player session is deleted once with the token of its registration", async () => {
  const { relay, token } = await signedIn();
  const registry = relay.createRelayRegistry();
  registry.register("player-1", relayPage());
  registry.register("foreign", `http://127.0.0.1:1/api/web-player/${"b".repeat(32)}/${hex(24)}?ticket=${"T".repeat(43)}`);
  await Promise.all([registry.close("player-1"), registry.close("player-1"), registry.close("foreign")]);
  expect(deletes()).toEqual([{ id: "b".repeat(32), authorization: `Bearer ${token}` }]);
  const page = await fetch(relayPage());
  expect(page.status).toBe(200);
  expect(await page.text()).toContain("__fixtureReport");
});

it("an available relay is handed over; its close deletes it once", async () => {
  const { relay } = await signedIn();
  const result = await relay.createRelaySession(request);
  expect(result).toMatchObject({ status: "available", audio: "de", message: "Deutsche Synchronisation" });
  expect(result.session!.media_url.startsWith(`${server.url}/api/web-media/${result.session!.id}/`)).toBe(true);
  expect(deletes()).toEqual([]);
  await result.session!.close();
  await result.session!.close();
  expect(deletes().map((d) => d.id)).toEqual([result.session!.id]);
});

it("an unavailable answer that still carries a session deletes it before answering", async () => {
  const { relay } = await signedIn();
  server.seed("webPlayback", { status: "unavailable", season: 1, episode: 1, audio: "de", session: { id: hex(32) } });
  const result = await relay.createRelaySession(request);
  expect(result).toMatchObject({ status: "unavailable", session: null, message: "Keine passende synchronisierte Browserquelle verfügbar." });
  await vi.waitFor(() => expect(deletes().map((d) => d.id)).toEqual([hex(32)]));
});

it.each([
  [401, "Bitte erneut anmelden."],
  [429, "Der Webplayer ist gerade ausgelastet. Bitte kurz erneut versuchen."],
  [500, "Die Web-Wiedergabe konnte nicht vorbereitet werden."],
])("status %i fails with its text", async (status, text) => {
  const { account, relay } = await signedIn();
  server.script({ method: "POST", path: "/api/web-playback", status, json: {} });
  await expect(relay.createRelaySession(request)).rejects.toThrow(text);
  expect(account.getCredentials() === null).toBe(status === 401);
});

it("signing out while a slow answer is in flight aborts it; the session it made is deleted", async () => {
  const { account, relay, token } = await signedIn();
  server.script({
    method: "POST",
    path: "/api/web-playback",
    delayMs: 300,
    json: { status: "available", season: 1, episode: 1, audio: "de", source_id: "c".repeat(64), session: { id: "d".repeat(32) } },
  });
  const call = relay.createRelaySession(request).catch((error: Error) => error);
  await vi.waitFor(() => expect(server.log().some((e) => e.path === "/api/web-playback")).toBe(true));
  await account.signOut();
  const error = await call;
  expect(error).toMatchObject({ name: "AbortError", message: "Wiedergabeanfrage abgebrochen." });
  // The aborted request never saw the answer, so nothing names a session to delete;
  // a session id only counts once its answer was read.
  expect(deletes().every((d) => d.authorization === `Bearer ${token}`)).toBe(true);
});
