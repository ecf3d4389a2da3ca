// "Überrasch mich": categories, pools of playable titles per category, the
// random pick and the short information card of a title.
import { cacheGet, cachePut } from "../cache/kvCache";
import { loadDetails, loadRecommendations } from "../server/serverClient";
import type { AnimeRecord } from "../titles/records";
import { runLimited, titleKey } from "../titles/titleKey";
import {
  confirmAniworldTitle,
  coverOf,
  genresOf,
  hasAnimeFormat,
  mediaId,
  mediaKeys,
  pageMedia,
  reportsErrors,
  requestAniList,
  seasonYearOf,
  type AniListMedia,
} from "./anilistMedia";
import { entryAge } from "./pageLoader";
import { requestServiceJson } from "./serviceRequest";
import { ANIWORLD_ORIGIN, JIKAN_ANIME_URL, MYANIMELIST_HOST, MYANIMELIST_ORIGIN } from "./sites";
import { isRecord, positiveInteger, tagsToBlanks } from "./text";

export interface SurpriseCategory {
  id: string;
  label: string;
}

export const surpriseCategories: readonly SurpriseCategory[] = Object.freeze([
  { id: "all", label: "Alles" },
  { id: "isekai", label: "Isekai" },
  { id: "action", label: "Action" },
  { id: "comedy", label: "Komödie" },
  { id: "romance", label: "Romantik" },
  { id: "fantasy", label: "Fantasy" },
  { id: "thriller", label: "Thriller" },
]);

export interface SurpriseInfo {
  synopsis: string;
  score: number | null;
  votes: number | null;
  url: string | null;
  source: "MyAnimeList" | "AniWorld" | "Aniwatch" | null;
  reason: string;
}

export type RandomSource = () => number;

const FRESH_MS = 21_600_000;
const STALE_MS = 604_800_000;
const INFO_JIKAN_TTL = 604_800_000;
const INFO_PLAIN_TTL = 7_200_000;
const POOL_SIZE = 24;
const CHECK_LIMIT = 24;
const WORKERS = 4;

export function surpriseTitleKey(record: AnimeRecord): string {
  const fromTitle = titleKey(typeof record?.title === "string" ? record.title : "");
  if (fromTitle) return fromTitle;
  const id = typeof record?.id === "string" ? record.id : "";
  const colon = id.indexOf(":");
  return titleKey(colon >= 0 ? id.slice(colon + 1) : id);
}

function belongsTo(record: Pick<AnimeRecord, "genres" | "tags">, category: string): boolean {
  if (category === "all") return true;
  const values = category === "isekai" ? record.tags : record.genres;
  return Array.isArray(values) && values.some((v) => typeof v === "string" && titleKey(v) === category);
}

function eligible(record: AnimeRecord): boolean {
  if (!isRecord(record) || positiveInteger(record.anilist_id) === undefined) return false;
  const audio = Array.isArray(record.audio_available) ? record.audio_available : [];
  if (!audio.includes("de") && !audio.includes("en")) return false;
  return isRecord(record.refs) && Object.values(record.refs).some((ref) => typeof ref === "string" && ref !== "");
}

/** AniList tags of an entry that are safe to keep: named, ranked, no spoiler. */
export function keptTags(entry: AniListMedia): string[] {
  const names: string[] = [];
  for (const tag of Array.isArray(entry.tags) ? entry.tags : []) {
    if (!isRecord(tag)) continue;
    const { name, rank, isMediaSpoiler, isGeneralSpoiler } = tag;
    if (typeof name !== "string" || name.length < 1 || name.length > 80) continue;
    if (typeof rank !== "number" || !(rank > 0) || isMediaSpoiler !== false || isGeneralSpoiler !== false) continue;
    if (!names.includes(name)) names.push(name);
    if (names.length === 64) break;
  }
  return names;
}

