// Catalog and details answers: a few made-up titles in the title-record form.
// Seed "catalogErrors" (a list of texts) to answer empty items with errors.
const anime = [
  {
    id: "aniworld:sternenfaenger",
    title: "Sternenfänger",
    cover: "",
    description: "Eine Lotsin führt Frachter durch einen Nebel voller Lichtwesen.",
    refs: { aniworld: "sternenfaenger" },
    year: "2021",
    genres: ["Action", "Fantasy"],
    audio_available: ["de"],
  },
  {
    id: "aniworld:kleiner-laden-am-hafen",
    title: "Der kleine Laden am Hafen",
    cover: "",
    description: "Ein Teeladen, drei Katzen und ein Geheimnis im Keller.",
    refs: { aniworld: "kleiner-laden-am-hafen" },
    year: "2019",
    genres: ["Slice of Life", "Comedy"],
    audio_available: ["de", "en"],
  },
  {
    id: "aniwatch:clockwork-rain",
    title: "Clockwork Rain",
    cover: "",
    description: "A city where it rains only on the hour.",
    refs: { aniwatch: "https://aniwatch.example/watch/clockwork-rain?ep=1" },
    year: "2023",
    genres: ["Mystery"],
    audio_available: ["en"],
  },
];

const media = [
  {
    id: "serienstream:die-leuchtturmwaerter",
    title: "Die Leuchtturmwärter",
    cover: "",
    description: "Zwei Geschwister halten ein Licht an der Nordsee am Brennen.",
    refs: { serienstream: "die-leuchtturmwaerter" },
    media_type: "series",
    year: "2020",
    genres: ["Drama"],
  },
  {
    id: "filmo:das-letzte-kino",
    title: "Das letzte Kino",
    cover: "",
    description: "Eine Nacht, ein Projektor und das Publikum von morgen.",
    refs: { filmo: "das-letzte-kino" },
    media_type: "film",
    year: "2018",
    genres: ["Drama"],
  },
];

const categories = [
  { id: "action", label: "Action" },
  { id: "fantasy", label: "Fantasy" },
  { id: "comedy", label: "Comedy" },
];

function episodes(title, count, language) {
  return Array.from({ length: count }, (_, i) => ({
    number: i + 1,
    title: `Folge ${i + 1}`,
    languages: [language],
    url: `https://provider.example/${title.id.split(":")[1]}/staffel-1/episode-${i + 1}`,
  }));
}

function details(title) {
  const language = title.audio_available?.includes("de") || title.media_type ? "de-dub" : "en-dub";
  const seasons = title.media_type === "film" ? [{ number: 0, episodes: episodes(title, 1, language) }] : [{ number: 1, episodes: episodes(title, 3, language) }];
  return { ...title, seasons };
}

function matching(list, query) {
  const q = (query ?? "").trim().toLowerCase();
  return q ? list.filter((title) => title.title.toLowerCase().includes(q)) : list;
}

export function register(fixture) {
  const catalog = (items) => ({ seeds }) =>
    Array.isArray(seeds.catalogErrors) && seeds.catalogErrors.length > 0
      ? { json: { items: [], errors: seeds.catalogErrors } }
      : { json: { items: typeof items === "function" ? items(seeds) : items, errors: [] } };

  fixture.route("GET", "/api/search", (ctx) => catalog(matching(anime, ctx.query.get("q")))(ctx));
  fixture.route("GET", "/api/media/catalog", (ctx) =>
    catalog(matching(media.filter((title) => title.media_type === ctx.query.get("media_type")), ctx.query.get("q")))(ctx),
  );
  fixture.route("GET", "/api/recommendations", (ctx) => catalog(anime.slice(0, 2))(ctx));
  fixture.route("GET", "/api/discover", (ctx) => catalog(anime.map(details))(ctx));
  fixture.route("GET", "/api/home", ({ query, seeds }) => {
    const genre = query.get("genre");
    const shown = genre ? categories.filter((category) => category.id === genre) : categories;
    const sections = shown.map((category) => ({
      id: category.id,
      title: category.label,
      items: anime.filter((title) => title.genres.includes(category.label)),
    }));
    return { json: { sections, categories, errors: Array.isArray(seeds.catalogErrors) ? seeds.catalogErrors : [] } };
  });
  fixture.route("GET", "/api/anime", ({ query }) => {
    const provider = query.get("provider");
    const title = anime.find((entry) => entry.refs[provider] === query.get("ref"));
    return title ? { json: details(title) } : { status: 404, json: { error: "not found" } };
  });
  fixture.route("GET", "/api/media/details", ({ query }) => {
    const provider = query.get("provider");
    const title = media.find((entry) => entry.media_type === query.get("media_type") && entry.refs[provider] === query.get("ref"));
    return title ? { json: details(title) } : { status: 404, json: { error: "not found" } };
  });
}

export const fixtureTitles = { anime, media };
