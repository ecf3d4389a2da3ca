// The local anime source (loaded on demand): search and details from the
// aniworld and aniwatch sites, and the aniwatch matching of AniList entries.
import { cacheGet, cachePut } from "../cache/kvCache";
import { lookupAnimeIdentity, type AnimeIdentity } from "../titles/identity";
import type { AnimeRecord, EpisodeLanguage, EpisodeRecord, SeasonRecord } from "../titles/records";
import { runLimited, titleKey } from "../titles/titleKey";
import { aniworldCatalog, aniworldSlug, titleAddress, type CatalogRow } from "./aniworld";
import { parseSearchHits, searchAddress } from "./aniwatch";
import { attribute, escapeRegExp, imageSource, onOrigin, parsePage, textOf } from "./html";
import { flagLanguage, loadProviderPage, providerTitle, titlePageFacts } from "./providerPages";
import { ANIWATCH_ORIGIN, ANIWORLD_ORIGIN } from "./sites";
import { isRecord, positiveInteger } from "./text";

export {
  aniworldCatalog,
  aniworldGenreTitles,
  aniworldSummary,
  indexByAlias,
  requireAniworldCatalog,
  titlesHit,
} from "./aniworld";
export { aniwatchEnglishStreams, confirmAniwatchIdentity, matchAniwatchTitle } from "./aniwatch";
export { loadProviderPage, providerTitle, titlePageFacts } from "./providerPages";

const SOURCES_UNREACHABLE = "Die Quellen sind gerade nicht erreichbar. Gespeicherte Anime bleiben verfügbar.";
const NO_SEASONS = "Staffeln nicht erkannt.";
const NO_EPISODES = "Folgen nicht erkannt.";
const NO_SOURCE = "Keine Quelle zugeordnet.";
const SEARCH_LIMIT = 30;
const SEASON_WORKERS = 4;

function copyRecord(anime: AnimeRecord): AnimeRecord {
  return { ...anime, refs: { ...anime.refs } };
}

/** Aniwatch hits of one search, those of one title key merged into the first. */
async function aniwatchSearch(query: string): Promise<AnimeRecord[]> {
  const results: AnimeRecord[] = [];
  for (const hit of parseSearchHits(await loadProviderPage(searchAddress(query)))) {
    const key = titleKey(hit.title);
    const known = results.find((result) => titleKey(result.title) === key);
    if (known) known.refs.aniwatch = hit.address;
    else results.push(providerTitle("aniwatch", hit.slug, hit.title, hit.address));
  }
  return results;
}

/**
 * Titles of both anime sites that match a query, at most 30. Each search
 * collects on its own and the two lists merge afterwards, so the answer is the
 * same whichever search finishes first.
 */
export async function searchLocalAnime(query: string): Promise<AnimeRecord[]> {
  const text = typeof query === "string" ? query : "";
  const q = titleKey(text);
  if (!q) return [];
  const [aniworld, aniwatch] = await Promise.allSettled([
    aniworldCatalog().then((rows) => rows.filter((row) => row.searchBlob.includes(q)).map((row) => copyRecord(row.anime))),
    aniwatchSearch(text),
  ]);
  if (aniworld.status === "rejected" && aniwatch.status === "rejected") throw new Error(SOURCES_UNREACHABLE);
  const collected = [
    ...(aniworld.status === "fulfilled" ? aniworld.value : []),
    ...(aniwatch.status === "fulfilled" ? aniwatch.value : []),
  ];
  const ordered = [...collected.filter((r) => r.refs.aniworld), ...collected.filter((r) => !r.refs.aniworld)];
  const merged: AnimeRecord[] = [];
  const byKey = new Map<string, AnimeRecord>();
  for (const record of ordered) {
    const key = titleKey(record.title);
    const first = byKey.get(key);
    if (first) first.refs = { ...first.refs, ...record.refs };
    else {
      byKey.set(key, record);
      merged.push(record);
    }
  }
  const exact = merged.filter((r) => titleKey(r.title) === q);
  const rest = merged.filter((r) => titleKey(r.title) !== q);
  return [...exact, ...rest].slice(0, SEARCH_LIMIT);
}

function episodeLanguages(row: Element): EpisodeLanguage[] {
  const languages: EpisodeLanguage[] = [];
  for (const flag of row.querySelectorAll("img.flag")) {
    const language = flagLanguage(flag);
    if (language) languages.push(language);
  }
  return languages;
}

/** Episode rows of an aniworld season or films page. */
function seasonEpisodes(page: Document, slug: string, kind: string): EpisodeRecord[] {
  const path = new RegExp(`^/anime/stream/${escapeRegExp(encodeURIComponent(slug))}/${kind}/(?:episode|film)-(\\d+)/?$`);
  const episodes: EpisodeRecord[] = [];
  const seen = new Set<number>();
  for (const row of page.querySelectorAll("tr[data-episode-id]")) {
    const link = row.querySelector('a[itemprop="url"]') ?? row.querySelector('a[href*="/episode-"],a[href*="/film-"]');
    const url = onOrigin(link?.getAttribute("href"), ANIWORLD_ORIGIN);
    const match = url ? path.exec(url.pathname) : null;
    const number = match ? Number(match[1]) : 0;
    if (!url || !Number.isSafeInteger(number) || number < 1 || seen.has(number)) continue;
    seen.add(number);
    episodes.push({
      number,
      title: textOf(row.querySelector(".seasonEpisodeTitle")) || `Folge ${number}`,
      languages: episodeLanguages(row),
      url: url.href,
    });
  }
  return episodes;
}