export function surpriseQuery(category: string): string {
  const filter =
    category === "isekai" ? 'tag:"Isekai",' : category === "all" ? "" : `genre:"${category.charAt(0).toUpperCase()}${category.slice(1)}",`;
  return (
    "{Page(page:1,perPage:50){media(type:ANIME,isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA],sort:POPULARITY_DESC," +
    filter +
    "){id idMal isAdult format seasonYear genres synonyms title{english romaji native} tags{name rank isMediaSpoiler isGeneralSpoiler} description(asHtml:false) coverImage{extraLarge large} bannerImage}}}"
  );
}

async function aniListEntries(category: string): Promise<AniListMedia[]> {
  const key = `surprise-anilist:local:v4:${category}`;
  const cached = await cacheGet(key);
  const age = entryAge(cached);
  const cachedMedia = isRecord(cached) && Array.isArray(cached.media) ? (cached.media as AniListMedia[]) : null;
  if (cachedMedia?.length && age !== null && age < FRESH_MS) return cachedMedia;
  try {
    const incomplete = "Incomplete AniList response";
    const answer = await requestAniList(
      { query: surpriseQuery(category) },
      { status: (s) => `AniList ${s} `, tooLarge: "AniList response exceeds 1 MB", incomplete },
    );
    const media = pageMedia(isRecord(answer.data) ? answer.data.Page : undefined);
    if (reportsErrors(answer) || !media) {
      throw new Error(incomplete);
    }
    if (media.length) await cachePut(key, { at: Date.now(), media });
    return media;
  } catch (error) {
    if (cachedMedia && age !== null && age <= STALE_MS) return cachedMedia;
    throw error;
  }
}

const pendingAniList = new Map<string, Promise<AnimeRecord[]>>();

async function matchAniList(category: string): Promise<AnimeRecord[]> {
  const entries = (await aniListEntries(category)).filter((entry) => {
    if (entry.isAdult === true || !hasAnimeFormat(entry) || mediaId(entry) === null || seasonYearOf(entry) === null) return false;
    return belongsTo({ genres: genresOf(entry), tags: keptTags(entry) }, category);
  });
  const anime = await import("./anime");
  const rows = await anime.requireAniworldCatalog();
  const index = anime.indexByAlias(rows);
  const seen = new Set<number>();
  const withRow: { entry: AniListMedia; row?: (typeof rows)[number] }[] = [];
  for (const entry of entries) {
    const id = mediaId(entry)!;
    if (seen.has(id)) continue;
    seen.add(id);
    const hits = anime.titlesHit(index, mediaKeys(entry));
    if (hits.size >= 2) continue;
    withRow.push({ entry, row: [...hits.values()][0] });
  }
  const ordered = [...withRow.filter((w) => w.row), ...withRow.filter((w) => !w.row)].slice(0, CHECK_LIMIT);
  const results = await runLimited(ordered, WORKERS, async ({ entry, row }): Promise<AnimeRecord | null> => {
    try {
      const tags = keptTags(entry);
      if (!row) {
        const found = await anime.matchAniwatchTitle(entry);
        return found ? { ...found, genres: genresOf(entry), tags } : null;
      }
      const summary = await anime.aniworldSummary(row.anime);
      const record = confirmAniworldTitle(entry, row.anime, summary);
      if (!record) return null;
      const description = summary.description || tagsToBlanks(entry.description, 1200);
      return { ...record, tags, cover: coverOf(entry, summary.cover, false), description };
    } catch {
      return null;
    }
  });
  const byId = new Map<string, AnimeRecord>();
  for (const record of results) if (record) byId.set(record.id, record);
  return [...byId.values()];
}

/** Matched AniList titles of a category; loads of one category are shared. */
export function loadAniListSurprise(category: string): Promise<AnimeRecord[]> {
  let pending = pendingAniList.get(category);
  if (!pending) {
    pending = matchAniList(category).finally(() => pendingAniList.delete(category));
    pendingAniList.set(category, pending);
  }
  return pending;
}

