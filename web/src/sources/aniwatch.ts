// The aniwatch site: search hits, English dub offers and the proven match of
// an AniList entry to an aniwatch title. Links count only on the aniwatch origin.
import { cacheGet, cachePut } from "../cache/kvCache";
import type { AnimeRecord, StreamRecord } from "../titles/records";
import { titleKey } from "../titles/titleKey";
import {
  coverOf,
  displayTitle,
  genresOf,
  hasAnimeFormat,
  malIdOf,
  mediaId,
  mediaKeys,
  mediaTitles,
  pageMedia,
  reportsErrors,
  requestAniList,
  type AniListMedia,
} from "./anilistMedia";
import { attribute, imageSource, onOrigin, parsePage, textOf } from "./html";
import { entryAge } from "./pageLoader";
import { loadProviderPage, titlePageFacts } from "./providerPages";
import { ANIWATCH_ORIGIN } from "./sites";
import { isRecord, stripTags } from "./text";

const EPISODE_NOT_FOUND = "Englische Folge nicht gefunden.";
const NO_SERVER_LIST = "Englische Serverliste nicht erkannt.";
const PLAYER_UNREADABLE = "Englischer Player nicht lesbar.";
const IDENTITY_TOO_LARGE = "AniList-Identitätsantwort überschreitet 1 MB.";
const IDENTITY_INCOMPLETE = "AniList-Identitätssuche ist unvollständig.";

const IDENTITY_HIT_MS = 43_200_000;
const CHECK_HIT_MS = 86_400_000;
const MISS_MS = 300_000;

const EPISODE_PAGE = /^\/([a-z0-9-]+)-episode-(\d+)-english-(?:subbed|sub|dubbed|dub)\/?$/;
const POSTER = ".anime-detail .film-poster img,.anisc-poster img,.film-poster img";

export const IDENTITY_QUERY =
  "query($search:String!){Page(page:1,perPage:50){pageInfo{hasNextPage} media(type:ANIME,search:$search,isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA]){id idMal format seasonYear title{english romaji native} synonyms}}}";

export function searchAddress(query: string): string {
  return `${ANIWATCH_ORIGIN}/?s=${encodeURIComponent(query)}`;
}

export interface AniwatchHit {
  slug: string;
  title: string;
  /** Absolute address of the English episode page. */
  address: string;
}

