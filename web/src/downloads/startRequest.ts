// The `download_start` request in the form the native check accepts. The
// catalog's records may hold line breaks, long descriptions or references the
// native side refuses outright; the order keeps its own copy, only the
// request is cleaned.
import { isRecord } from "./downloadProfile";

const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
const HAS_CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const TEXT_LIMITS: ReadonlyArray<readonly [string, number]> = [
  ["title", 500],
  ["description", 20_000],
  ["cover", 4_000],
  ["year", 20],
];
const REF_KEY = /^(?:aniworld|aniwatch(?:_s[0-9]+)?|filmo|serienstream|burningseries)$/;
const REF_LIMIT = 100;
const encoder = new TextEncoder();

const utf8Length = (text: string) => encoder.encode(text).length;

/** Cuts a text to at most `limit` UTF-8 bytes without splitting a character. */
export function cutBytes(text: string, limit: number): string {
  if (text.length * 3 <= limit || utf8Length(text) <= limit) return text;
  let bytes = 0;
  let out = "";
  for (const char of text) {
    const size = utf8Length(char);
    if (bytes + size > limit) break;
    bytes += size;
    out += char;
  }
  return out;
}

/** Control characters become blanks, then the text is cut to its byte limit. */
export const cleanText = (text: string, limit: number) => cutBytes(text.replace(CONTROLS, " "), limit);

const positiveInteger = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 1;

function validGenres(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.length <= 32 &&
    value.every((genre) => typeof genre === "string" && utf8Length(genre) <= 80)
  );
}

function validSeasonMap(value: unknown): boolean {
  if (!isRecord(value) || Object.keys(value).length > 100) return false;
  return Object.entries(value).every(([key, id]) => {
    const match = /^\+?([0-9]+)$/.exec(key);
    if (!match) return false;
    const digits = match[1].replace(/^0+(?=.)/, "");
    return digits.length <= 5 && Number(digits) <= 65535 && positiveInteger(id);
  });
}

function cleanRefs(refs: unknown): Record<string, string> {
  const kept: Record<string, string> = {};
  if (!isRecord(refs)) return kept;
  let count = 0;
  for (const [key, value] of Object.entries(refs)) {
    if (count >= REF_LIMIT) break;
    if (!REF_KEY.test(key) || typeof value !== "string") continue;
    if (utf8Length(value) > 1000 || /[?#]/.test(value) || HAS_CONTROL.test(value)) continue;
    kept[key] = value;
    count += 1;
  }
  return kept;
}

/** The title record as `download_start` accepts it; `refs` is always present. */
export function startAnime(anime: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = { id: anime.id };
  for (const [key, limit] of TEXT_LIMITS) {
    const value = anime[key];
    if (typeof value === "string") out[key] = cleanText(value, limit);
  }
  out.refs = cleanRefs(anime.refs);
  if (anime.media_type !== undefined) out.media_type = anime.media_type;
  for (const key of ["mal_id", "anilist_id"]) if (positiveInteger(anime[key])) out[key] = anime[key];
  if (validGenres(anime.genres)) out.genres = anime.genres;
  if (validSeasonMap(anime.mal_ids)) out.mal_ids = anime.mal_ids;
  for (const key of ["backdrop", "artwork_source"]) if (anime[key] !== undefined) out[key] = anime[key];
  return out;
}

export interface StartRequestInput {
  profile: string;
  anime: Record<string, unknown>;
  season: number;
  episode: number;
  episodeTitle?: string;
  audio: "de" | "en";
  source: { url: string; kind: string };
}

/** The request of one order; an order without an episode title leaves the member out (null is refused). */
export function startRequest(input: StartRequestInput): Record<string, unknown> {
  const request: Record<string, unknown> = {
    profile: input.profile,
    anime: startAnime(input.anime),
    season: input.season,
    episode: input.episode,
  };
  if (typeof input.episodeTitle === "string") request.episodeTitle = cleanText(input.episodeTitle, 500);
  request.audio = input.audio;
  request.source = { url: input.source.url, kind: input.source.kind };
  return request;
}