const union = (a: unknown, b: unknown): string[] => [
  ...new Set([...(Array.isArray(a) ? a : []), ...(Array.isArray(b) ? b : [])].filter((v): v is string => typeof v === "string")),
];

/** Records of one surprise title key merged into the first when they are the same title (AniList id and year). */
export function mergeBySurpriseKey(records: readonly AnimeRecord[]): AnimeRecord[] {
  const byKey = new Map<string, AnimeRecord>();
  for (const record of records) {
    if (!isRecord(record) || !record.title || !record.id) continue;
    const key = surpriseTitleKey(record);
    if (!key) continue;
    const first = byKey.get(key);
    if (!first) {
      byKey.set(key, { ...record, refs: { ...record.refs } });
      continue;
    }
    if (first.anilist_id !== record.anilist_id || first.year !== record.year) continue;
    const merged: AnimeRecord = { ...first, ...record };
    if (first.cover) merged.cover = first.cover;
    if (first.description) merged.description = first.description;
    if (first.mal_id !== undefined) merged.mal_id = first.mal_id;
    if (first.mal_ids || record.mal_ids) merged.mal_ids = { ...first.mal_ids, ...record.mal_ids };
    merged.refs = { ...first.refs, ...record.refs };
    if (first.genres || record.genres) merged.genres = union(first.genres, record.genres);
    if (first.tags || record.tags) merged.tags = union(first.tags, record.tags);
    byKey.set(key, merged);
  }
  return [...byKey.values()];
}

