// AniList media entries as the GraphQL endpoint answers them, and the reads
// the home feed, the surprise pools and the aniwatch matching share.
import type { AnimeRecord } from "../titles/records";
import { titleKey } from "../titles/titleKey";
import type { AniworldSummary } from "./aniworld";
import { requestServiceJson, type ServiceTexts } from "./serviceRequest";
import { ANILIST_ENDPOINT } from "./sites";
import { isRecord } from "./text";

const ANILIST_LIMIT_MS = 8_000;

export interface AniListMedia {
  id?: unknown;
  idMal?: unknown;
  isAdult?: unknown;
  format?: unknown;
  seasonYear?: unknown;
  genres?: unknown;
  synonyms?: unknown;
  title?: { english?: unknown; romaji?: unknown; native?: unknown } | null;
  tags?: unknown;
  description?: unknown;
  coverImage?: { extraLarge?: unknown; large?: unknown } | null;
  bannerImage?: unknown;
}

export const ANIME_FORMATS: ReadonlySet<string> = new Set(["TV", "TV_SHORT", "ONA", "OVA"]);

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function hasAnimeFormat(media: AniListMedia): boolean {
  return typeof media.format === "string" && ANIME_FORMATS.has(media.format);
}

export function seasonYearOf(media: AniListMedia): number | null {
  const year = media.seasonYear;
  return typeof year === "number" && Number.isInteger(year) && year >= 1900 ? year : null;
}

/** English, romaji and native titles, then the synonyms: every text given. */
export function mediaTitles(media: AniListMedia): string[] {
  const title = isRecord(media.title) ? media.title : {};
  const synonyms = Array.isArray(media.synonyms) ? media.synonyms : [];
  return [title.english, title.romaji, title.native, ...synonyms].filter((t): t is string => typeof t === "string");
}

/** The non-empty title keys of an entry. */
export function mediaKeys(media: AniListMedia): Set<string> {
  const keys = new Set<string>();
  for (const title of mediaTitles(media)) {
    const key = titleKey(title);
    if (key) keys.add(key);
  }
  return keys;
}

/** English, else romaji, else (when allowed) native title, else the fallback. */
export function displayTitle(media: AniListMedia, fallback: string, withNative = true): string {
  const title = isRecord(media.title) ? media.title : {};
  return text(title.english) || text(title.romaji) || (withNative ? text(title.native) : "") || fallback;
}

/** Extra-large cover, else large, else (when allowed) the banner, else the fallback. */
export function coverOf(media: AniListMedia, fallback: string, withBanner = true): string {
  const cover = isRecord(media.coverImage) ? media.coverImage : {};
  return text(cover.extraLarge) || text(cover.large) || (withBanner ? text(media.bannerImage) : "") || fallback;
}

export function genresOf(media: AniListMedia): string[] {
  return Array.isArray(media.genres) ? media.genres.filter((g): g is string => typeof g === "string") : [];
}

export function mediaId(media: AniListMedia): number | null {
  const id = media.id;
  return typeof id === "number" && Number.isSafeInteger(id) && id > 0 ? id : null;
}

export function malIdOf(media: AniListMedia): number | undefined {
  const id = media.idMal;
  return typeof id === "number" && Number.isSafeInteger(id) && id > 0 ? id : undefined;
}

/** The media list of a `Page`, or null when the answer lacks one. */
export function pageMedia(page: unknown): AniListMedia[] | null {
  if (!isRecord(page) || !Array.isArray(page.media)) return null;
  return page.media.filter(isRecord) as AniListMedia[];
}

/** Whether a GraphQL answer reports errors (an absent, null or empty list reports none). */
export function reportsErrors(answer: Record<string, unknown>): boolean {
  const errors = answer.errors;
  return errors !== undefined && errors !== null && !(Array.isArray(errors) && errors.length === 0);
}

/** One GraphQL query to AniList under its time limit; the answer's JSON object. */
export function requestAniList(body: unknown, texts: ServiceTexts): Promise<Record<string, unknown>> {
  return requestServiceJson({ url: ANILIST_ENDPOINT, method: "POST", body, limitMs: ANILIST_LIMIT_MS, texts });
}

/**
 * An aniworld title as this AniList entry, when its summary confirms the match:
 * the page's title is one of the entry's, the years agree and some audio is
 * offered. Title, year, genres and ids come from the entry; null otherwise.
 */
export function confirmAniworldTitle(entry: AniListMedia, anime: AnimeRecord, summary: AniworldSummary): AnimeRecord | null {
  const year = String(seasonYearOf(entry));
  if (!mediaKeys(entry).has(titleKey(summary.title)) || summary.year !== year || !summary.audio_available.length) return null;
  const record: AnimeRecord = {
    ...anime,
    refs: { ...anime.refs },
    title: displayTitle(entry, summary.title),
    year,
    genres: genresOf(entry),
    audio_available: [...summary.audio_available],
    anilist_id: mediaId(entry)!,
  };
  const mal = malIdOf(entry);
  if (mal !== undefined) record.mal_id = mal;
  return record;
}
