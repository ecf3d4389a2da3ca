// The benchmark's workload, run inside the page under test (Chromium or
// WebKitGTK): a generated bank of 20,000 titles (about 17 MiB of JSON), and
// canonicalBank + JSON.stringify of its result timed beside
// JSON.parse(JSON.stringify(bank)) in the same run.
// Defines globalThis.runBankBenchmark(canonicalBank) → figures.
globalThis.runBankBenchmark = function runBankBenchmark(canonicalBank, rounds = 9) {
  const TITLES = 20000;
  const words = ["Mori", "Kumo", "Sora", "Umi", "Hoshi", "Kaze", "Yama", "Hikari", "Kage", "Tsuki", "Yoru", "Asa"];
  const text = (seed, length) => {
    let out = "";
    for (let i = 0; out.length < length; i++) out += words[(seed + i * 7) % words.length] + (i % 9 === 8 ? ". " : " ");
    return out.slice(0, length);
  };
  const library = [];
  const progress = {};
  for (let i = 0; i < TITLES; i++) {
    const id = `aniworld:titel-${i}`;
    library.push({
      id,
      title: `${text(i, 18)} ${i}`,
      cover: i % 3 === 0 ? `https://img.example/covers/${i}.jpg?format=webp` : `https://cdn${i % 5}.example/p/${i}.jpg`,
      description: text(i, 420),
      refs: { aniworld: `titel-${i}`, ...(i % 4 === 0 ? { aniwatch: `https://watch.example/titel-${i}-episode-1-english-sub` } : {}) },
      media_type: i % 10 === 0 ? "series" : "anime",
      year: String(1990 + (i % 35)),
      genres: ["Action", "Abenteuer", "Fantasy", "Drama"].slice(0, 1 + (i % 4)),
      tags: ["Magie", "Schule", "Isekai"].slice(0, i % 3),
      mal_id: 1000 + i,
      audio_available: i % 2 ? ["de", "en"] : ["de"],
      seasons: i % 50 === 0 ? [{ number: 1, episodes: [] }] : undefined,
    });
    progress[`${id}:1:${1 + (i % 12)}`] = {
      anime_id: id, season: 1, episode: 1 + (i % 12), position: i % 1400, duration: 1440, audio: "de", completed: i % 7 === 0, updated_at: 1765000000000 + i,
    };
  }
  const events = library.slice(0, 300).map((entry, i) => ({ id: `e-${i}`, kind: i % 2 ? "library" : "progress", key: entry.id, created_at: i, data: i % 2 ? entry : progress[`${entry.id}:1:${1 + (i % 12)}`] }));
  const bank = {
    profile_key: "guest", device_id: "d-1", library, progress,
    settings: { audio: "de", autoplay: true, skipIntro: false, surpriseRejected: library.slice(0, 300).map((entry) => entry.title), appearance: "dark", accent: "mono", performance: "auto" },
    events, saved_at: 1765000000000, local_revision: 12,
  };
  const bytes = JSON.stringify(bank).length;

  const time = (work) => {
    const start = performance.now();
    const result = work();
    return [performance.now() - start, result];
  };
  const canonical = () => JSON.stringify(canonicalBank(bank, "guest")).length;
  const roundTrip = () => JSON.parse(JSON.stringify(bank)).library.length;
  // The first call meets every cover for the first time; later ones find most verdicts remembered.
  const [firstCanonicalMs] = time(canonical);
  for (let i = 0; i < 3; i++) {
    canonical();
    roundTrip();
  }
  const canonicalMs = [];
  const roundTripMs = [];
  let canonicalBytes = 0;
  for (let i = 0; i < rounds; i++) {
    const [a, size] = time(canonical);
    const [b] = time(roundTrip);
    canonicalMs.push(a);
    roundTripMs.push(b);
    canonicalBytes = size;
  }
  const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)];
  const c = median(canonicalMs);
  const r = median(roundTripMs);
  return {
    titles: TITLES,
    bankMiB: +(bytes / 1048576).toFixed(1),
    canonicalMiB: +(canonicalBytes / 1048576).toFixed(1),
    firstCanonicalMs: +firstCanonicalMs.toFixed(1),
    canonicalMs: +c.toFixed(1),
    roundTripMs: +r.toFixed(1),
    ratio: +(c / r).toFixed(2),
  };
};