/** Fisher–Yates on a copy. */
export function shuffled<T>(list: readonly T[], random: RandomSource = Math.random): T[] {
  const copy = list.slice();
  for (let i = copy.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

/** A shuffled pool of at most 24 playable titles of a category; never fails. */
export async function loadSurprisePool(
  category: string,
  known: readonly AnimeRecord[] = [],
  random: RandomSource = Math.random,
): Promise<AnimeRecord[]> {
  const keep = (records: readonly unknown[]) =>
    records.filter((r): r is AnimeRecord => isRecord(r) && eligible(r as unknown as AnimeRecord) && belongsTo(r as unknown as AnimeRecord, category));
  const key = `surprise-pool:v4:${category}`;
  const cached = await cacheGet(key);
  const age = entryAge(cached);
  const cachedItems = isRecord(cached) && Array.isArray(cached.items) ? (structuredClone(cached.items) as AnimeRecord[]) : null;
  if (cachedItems && age !== null && age < FRESH_MS) {
    const pool = keep(mergeBySurpriseKey(keep([...cachedItems, ...known])));
    if (pool.length) return shuffled(pool, random).slice(0, POOL_SIZE);
  }
  let sourced: AnimeRecord[] = [];
  try {
    const recommended = await loadRecommendations(category);
    sourced = keep(Array.isArray(recommended) ? recommended : []);
  } catch {
    sourced = [];
  }
  if (!sourced.length) {
    try {
      sourced = await loadAniListSurprise(category);
    } catch {
      sourced = [];
    }
  }
  const pool = shuffled(keep(mergeBySurpriseKey(keep([...sourced, ...known]))), random).slice(0, POOL_SIZE);
  if (pool.length) {
    await cachePut(key, { at: Date.now(), items: pool });
    return pool;
  }
  if (cachedItems && age !== null && age <= STALE_MS) return shuffled(keep(cachedItems), random).slice(0, POOL_SIZE);
  return [];
}

/** One title of the pool whose key is neither rejected nor the current one. */
export function pickSurprise(
  pool: readonly AnimeRecord[],
  rejected: readonly string[] = [],
  current?: string,
  random: RandomSource = Math.random,
): AnimeRecord | undefined {
  const excluded = new Set([...rejected, current ?? ""].map((text) => titleKey(String(text ?? ""))));
  const open = pool.filter((record) => !excluded.has(surpriseTitleKey(record)));
  return open.length ? open[Math.floor(random() * open.length)] : undefined;
}

function malTitlePage(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    const url = new URL(value);
    const hostOk = url.hostname === MYANIMELIST_HOST || url.hostname === `www.${MYANIMELIST_HOST}`;
    return url.protocol === "https:" && hostOk && /^\/anime\/\d+(?:\/|$)/.test(url.pathname) ? url.href : null;
  } catch {
    return null;
  }
}

/** An aniworld link of a title: a full address only on the aniworld origin, else built from the slug. */
function aniworldLink(reference: unknown): string | null {
  if (typeof reference !== "string" || !reference) return null;
  if (reference.startsWith("http")) {
    try {
      const url = new URL(reference);
      return url.origin === ANIWORLD_ORIGIN ? url.href : null;
    } catch {
      return null;
    }
  }
  return `${ANIWORLD_ORIGIN}/anime/stream/${encodeURIComponent(reference)}`;
}

/** Synopsis, MyAnimeList score and votes, link and reason line of a title; never fails. */
export async function loadSurpriseInfo(record: AnimeRecord): Promise<SurpriseInfo> {
  const recordMal = positiveInteger(record?.mal_id);
  const key = `surprise-info:v1:${surpriseTitleKey(record)}:${recordMal ?? ""}`;
  const cached = await cacheGet(key);
  const age = entryAge(cached);
  if (isRecord(cached) && isRecord(cached.info) && age !== null) {
    const ttl = typeof cached.ttl === "number" ? cached.ttl : INFO_JIKAN_TTL;
    if (age < ttl) return structuredClone(cached.info) as unknown as SurpriseInfo;
  }
  let title = record;
  if (!record?.description || recordMal === undefined) {
    try {
      const details = await loadDetails(record);
      if (isRecord(details)) title = details;
    } catch {
      // keeps the record as it is
    }
  }
  const mal = positiveInteger(title.mal_id);
  const refs = isRecord(title.refs) ? title.refs : {};
  const malPage = mal !== undefined ? `${MYANIMELIST_ORIGIN}/anime/${mal}` : null;
  const info: SurpriseInfo = {
    synopsis: tagsToBlanks(title.description, 520),
    score: null,
    votes: null,
    url: malPage ?? aniworldLink(refs.aniworld),
    source: mal !== undefined ? "MyAnimeList" : refs.aniworld ? "AniWorld" : refs.aniwatch ? "Aniwatch" : null,
    reason: mal !== undefined ? "MyAnimeList-ID zugeordnet; Wertung derzeit nicht verfügbar." : "Aus einem aktuellen Quellenkatalog ausgewählt.",
  };
  let jikanUsed = false;
  if (mal !== undefined) {
    try {
      const answer = await requestServiceJson({
        url: `${JIKAN_ANIME_URL}${mal}`,
        method: "GET",
        limitMs: 3_500,
        texts: { status: (s) => `Jikan ${s}`, tooLarge: "Jikan response too large", incomplete: "Jikan response incomplete" },
      });
      const data = answer.data;
      if (isRecord(data) && data.mal_id === mal) {
        const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
        info.synopsis = tagsToBlanks(data.synopsis, 520) || info.synopsis;
        info.score = finite(data.score);
        info.votes = finite(data.scored_by);
        info.url = malTitlePage(data.url) ?? malPage;
        info.source = "MyAnimeList";
        info.reason =
          info.score === null ? "MyAnimeList-Eintrag verknüpft; keine Wertung verfügbar." : "MyAnimeList-Wertung mit ausgewiesener Stimmenzahl.";
        jikanUsed = true;
      }
    } catch {
      // Jikan is optional
    }
  }
  if (!info.synopsis) info.reason = "Keine verlässliche Kurzbeschreibung verfügbar.";
  await cachePut(key, { at: Date.now(), ttl: jikanUsed ? INFO_JIKAN_TTL : INFO_PLAIN_TTL, info });
  return info;
}
