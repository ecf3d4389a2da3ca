// Party follow time: the host's player reports paused → the guest's player
// gets its pause command; 10 pauses 4 s apart, two interfaces in headless
// Chromium (Vite's dev server, stand-in players), beside the relay's bare
// WebSocket round trip (ping → pong). Goal: every follow within 3 s (the
// host's publish spacing) + 2 × the round trip + 0.5 s. Not a test; prints
// the figures.
//   e2e/screens/run.sh ../../bench/web/party_follow.mjs
import { signedIn } from "../../e2e/news/devPage.mjs";
import { launch, startDevServer, until } from "../../e2e/support/chromium.mjs";
import { startAccountServer } from "../../e2e/support/account-server.mjs";

const TITLE = { id: "aniworld:glockenwald", title: "Glockenwald", cover: "", description: "", refs: { aniworld: "glockenwald" } };
const DETAILS = { ...TITLE, seasons: [{ number: 1, episodes: [{ number: 1, title: "Folge 1", languages: ["de-dub"], url: "" }] }] };
const [browser, dev, server] = await Promise.all([launch(), startDevServer(), startAccountServer()]);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Asked every 10 ms: the follow times are read at that resolution.
const soon = (probe, what) => until(probe, what, 15_000, 10);
try {
  server.seed("users", [
    { id: "u-host", username: "lina", password: "glocke" },
    { id: "u-guest", username: "ole", password: "nebel" },
  ]);
  server.script([{ method: "GET", path: "/api/anime", times: 0, json: DETAILS }]);
  const host = await signedIn(browser, dev, server, "lina", "glocke");
  const guest = await signedIn(browser, dev, server, "ole", "nebel");
  const code = await host.page.evaluate(() => window.party.createParty().then((room) => room.code));
  await guest.page.evaluate((c) => window.party.joinParty(c), code);
  // The host opens the episode as the playback would, through the root's sync (a search is not needed here).
  await host.page.evaluate(async (title) => {
    const { createPartySync } = await import("/src/party/partySync.ts");
    window.__sync = createPartySync({ details: async () => title, resolve: async () => null, open: async () => null, command: (c) => window.__commands.push(c), notice: () => {} });
    window.__sync.update();
    window.__sync.opened({ anime: title, season: 1, episode: 1, audio: "de", sessionId: "host-1" }, false);
  }, DETAILS);
  const guestSession = await soon(() => guest.page.evaluate(() => window.__opened[0]?.sessionId), "the guest's player");
  const progress = (page, sessionId, position, playing) =>
    page.evaluate(([s, p, g]) => {
      const e = { sessionId: s, type: "progress", position: p, duration: 1400, playing: g, decodedFrames: 25, mediaId: "m" };
      if (window.__sync) window.__sync.event(e);
      else window.__emitPlayer(e);
    }, [sessionId, position, playing]);
  await soon(async () => {
    await progress(guest.page, guestSession, 0, false);
    await progress(host.page, "host-1", 0, false);
    return host.page.evaluate(() => window.party.getParty().room.participants.every((p) => p.ready));
  }, "every participant ready");

  const follows = [];
  let position = 0;
  for (let i = 0; i < 10; i += 1) {
    await progress(host.page, "host-1", position, true);
    await soon(() => guest.page.evaluate(() => window.__commands.map((c) => c.type).lastIndexOf("play") > window.__commands.map((c) => c.type).lastIndexOf("pause")), "the guest plays");
    await progress(guest.page, guestSession, position, true);
    await sleep(4_000);
    position += 4;
    const pausesBefore = await guest.page.evaluate(() => window.__commands.filter((c) => c.type === "pause").length);
    const started = Date.now();
    await progress(host.page, "host-1", position, false);
    await soon(() => guest.page.evaluate((n) => window.__commands.filter((c) => c.type === "pause").length > n, pausesBefore), "the guest pauses");
    follows.push(Date.now() - started);
    await progress(guest.page, guestSession, position, false);
  }
  const rtts = await host.page.evaluate(async (url) => {
    const token = window.account.getCredentials().token;
    const socket = new WebSocket(url.replace("http:", "ws:") + "/api/parties/ws");
    await new Promise((resolve) => (socket.onopen = resolve));
    socket.send(JSON.stringify({ type: "auth", token, device: crypto.randomUUID() }));
    await new Promise((resolve) => (socket.onmessage = resolve));
    const times = [];
    for (let i = 0; i < 10; i += 1) {
      const started = performance.now();
      socket.send(JSON.stringify({ type: "ping" }));
      await new Promise((resolve) => (socket.onmessage = resolve));
      times.push(performance.now() - started);
    }
    socket.close();
    return times;
  }, server.url);
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const rtt = median(rtts);
  const limit = 3_000 + 2 * rtt + 500;
  console.log(JSON.stringify({ followsMs: follows, medianMs: median(follows), maxMs: Math.max(...follows), bareRoundTripMs: +rtt.toFixed(2), limitMs: Math.round(limit), allWithin: follows.every((f) => f <= limit) }));
  await host.context.close();
  await guest.context.close();
} finally {
  await Promise.all([browser.close(), dev.close(), server.close()]);
}
