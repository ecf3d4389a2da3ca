// Downloads: the transfer lease of a relay session and the relay's media.
// Seeds:
//   "lease"          {status?, expiresInMs?, delayMs?}: the lease answer
//                    (default 200 with an expiry six hours ahead);
//   "downloadMedia"  {mp4?: file path, hls?: folder with index.m3u8 and its
//                    parts, bytesPerSecond?: throttle}: what a session serves,
//                    chosen by its kind (state.webPlayback.kinds; "missing"
//                    answers 404).
// counters.downloads: {leases, media, closes: {session id: DELETE count}}.
import { createReadStream, existsSync, readFileSync, statSync } from "node:fs";
import { basename, join } from "node:path";

const LEASE_PATH = /^\/api\/web-playback\/([0-9a-f]{32})\/download-lease$/;
const MEDIA_PATH = /^\/api\/web-media\/([0-9a-f]{32})\/([A-Za-z0-9._-]+)$/;
const SIX_HOURS = 6 * 3600 * 1000;

export function init(state) {
  const counters = { leases: 0, media: 0 };
  Object.defineProperty(counters, "closes", {
    enumerable: true,
    get() {
      const closes = {};
      for (const { id } of state.webPlayback?.deleted ?? []) closes[id] = (closes[id] ?? 0) + 1;
      return closes;
    },
  });
  state.counters.downloads = counters;
}

/** Writes a file range, at most `rate` bytes per second when a rate is set. */
function streamRange(res, file, start, end, rate) {
  return new Promise((resolve) => {
    const stream = createReadStream(file, { start, end, highWaterMark: rate ? Math.max(1024, Math.floor(rate / 10)) : 64 * 1024 });
    stream.on("data", (chunk) => {
      const flowing = res.write(chunk);
      if (rate) {
        stream.pause();
        setTimeout(() => stream.resume(), 100);
      } else if (!flowing) {
        stream.pause();
        res.once("drain", () => stream.resume());
      }
    });
    stream.on("end", () => {
      res.end();
      resolve();
    });
    stream.on("error", () => {
      res.destroy();
      resolve();
    });
    res.on("close", () => {
      stream.destroy();
      resolve();
    });
  });
}

function mp4Reply(file, headers, rate) {
  const { size, mtimeMs } = statSync(file);
  const etag = `"${size.toString(16)}-${Math.floor(mtimeMs).toString(16)}"`;
  const range = /^bytes=(\d+)-(\d*)$/.exec(headers.range ?? "");
  const honoured = range && (headers["if-range"] === undefined || headers["if-range"] === etag);
  const start = honoured ? Number(range[1]) : 0;
  const end = honoured && range[2] !== "" ? Math.min(Number(range[2]), size - 1) : size - 1;
  if (honoured && start >= size) {
    return { status: 416, headers: { "Content-Range": `bytes */${size}`, ETag: etag } };
  }
  const replyHeaders = { ETag: etag, "Accept-Ranges": "bytes", "Content-Length": String(end - start + 1) };
  if (honoured) replyHeaders["Content-Range"] = `bytes ${start}-${end}/${size}`;
  return {
    status: honoured ? 206 : 200,
    type: "video/mp4",
    headers: replyHeaders,
    body: (res) => streamRange(res, file, start, end, rate),
  };
}

export function register(fixture) {
  fixture.route(
    "POST",
    "/api/web-playback/",
    async ({ path, state, seeds }) => {
      if (!LEASE_PATH.test(path)) return { status: 404, json: { error: "not_found" } };
      state.counters.downloads.leases += 1;
      const lease = seeds.lease ?? {};
      if (lease.delayMs) await new Promise((resolve) => setTimeout(resolve, lease.delayMs));
      return { status: lease.status ?? 200, json: { expires_at: Date.now() + (lease.expiresInMs ?? SIX_HOURS) } };
    },
    { prefix: true },
  );

  fixture.route(
    "GET",
    "/api/web-media/",
    ({ path, headers, state, seeds }) => {
      const match = MEDIA_PATH.exec(path);
      const kind = match ? state.webPlayback?.kinds?.[match[1]] : undefined;
      const media = seeds.downloadMedia ?? {};
      state.counters.downloads.media += 1;
      if (!match || !kind || kind === "missing") return { status: 404, json: { error: "not_found" } };
      const rate = media.bytesPerSecond;
      const main = /^[0-9a-f]{24}$/.test(match[2]);
      if (kind === "mp4" && main && media.mp4) return mp4Reply(media.mp4, headers, rate);
      if (kind === "hls" && media.hls) {
        const file = join(media.hls, main ? "index.m3u8" : basename(match[2]));
        if (!existsSync(file)) return { status: 404, json: { error: "not_found" } };
        if (file.endsWith(".m3u8")) return { status: 200, type: "application/vnd.apple.mpegurl", body: readFileSync(file) };
        return mp4Reply(file, headers, rate);
      }
      return { status: 404, json: { error: "not_found" } };
    },
    { prefix: true, auth: "none" },
  );
}
