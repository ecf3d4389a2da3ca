// Writes the product icons into public/: the vector icon and its PNG
// renderings, all drawn from the one shape below (no outside artwork).
// Run with `node scripts/make-icons.mjs` after changing the shape.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const VIEW = 512;
const TILE = { radius: 112, colour: "#111315" };
const MARK = { points: [[204, 148], [384, 256], [204, 364]], colour: "#f3f3f4" };
const PNG_SIZES = [180, 192, 512];
const SAMPLES = 4; // per axis and pixel, for smooth edges

// The tab icon is the same shape in a 16 × 16 view box.
const SVG_VIEW = 16;
const unit = (value) => +((value * SVG_VIEW) / VIEW).toFixed(4);
const svg =
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${SVG_VIEW} ${SVG_VIEW}">` +
  `<rect width="${SVG_VIEW}" height="${SVG_VIEW}" rx="${unit(TILE.radius)}" fill="${TILE.colour}"/>` +
  `<path d="M${MARK.points.map((p) => p.map(unit).join(" ")).join("L")}Z" fill="${MARK.colour}"/>` +
  `</svg>\n`;

function rgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function inTile(x, y) {
  const r = TILE.radius;
  const cx = Math.min(Math.max(x, r), VIEW - r);
  const cy = Math.min(Math.max(y, r), VIEW - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

function inMark(x, y) {
  const [a, b, c] = MARK.points;
  const side = (p, q) => (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]);
  const s1 = side(a, b);
  const s2 = side(b, c);
  const s3 = side(c, a);
  return (s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0);
}

function render(size) {
  const tile = rgb(TILE.colour);
  const mark = rgb(MARK.colour);
  const rows = [];
  const scale = VIEW / size;
  for (let py = 0; py < size; py += 1) {
    const row = Buffer.alloc(1 + size * 4); // filter byte 0, then RGBA
    for (let px = 0; px < size; px += 1) {
      let covered = 0;
      let marked = 0;
      for (let sy = 0; sy < SAMPLES; sy += 1) {
        for (let sx = 0; sx < SAMPLES; sx += 1) {
          const x = (px + (sx + 0.5) / SAMPLES) * scale;
          const y = (py + (sy + 0.5) / SAMPLES) * scale;
          if (!inTile(x, y)) continue;
          covered += 1;
          if (inMark(x, y)) marked += 1;
        }
      }
      const share = covered === 0 ? 0 : marked / covered;
      const colour = tile.map((t, i) => Math.round(t + (mark[i] - t) * share));
      row.set([...colour, Math.round((255 * covered) / SAMPLES ** 2)], 1 + px * 4);
    }
    rows.push(row);
  }
  return png(size, Buffer.concat(rows));
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function png(size, pixels) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const out = new URL("../public/", import.meta.url);
writeFileSync(new URL("tovel.svg", out), svg);
for (const size of PNG_SIZES) writeFileSync(new URL(`tovel-${size}.png`, out), render(size));
