// Invented titles for the pages' browser and desktop walks, with posters drawn
// here as PNG data URLs, and the scripted answers of the fixture account server.
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

/** A 120×180 poster: a vertical gradient between two colours with a lighter band. */
export function poster([r1, g1, b1], [r2, g2, b2], width = 120, height = 180) {
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const t = y / (height - 1);
    const band = y > height * 0.55 && y < height * 0.7 ? 40 : 0;
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x += 1) {
      const shade = 1 - (x / width) * 0.25;
      row[1 + x * 3] = Math.min(255, (r1 + (r2 - r1) * t) * shade + band);
      row[2 + x * 3] = Math.min(255, (g1 + (g2 - g1) * t) * shade + band);
      row[3 + x * 3] = Math.min(255, (b1 + (b2 - b1) * t) * shade + band);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
  return `data:image/png;base64,${png.toString("base64")}`;
}

const palette = [
  [[32, 60, 120], [200, 120, 60]],
  [[20, 90, 80], [220, 200, 120]],
  [[90, 30, 80], [240, 140, 160]],
  [[40, 40, 50], [120, 180, 220]],
  [[110, 60, 20], [250, 210, 120]],
  [[20, 50, 40], [150, 220, 170]],
];

function anime(slug, title, extra = {}, index = 0) {
  const [a, b] = palette[index % palette.length];
  return {
    id: `aniworld:${slug}`,
    title,
    cover: poster(a, b),
    description: "",
    refs: { aniworld: slug },
    audio_available: ["de"],
    anilist_id: 1000 + index,
    ...extra,
  };
}

export const MARKUP_DESCRIPTION = 'Eine Lotsin führt <b>Frachter</b> durch den Nebel.<img src="x" onerror="window.__pwned=1">';

export const animeTitles = [
  anime("sternenfluss", "Sternenfluss", { year: "2022", genres: ["Action", "action", "Fantasy"], tags: ["Action", "Raumfahrt"], description: MARKUP_DESCRIPTION }, 0),
  anime("nebelwald", "Nebelwald", { year: "2020", genres: ["Fantasy"], description: "Ein Förster hört die Bäume flüstern." }, 1),
  anime("glockenturm-der-zeit", "Glockenturm der Zeit", { year: "2019", genres: ["Mystery"], description: "Jede volle Stunde springt die Stadt einen Tag zurück." }, 2),
  anime("kleiner-laden", "Der kleine Laden am Kanal", { year: "2018", genres: ["Komödie"], description: "Ein Teeladen, drei Katzen und ein Keller." }, 3),
  anime("klingenlied", "Klingenlied", { year: "2023", genres: ["Action"], description: "Eine Schmiedin singt ihre Schwerter wach." }, 4),
  anime("mondscheinpost", "Mondscheinpost", { year: "2021", genres: ["Romantik"], description: "Briefe, die nur bei Vollmond ankommen." }, 5),
];

const episodes = (count, languages) => Array.from({ length: count }, (_, i) => ({ number: i + 1, title: i === 0 ? "Der Aufbruch" : "", languages, url: "" }));

export const animeDetails = {
  sternenfluss: { ...animeTitles[0], seasons: [{ number: 1, episodes: episodes(12, ["de-dub", "en-sub"]) }, { number: 2, episodes: episodes(6, ["de-sub"]) }] },
  nebelwald: { ...animeTitles[1], seasons: [{ number: 1, episodes: [] }] },
};

function media(kind, slug, title, index) {
  const [a, b] = palette[index % palette.length];
  const provider = kind === "film" ? "filmo" : "serienstream";
  return {
    id: `${provider}:${slug}`,
    title,
    cover: poster(b, a),
    description: kind === "film" ? "Ein Abend im Kino, der nie endet." : "Zwei Geschwister halten ein Licht am Brennen.",
    refs: { [provider]: slug },
    media_type: kind,
    year: String(2000 + index),
    genres: ["Drama"],
  };
}

export const seriesPage = (page) => Array.from({ length: 20 }, (_, i) => media("series", `serie-${page}-${i}`, `Küstenwache ${(page - 1) * 20 + i + 1}`, i));
export const filmTitle = media("film", "das-letzte-kino", "Das letzte Kino", 2);
export const filmDetails = { ...filmTitle, seasons: [{ number: 0, episodes: [{ number: 1, title: "", languages: ["de-dub"], url: "" }] }] };

const categories = [
  { id: "action", label: "Action" },
  { id: "fantasy", label: "Fantasy" },
];

export function homeFeed() {
  return {
    sections: [
      { id: "trend", title: "Gerade beliebt", items: animeTitles },
      { id: "action", title: "Action", items: animeTitles.filter((t) => t.genres.includes("Action")) },
      { id: "fantasy", title: "Fantasy", items: animeTitles.filter((t) => t.genres.includes("Fantasy")) },
    ],
    categories,
    errors: [],
  };
}

/** The scripted answers; `filmFails` makes the film section answer 500. */
export function catalogRules({ filmFails = true } = {}) {
  return [
    { method: "GET", path: "/api/home", query: { genre: "action", page: "1" }, times: 0, json: { sections: [{ id: "action", title: "Action", items: animeTitles.slice(0, 5) }], categories, errors: [] } },
    { method: "GET", path: "/api/home", query: { genre: "action", page: "2" }, times: 0, json: { sections: [{ id: "action", title: "Action", items: animeTitles.slice(4) }], categories, errors: [] } },
    { method: "GET", path: "/api/home", times: 0, json: homeFeed() },
    { method: "GET", path: "/api/discover", times: 0, json: { items: animeTitles, errors: [] } },
    { method: "GET", path: "/api/recommendations", times: 0, json: { items: animeTitles.slice(0, 4), errors: [] } },
    { method: "GET", path: "/api/search", times: 0, json: { items: animeTitles.slice(0, 2), errors: [] } },
    ...(filmFails ? [{ method: "GET", path: "/api/media/catalog", query: { media_type: "film", q: "stern" }, times: 0, status: 500, json: { error: "Filmquelle antwortet nicht." } }] : []),
    { method: "GET", path: "/api/media/catalog", query: { media_type: "film" }, times: 0, json: { items: [filmTitle], errors: [] } },
    { method: "GET", path: "/api/media/catalog", query: { media_type: "series", q: "stern" }, times: 0, json: { items: seriesPage(1).slice(0, 2), errors: [] } },
    { method: "GET", path: "/api/media/catalog", query: { media_type: "series", page: "2" }, times: 0, json: { items: seriesPage(2), errors: [] } },
    { method: "GET", path: "/api/media/catalog", query: { media_type: "series" }, times: 0, json: { items: seriesPage(1), errors: [] } },
    { method: "GET", path: "/api/anime", query: { ref: "sternenfluss" }, times: 0, json: animeDetails.sternenfluss },
    { method: "GET", path: "/api/anime", query: { ref: "nebelwald" }, times: 0, json: animeDetails.nebelwald },
    { method: "GET", path: "/api/media/details", query: { ref: "das-letzte-kino" }, times: 0, json: filmDetails },
    { method: "GET", path: "/api/anime", times: 0, status: 500, json: { error: "Details nicht verfügbar." } },
  ];
}
