// Two signed-in interfaces in one party, in headless Chromium over Vite's dev
// server, against the fixture account server and its relay, each with a
// stand-in player that records open_player and player_command and lets the
// test send player events: the host starts an episode, the guest's interface
// opens it at the room position, and the host's play, pause and seek reach
// the guest's player as commands.
// Run inside a private network namespace: e2e/screens/run.sh ../news/chromium_party_sync.mjs
import { Checks, launch, screenshotPath, startDevServer, until } from "../support/chromium.mjs";
import { closeClean, signedIn as signedInPage } from "./devPage.mjs";
import { startAccountServer } from "../support/account-server.mjs";


const TITLE = { id: "aniworld:glockenwald", title: "Glockenwald", cover: "", description: "", refs: { aniworld: "glockenwald" }, audio_available: ["de"] };
const DETAILS = { ...TITLE, seasons: [{ number: 1, episodes: [1, 2].map((n) => ({ number: n, title: `Folge ${n}`, languages: ["de-dub"], url: "" })) }] };

const checks = new Checks();
const [browser, dev, server] = await Promise.all([launch(), startDevServer(), startAccountServer()]);

const signedIn = (username, password) => signedInPage(browser, dev, server, username, password);

/** Player events of one session; the player is ready once it has decoded frames. */
const emit = (page, fields) => page.evaluate((f) => window.__emitPlayer({ type: "progress", duration: 1400, decodedFrames: 25, mediaId: "m-1", ...f }), fields);
const lastCommand = (page, type) => page.evaluate((t) => window.__commands.filter((c) => c.type === t).at(-1) ?? null, type);

try {
  server.seed("users", [
    { id: "u-host", username: "lina", password: "glocke" },
    { id: "u-guest", username: "ole", password: "nebel" },
  ]);
  server.script([
    { method: "GET", path: "/api/search", times: 0, json: { items: [TITLE], errors: [] } },
    { method: "GET", path: "/api/anime", times: 0, json: DETAILS },
  ]);
  const host = await signedIn("lina", "glocke");
  const guest = await signedIn("ole", "nebel");
  const code = await host.page.evaluate(() => window.party.createParty().then((room) => room.code));
  await guest.page.evaluate((c) => window.party.joinParty(c), code);
  checks.check("both are in the room", (await host.page.evaluate(() => window.party.getParty().room.participants.length)) === 2);

  // The host starts episode 1 through its interface.
  await host.page.getByLabel("Titel suchen – Anime, Serien und Filme").fill("Glockenwald");
  await host.page.locator("#universal-anime button.anime-card", { hasText: "Glockenwald" }).click({ timeout: 15_000 });
  await host.page.getByRole("button", { name: "Folge 1 abspielen" }).click({ timeout: 15_000 });
  await host.page.waitForFunction(() => window.__opened.length === 1, null, { timeout: 15_000 });
  const hostSession = await host.page.evaluate(() => window.__opened[0].sessionId);
  const media = await until(() => host.page.evaluate(() => window.party.getParty().room?.media), "the shared episode");
  checks.equal("the host shares its episode", { id: media.id, season: media.season, episode: media.episode, audio: media.audio }, { id: TITLE.id, season: 1, episode: 1, audio: "de" });

  // The guest's interface opens the same episode by itself.
  await guest.page.waitForFunction(() => window.__opened.length === 1, null, { timeout: 15_000 });
  const guestOpen = await guest.page.evaluate(() => window.__opened[0]);
  checks.check("the guest's player opens itself at the room position", guestOpen.resumeAt === 0 && guestOpen.title.startsWith("Glockenwald"), JSON.stringify(guestOpen));

  // Both players report decoded frames, as a player reports progress: again and again.
  await until(async () => {
    await emit(guest.page, { sessionId: guestOpen.sessionId, position: 0, playing: false });
    await emit(host.page, { sessionId: hostSession, position: 0, playing: false });
    return host.page.evaluate(() => window.party.getParty().room.participants.every((p) => p.ready));
  }, "both ready").catch(async (error) => {
    const dump = (page) => page.evaluate(() => ({ party: window.party.getParty(), opened: window.__opened.map((o) => o.sessionId) }));
    console.log(JSON.stringify({ host: await dump(host.page), guest: await dump(guest.page) }));
    throw error;
  });
  await emit(host.page, { sessionId: hostSession, position: 0.5, playing: true });
  await until(() => host.page.evaluate(() => window.party.getParty().room.playback.playing), "the room plays", 8_000);
  await until(() => lastCommand(guest.page, "play"), "play reaching the guest", 5_000);
  checks.check("the host's play reaches the guest", true);
  await emit(guest.page, { sessionId: guestOpen.sessionId, position: 1, playing: true });

  // Pause (the host publishes at most every 3 s; the follow may take that long).
  await emit(host.page, { sessionId: hostSession, position: 20, playing: false });
  const pausedAt = Date.now();
  await until(async () => {
    const commands = await guest.page.evaluate(() => window.__commands.map((c) => c.type));
    return commands.lastIndexOf("pause") > commands.lastIndexOf("play");
  }, "pause reaching the guest", 5_000);
  checks.check("the host's pause reaches the guest within 5 s", Date.now() - pausedAt < 5_000);
  await emit(guest.page, { sessionId: guestOpen.sessionId, position: 20, playing: false });

  // Seek +60 s while paused, once the pause is the room's state.
  await until(() => host.page.evaluate(() => !window.party.getParty().room.playback.playing && window.party.getParty().room.playback.position === 20), "the paused room", 5_000);
  await emit(host.page, { sessionId: hostSession, position: 80, playing: false });
  const seek = await until(async () => {
    const last = await lastCommand(guest.page, "seek");
    return last && Math.abs(last.seconds - 80) <= 2 ? last : null;
  }, "the seek to 80 s reaching the guest", 5_000).catch(() => null);
  checks.check("the host's seek reaches the guest within 2 s of the host's position", seek !== null, JSON.stringify(seek));

  // While a player is open the top bar shows no chip; the status goes to the player's window title.
  checks.equal("no indicator while the player is open", await host.page.locator(".pi-badge").count(), 0);
  const status = (page) => until(() => page.evaluate(() => window.__commands.filter((c) => c.type === "partyStatus" && c.playing === false).at(-1)), "a party status");
  const [hostStatus, guestStatus] = [await status(host.page), await status(guest.page)];
  checks.equal("the host's status line", [hostStatus.role, hostStatus.host, hostStatus.connection, hostStatus.devices], ["host", "Du", "connected", { connected: 2, total: 2 }]);
  checks.equal("the guest's status line", [guestStatus.role, guestStatus.host], ["guest", "Teilnehmer 1"]);
  await host.page.screenshot({ path: screenshotPath("party-sync-host") });

  await closeClean(checks, [host, guest]);
} catch (error) {
  checks.check("the run finished", false, String(error?.stack ?? error));
} finally {
  await Promise.all([browser.close(), dev.close(), server.close()]);
}
checks.finish();