/** Season numbers a title page links to: "staffel-<n>" pages and the films page (0). */
function seasonNumbers(page: Document, slug: string): number[] {
  const base = `/anime/stream/${escapeRegExp(encodeURIComponent(slug))}`;
  const season = new RegExp(`^${base}/staffel-(\\d+)/?$`);
  const films = new RegExp(`^${base}/filme/?$`);
  const numbers = new Set<number>();
  for (const link of page.querySelectorAll("a[href]")) {
    const path = onOrigin(link.getAttribute("href"), ANIWORLD_ORIGIN)?.pathname;
    if (!path) continue;
    const match = season.exec(path);
    const number = match ? Number(match[1]) : films.test(path) ? 0 : NaN;
    if (Number.isSafeInteger(number) && (number >= 1 || (number === 0 && !match))) numbers.add(number);
  }
  return [...numbers];
}

function identityNames(rows: CatalogRow[], slug: string, title: string): string[] {
  const row = rows.find((r) => r.anime.refs.aniworld === slug);
  return row ? [...row.aliases] : [title];
}

async function aniworldDetails(anime: AnimeRecord, reference: string, found: { identity: AnimeIdentity | null }) {
  const slug = aniworldSlug(reference);
  const address = titleAddress(slug);
  const page = parsePage(await loadProviderPage(address));
  const numbers = seasonNumbers(page, slug);
  if (!numbers.length) throw new Error(NO_SEASONS);
  const base: AnimeRecord = {
    ...anime,
    ...titlePageFacts(page),
    title: textOf(page.querySelector("h1")) || anime.title,
    cover: imageSource(page.querySelector(".seriesCoverBox img"), ANIWORLD_ORIGIN) || anime.cover || "",
    description: textOf(page.querySelector(".seri_des")) || anime.description || "",
  };

  const readSeason = async (number: number): Promise<SeasonRecord> => {
    const kind = number === 0 ? "filme" : `staffel-${number}`;
    const onTitlePage = [...page.querySelectorAll("tr[data-episode-id] a[href]")].some((link) =>
      (onOrigin(link.getAttribute("href"), ANIWORLD_ORIGIN)?.pathname ?? "").includes(`/${kind}/`),
    );
    const seasonPage = onTitlePage ? page : parsePage(await loadProviderPage(`${address}/${kind}`));
    return { number, episodes: seasonEpisodes(seasonPage, slug, kind) };
  };

  const lookIdentity = async (): Promise<AnimeIdentity | null> => {
    if (positiveInteger(base.mal_id) !== undefined || !base.year) return null;
    try {
      const rows = await aniworldCatalog();
      const identity = await lookupAnimeIdentity(base, identityNames(rows, slug, base.title));
      found.identity = identity;
      return identity;
    } catch {
      return null;
    }
  };

  const [seasons, identity] = await Promise.all([runLimited(numbers, SEASON_WORKERS, readSeason), lookIdentity()]);
  return { ...base, ...(identity ?? {}), seasons: seasons.sort((a, b) => a.number - b.number) };
}

async function aniwatchDetails(anime: AnimeRecord, address: string): Promise<AnimeRecord> {
  const page = parsePage(await loadProviderPage(address));
  const episodes: EpisodeRecord[] = [];
  for (const item of page.querySelectorAll("a.ep-item")) {
    const number = Number(attribute(item, "data-number"));
    const url = onOrigin(item.getAttribute("href"), ANIWATCH_ORIGIN);
    if (!Number.isSafeInteger(number) || number <= 0 || !url) continue;
    episodes.push({ number, title: attribute(item, "title") || textOf(item), languages: [], url: url.href });
  }
  if (!episodes.length) throw new Error(NO_EPISODES);
  const poster = page.querySelector(".anime-detail .film-poster img,.anisc-poster img,.film-poster img");
  return { ...anime, cover: imageSource(poster, ANIWATCH_ORIGIN) || anime.cover || "", seasons: [{ number: 1, episodes }] };
}

/** A title with its seasons and episodes; the last details ever read answer when the sites fail. */
export async function localAnimeDetails(anime: AnimeRecord): Promise<AnimeRecord> {
  const cacheKey = `details:${anime.id}`;
  // The last resort is read beside the loads; only a failure waits for it.
  const lastResort = cacheGet(cacheKey);
  const found: { identity: AnimeIdentity | null } = { identity: null };
  try {
    const aniworld = anime.refs?.aniworld;
    const aniwatch = anime.refs?.aniwatch;
    let details: AnimeRecord;
    if (typeof aniworld === "string" && aniworld) details = await aniworldDetails(anime, aniworld, found);
    else if (typeof aniwatch === "string" && aniwatch) details = await aniwatchDetails(anime, aniwatch);
    else throw new Error(NO_SOURCE);
    void cachePut(cacheKey, details);
    return details;
  } catch (error) {
    const identity = found.identity;
    const cachedValue = await lastResort;
    if (!isRecord(cachedValue) || typeof cachedValue.id !== "string") throw error;
    const cached = structuredClone(cachedValue) as unknown as AnimeRecord;
    return identity ? { ...cached, ...identity } : cached;
  }
}