/** Hits of an aniwatch search page: the first episode link with a title of every `.flw-item`. */
export function parseSearchHits(text: string): AniwatchHit[] {
  const hits: AniwatchHit[] = [];
  for (const item of parsePage(text).querySelectorAll(".flw-item")) {
    for (const link of item.querySelectorAll("a[title]")) {
      const url = onOrigin(link.getAttribute("href"), ANIWATCH_ORIGIN);
      const match = url ? EPISODE_PAGE.exec(url.pathname) : null;
      if (!url || !match) continue;
      hits.push({ slug: match[1], title: attribute(link, "title") || textOf(link) || match[1], address: url.href });
      break;
    }
  }
  return hits;
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** A `data-hash` as standard Base64 of UTF-8 text; null when it is anything else. */
export function decodeHash(hash: string): string | null {
  if (!hash || !BASE64.test(hash)) return null;
  try {
    const binary = atob(hash);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function playerAddress(decoded: string | null): string | null {
  if (!decoded || !/^https?:\/\//.test(decoded)) return null;
  try {
    const url = new URL(decoded);
    return url.protocol === "https:" || url.protocol === "http:" ? decoded : null;
  } catch {
    return null;
  }
}

/** English dub offers of one episode of an aniwatch title (never played; they prove a dub exists). */
export async function aniwatchEnglishStreams(pageAddress: string, episode: number): Promise<StreamRecord[]> {
  const page = parsePage(await loadProviderPage(pageAddress));
  const item = [...page.querySelectorAll("a.ep-item")].find((link) => {
    const number = attribute(link, "data-number");
    return /^\d+$/.test(number) && Number(number) === episode;
  });
  const episodeUrl = onOrigin(item?.getAttribute("href"), ANIWATCH_ORIGIN);
  if (!episodeUrl) throw new Error(EPISODE_NOT_FOUND);
  const episodePage = parsePage(await loadProviderPage(episodeUrl.href));
  if (!episodePage.querySelector(".server-item")) throw new Error(NO_SERVER_LIST);
  const dubServers = [...episodePage.querySelectorAll('.server-item[data-type="dub"]')];
  const streams: StreamRecord[] = [];
  for (const server of dubServers) {
    const url = playerAddress(decodeHash(attribute(server, "data-hash")));
    if (!url) continue;
    streams.push({
      provider: "aniwatch",
      hoster: attribute(server, "data-server-name") || "Player",
      language: "en-dub",
      player_url: url,
      embed_verified: false,
    });
  }
  if (dubServers.length && !streams.length) throw new Error(PLAYER_UNREADABLE);
  return streams;
}

function cachedValue(entry: unknown): { value: unknown; age: number } | null {
  const age = entryAge(entry);
  return age === null || !isRecord(entry) || !("value" in entry) ? null : { value: entry.value, age };
}

/** Whether an AniList search for the aniwatch heading names exactly this entry. */
export async function confirmAniwatchIdentity(media: AniListMedia, title: string): Promise<boolean> {
  const key = titleKey(typeof title === "string" ? title : "");
  if (!key) return false;
  const cacheKey = `home-aniwatch-identity:v1:${String(media.id)}:${key}`;
  const cached = cachedValue(await cacheGet(cacheKey));
  if (cached?.value === true && cached.age < IDENTITY_HIT_MS) return true;
  if (cached?.value === false && cached.age < MISS_MS) return false;
  const answer = await requestAniList(
    { query: IDENTITY_QUERY, variables: { search: title.trim() } },
    { status: (s) => `AniList antwortet mit ${s}.`, tooLarge: IDENTITY_TOO_LARGE, incomplete: IDENTITY_INCOMPLETE },
  );
  const page = isRecord(answer.data) ? answer.data.Page : undefined;
  const list = pageMedia(page);
  const pageInfo = isRecord(page) && isRecord(page.pageInfo) ? page.pageInfo : {};
  if (reportsErrors(answer) || pageInfo.hasNextPage !== false || !list) throw new Error(IDENTITY_INCOMPLETE);
  const candidates = list.filter((entry) => hasAnimeFormat(entry) && mediaTitles(entry).some((t) => titleKey(t) === key));
  const ids = new Set(candidates.map((entry) => entry.id));
  const only = candidates[0];
  const confirmed =
    ids.size === 1 && only.id === media.id && only.format === media.format && only.seasonYear === media.seasonYear;
  await cachePut(cacheKey, { at: Date.now(), value: confirmed });
  return confirmed;
}

function isRecordValue(value: unknown): value is AnimeRecord {
  return isRecord(value) && typeof value.id === "string" && typeof value.title === "string";
}

/** The aniwatch title of an AniList entry, when the match is unique and proven; hits are cached long, misses 5 min. */
export async function matchAniwatchTitle(media: AniListMedia): Promise<AnimeRecord | undefined> {
  const cacheKey = `home-aniwatch-check:v2:${String(media.id)}:${String(media.seasonYear)}`;
  const cached = cachedValue(await cacheGet(cacheKey));
  if (cached && isRecordValue(cached.value) && cached.age < CHECK_HIT_MS) return structuredClone(cached.value);
  if (cached && cached.value === null && cached.age < MISS_MS) return undefined;
  const miss = async () => {
    await cachePut(cacheKey, { at: Date.now(), value: null });
    return undefined;
  };

  const names = mediaKeys(media);
  const terms: string[] = [];
  const termKeys = new Set<string>();
  for (const title of mediaTitles(media)) {
    const key = titleKey(title);
    if (!key || termKeys.has(key)) continue;
    termKeys.add(key);
    terms.push(title);
    if (terms.length === 2) break;
  }

  let found = new Map<string, AniwatchHit>();
  for (const term of terms) {
    found = new Map();
    for (const hit of parseSearchHits(await loadProviderPage(searchAddress(term)))) {
      if (names.has(titleKey(hit.title)) && !found.has(hit.slug)) found.set(hit.slug, hit);
    }
    if (found.size) break;
  }
  if (found.size !== 1) return miss();
  const [hit] = found.values();

  const page = parsePage(await loadProviderPage(hit.address));
  const heading = textOf(page.querySelector("h1.film-name"));
  const facts = titlePageFacts(page, ANIWATCH_ORIGIN);
  const year = String(media.seasonYear);
  const mediaMal = malIdOf(media);
  if (!heading || !names.has(titleKey(heading)) || !names.has(titleKey(hit.title))) return miss();
  if (facts.year !== undefined && facts.year !== year) return miss();
  if (mediaMal !== undefined && facts.mal_id !== undefined && mediaMal !== facts.mal_id) return miss();
  if ((facts.year === undefined || facts.mal_id === undefined) && !(await confirmAniwatchIdentity(media, heading))) {
    return miss();
  }
  const streams = await aniwatchEnglishStreams(hit.address, 1);
  if (!streams.some((stream) => stream.language === "en-dub")) return miss();

  const record: AnimeRecord = {
    id: `aniwatch:${hit.slug}`,
    title: displayTitle(media, heading, false),
    cover: coverOf(media, imageSource(page.querySelector(POSTER), ANIWATCH_ORIGIN)),
    description: stripTags(media.description),
    media_type: "anime",
    refs: { aniwatch: hit.address },
    year,
    genres: genresOf(media),
    audio_available: ["en"],
  };
  const malId = mediaMal ?? facts.mal_id;
  if (malId !== undefined) record.mal_id = malId;
  const anilistId = mediaId(media);
  if (anilistId !== null) record.anilist_id = anilistId;
  await cachePut(cacheKey, { at: Date.now(), value: record });
  return record;
}
