// Relay sessions (web playback): the relay player page, the relay request and
// the deletion of a relay. Seeds: "webPlayback" with the answer of the POST
// (an object, or a function of the request body from Node tests); without it
// the answer is an available relay in the asked audio ("de" for "auto").
// Every DELETE is kept in state.webPlayback.deleted with its Authorization
// header; the request log has them too. 401, 429, bad shapes and slow answers
// come from scripted rules ({path: "/api/web-playback", status | json | delayMs}).
// For downloads: seed "relayKinds" ({"<season>:<episode>": "mp4" | "hls" |
// "missing"}) picks the media of a session (state.webPlayback.kinds), and
// seed "relayHold" true holds every answer until it is seeded false again.
import { randomBytes } from "node:crypto";

const HEX32 = /^[0-9a-f]{32}$/;
const PLAYER_PATH = /^\/api\/web-player\/([0-9a-f]{32})\/([0-9a-f]{24})$/;

export function init(state) {
  state.webPlayback = { created: [], deleted: [], pages: [], kinds: {} };
}

const hex = (bytes) => randomBytes(bytes).toString("hex");
const ticket = () => randomBytes(32).toString("base64url").slice(0, 43);

/** A relay player address of this server, as the playback offers carry them. */
export function relayPlayerUrl(fixture) {
  return `${fixture.url}/api/web-player/${hex(16)}/${hex(12)}?ticket=${ticket()}`;
}

function availableAnswer(state, body) {
  const id = hex(16);
  state.webPlayback.created.push(id);
  const chosen = state.seeds.relayKinds?.[`${body?.season}:${body?.episode}`] ?? "hls";
  state.webPlayback.kinds[id] = chosen;
  return {
    status: "available",
    season: body?.season,
    episode: body?.episode,
    audio: body?.audio === "en" ? "en" : "de",
    source_id: hex(32),
    session: {
      id,
      media_url: `/api/web-media/${id}/${hex(12)}?ticket=${ticket()}`,
      kind: chosen === "mp4" ? "mp4" : "hls",
      expires_at: Date.now() + 3_600_000,
    },
  };
}

/**
 * The relay player page: a page that reports through the player's telemetry
 * sink the way the player bridge does: "ready" of a 1400 s video once loaded
 * (so the no-video watchdog stays quiet), then whatever the test drives
 * through window.__fixtureReport(type, fields) (progress, ended, error, the
 * overlay's control actions). It records the window messages it receives
 * (the posted player commands) in window.__fixtureMessages.
 */
function playerPage(id) {
  return `<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Relay ${id}</title></head>
<body><p id="relay">Relay ${id}</p>
<script>
window.__fixtureMessages = [];
window.addEventListener("message", function (event) { window.__fixtureMessages.push(event.data); });
window.__fixtureReport = function (type, fields) {
  var config = window.__TOVEL_CONFIG__ || {};
  var event = Object.assign({ sessionId: config.sessionId, type: type, position: 0, duration: 0, playing: false }, fields || {});
  if (!window.__tovelIpc) return Promise.resolve(null);
  return window.__tovelIpc.invoke("player_telemetry", { event: event }).catch(function (error) { return String(error); });
};
window.__fixtureReady = window.__fixtureReport("ready", { duration: 1400, playing: true, mediaId: "fixture-video", mediaScore: 10, decodedFrames: 0 });
</script></body></html>`;
}

export function register(fixture) {
  fixture.route(
    "GET",
    "/api/web-player/",
    ({ path, query, state }) => {
      const match = PLAYER_PATH.exec(path);
      if (!match || !/^[A-Za-z0-9_-]{43}$/.test(query.get("ticket") ?? "")) return { status: 404, json: { error: "not_found" } };
      state.webPlayback.pages.push({ id: match[1], time: Date.now() });
      return { status: 200, type: "text/html; charset=utf-8", body: playerPage(match[1]) };
    },
    { prefix: true, auth: "none" },
  );

  fixture.route("POST", "/api/web-playback", async ({ body, state, seeds }) => {
    for (let waited = 0; state.seeds.relayHold && waited < 120_000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
    const seeded = seeds.webPlayback;
    const answer = typeof seeded === "function" ? seeded(body) : (seeded ?? availableAnswer(state, body));
    return { json: answer };
  });

  fixture.route(
    "DELETE",
    "/api/web-playback/",
    ({ path, headers, state }) => {
      const id = path.slice("/api/web-playback/".length);
      if (!HEX32.test(id)) return { status: 404, json: { error: "not_found" } };
      state.webPlayback.deleted.push({ id, authorization: headers.authorization ?? "" });
      return { status: 204 };
    },
    { prefix: true },
  );
}
