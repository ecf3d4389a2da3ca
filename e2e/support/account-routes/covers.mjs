// The cover proxy "/covers/<provider>/<path>": a small picture made in code.
// Seed "covers" with { "<path>": mode } (or { default: mode }) for the other
// answers: "wrong-type", "oversized" (streamed past 2,000,000 bytes without a
// length), "over-declared" (a Content-Length above that), "redirect".
import { deflateSync } from "node:zlib";

const COVER_CAP = 2_000_000;

function crc32(data) {
  let crc = ~0;
  for (const byte of data) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, sum]);
}

/** A width × height RGB picture, a colour gradient. */
export function makePng(width = 4, height = 6) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x += 1) row.set([40 + x * 40, 60 + y * 30, 160], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const picture = makePng();

export function register(fixture) {
  fixture.route(
    "GET",
    "/covers/",
    ({ path, seeds }) => {
      const modes = seeds.covers ?? {};
      switch (modes[path] ?? modes.default ?? "picture") {
        case "wrong-type":
          return { type: "text/html", body: "<html>kein Bild</html>" };
        case "redirect":
          return { status: 302, redirect: "/covers/redirected/picture.png" };
        case "over-declared":
          return { type: "image/png", headers: { "Content-Length": String(COVER_CAP + 1) }, body: Buffer.alloc(COVER_CAP + 1) };
        case "oversized":
          return {
            type: "image/png",
            body: async (res) => {
              const piece = Buffer.alloc(64 * 1024);
              for (let sent = 0; sent <= COVER_CAP && !res.destroyed; sent += piece.length) {
                if (!res.write(piece)) await new Promise((resolve) => (res.once("drain", resolve), res.once("close", resolve)));
              }
              res.end();
            },
          };
        default:
          return { type: "image/png", headers: { "Cache-Control": "no-store" }, body: picture };
      }
    },
    { prefix: true, auth: "none" },
  );
}
