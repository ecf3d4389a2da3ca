// The account server's catalog, details, playback and skip-time services.
// Catalog and details calls fall back to the local provider code and then to
// the last good answer in the key-value cache; a guest goes straight to the
// local code. Playback offers exist only on the server.
import { expireSession, getCredentials, type Credentials } from "../account/accountStore";
import { libraryEntryOf } from "../bank/canonicalBank";
import { cacheGet, cachePut } from "../cache/kvCache";
import {
  aniworldGenreTitles,
  localAnimeDetails,
  localHomeFeed,
  localMediaCatalog,
  localMediaDetails,
  searchLocalAnime,
} from "../catalog/local";
import { nativePlayer } from "../host/native";
import { TimeLimitError, withTimeLimit } from "../http/timeLimit";
import { normalizeArtwork } from "../titles/artwork";
import type { AnimeRecord, PlaybackResult } from "../titles/records";

export interface HomeSection {
  id: string;
  title: string;
  items: AnimeRecord[];
}

export interface HomeFeed {
  sections: HomeSection[];
  categories: { id: string; label: string }[];
  errors: string[];
}

export class HttpError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = "HttpError";
    this.status = status;
  }
}

export const serverTexts = {
  signInFirst: "Für die Synchronisierung bitte anmelden.",
  noServer: "Kein Server verbunden.",
  badServer: "Ungültige Serveradresse.",
  unreachable: "Der Server ist gerade nicht erreichbar.",
  tooSlow: "Der Server antwortet nicht rechtzeitig.",
  badAnswer: "Die Serverantwort ist ungültig.",
  signInAgain: "Bitte erneut anmelden.",
  badCatalog: "Die Katalogantwort ist ungültig.",
  catalogIncomplete: "Der Katalog ist gerade nicht vollständig erreichbar.",
  noSource: "Keine passende Quelle zugeordnet.",
  playbackSignIn: "Für geschützte Online-Wiedergabe bitte anmelden.",
} as const;

const PLAYBACK_PATHS = new Set(["/api/playback", "/api/media/playback"]);
const PLAYBACK_LIMIT_MS = 60_000;
const REQUEST_LIMIT_MS = 7_000;
const MEMO_ENTRIES = 24;
const MEMO_FRESH_MS = 90_000;
const DISCOVER_SEARCHES = ["Frieren", "Solo Leveling", "DAN DA DAN", "Death Note"];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * One request to the signed-in account server. The time limit follows the
 * path (without its query) and covers the body; the caller's own signal can
 * only end it sooner. Ending the limit also releases an unread body.
 */
export async function serverFetch<T = unknown>(
  path: string,
  options: RequestInit = {},
  credentials: Credentials | null = getCredentials(),
): Promise<T> {
  if (!credentials) throw new Error(serverTexts.signInFirst);
  if (!credentials.serverUrl || !credentials.token) throw new Error(serverTexts.noServer);
  let base: URL;
  try {
    base = new URL(credentials.serverUrl);
  } catch {
    throw new Error(serverTexts.badServer);
  }
  if (base.protocol !== "https:" && base.protocol !== "http:") throw new Error(serverTexts.badServer);

  const limit = PLAYBACK_PATHS.has(path.split("?")[0]) ? PLAYBACK_LIMIT_MS : REQUEST_LIMIT_MS;
  const headers = new Headers({ "Content-Type": "application/json", Authorization: `Bearer ${credentials.token}` });
  new Headers(options.headers).forEach((value, name) => headers.set(name, value));
  const url = credentials.serverUrl.replace(/\/$/, "") + path;
  try {
    return await withTimeLimit(limit, async (limitSignal) => {
      const signal = options.signal ? AbortSignal.any([limitSignal, options.signal]) : limitSignal;
      let response: Response;
      let text: string;
      try {
        response = await fetch(url, { ...options, headers, signal });
      } catch {
        throw new Error(serverTexts.unreachable);
      }
      if (!response.ok) {
        if (response.status === 401) expireSession(credentials);
        throw new HttpError(response.status, response.status === 401 ? serverTexts.signInAgain : `Serverantwort ${response.status}`);
      }
      try {
        text = await response.text();
      } catch {
        throw new Error(serverTexts.unreachable);
      }
      try {
        return JSON.parse(text) as T;
      } catch {
        throw new Error(serverTexts.badAnswer);
      }
    });
  } catch (failure) {
    throw failure instanceof TimeLimitError ? new Error(serverTexts.tooSlow) : failure;
  }
}

/** The server first, then the local code, then the last good answer of the key. */
export async function withServerFallback<T>(key: string, server: () => Promise<T>, local: () => Promise<T>): Promise<T> {
  try {
    const result = await server();
    await cachePut(key, result);
    return result;
  } catch {
    // every server failure falls through to the local code
  }
  try {
    const result = await local();
    await cachePut(key, result);
    return result;
  } catch (localFailure) {
    const cached = await cacheGet<T>(key);
    if (cached !== undefined) return cached;
    throw localFailure;
  }
}

/** A catalog answer: an object with `items`; empty items with errors count as a failure. */
function catalogItems(answer: unknown): AnimeRecord[] {
  if (!isRecord(answer) || !Array.isArray(answer.items)) throw new Error(serverTexts.badCatalog);
  if (answer.items.length === 0 && Array.isArray(answer.errors) && answer.errors.length > 0) {
    throw new Error(serverTexts.catalogIncomplete);
  }
  return (answer.items as AnimeRecord[]).map((item) => normalizeArtwork(item));
}

async function catalogRequest(path: string): Promise<AnimeRecord[]> {
  return catalogItems(await serverFetch(path));
}

export function searchTitles(query: string): Promise<AnimeRecord[]> {
  return withServerFallback(
    "search:" + query,
    () => catalogRequest("/api/search?q=" + encodeURIComponent(query)),
    () => searchLocalAnime(query),
  );
}

export function loadMediaCatalog(mediaType: "series" | "film", query = "", page = 1): Promise<AnimeRecord[]> {
  const params = new URLSearchParams({ media_type: mediaType, q: query, page: String(page) });
  return withServerFallback(
    `media-catalog:v2:${mediaType}:${query}:${page}`,
    () => catalogRequest("/api/media/catalog?" + params.toString()),
    async () => (await localMediaCatalog(mediaType, query, page)).map((item) => normalizeArtwork(item)),
  );
}

/**
 * The server's home feed, checked for the shape the home page reads: a
 * malformed answer would break the page, so it counts as a server failure.
 */
function homeFeedOf(answer: unknown): HomeFeed {
  const invalid = () => new Error(serverTexts.badAnswer);
  if (!isRecord(answer) || !Array.isArray(answer.sections)) throw invalid();
  for (const section of answer.sections) {
    if (!isRecord(section) || typeof section.id !== "string" || typeof section.title !== "string" || !Array.isArray(section.items)) {
      throw invalid();
    }
  }
  for (const member of ["categories", "errors"] as const) {
    if (answer[member] !== undefined && !Array.isArray(answer[member])) throw invalid();
  }
  return {
    ...answer,
    sections: answer.sections as HomeSection[],
    categories: (answer.categories as HomeFeed["categories"] | undefined) ?? [],
    errors: (answer.errors as string[] | undefined) ?? [],
  };
}

export function loadHome(audio = "auto", genre?: string, page = 1): Promise<HomeFeed> {
  const params = new URLSearchParams({ audio, page: String(page) });
  if (genre) params.set("genre", genre);
  return withServerFallback(
    `home:v1:${audio}:${genre ?? ""}:${page}`,
    async () => homeFeedOf(await serverFetch("/api/home?" + params.toString())),
    () => localHomeFeed(audio, genre, page),
  );
}

export function loadRecommendations(category = "all"): Promise<AnimeRecord[]> {
  return withServerFallback(
    "recommendations:v2:" + category,
    () => catalogRequest("/api/recommendations?category=" + encodeURIComponent(category)),
    () => aniworldGenreTitles(category),
  );
}

/** Four searches at once, two titles of each that answered, details of the first six. */
async function localDiscover(): Promise<AnimeRecord[]> {
  const searches = await Promise.allSettled(DISCOVER_SEARCHES.map((query) => searchLocalAnime(query)));
  const picks = searches.flatMap((search) => (search.status === "fulfilled" ? search.value.slice(0, 2) : [])).slice(0, 6);
  const details = await Promise.allSettled(picks.map((title) => localAnimeDetails(title)));
  return details.flatMap((detail) => (detail.status === "fulfilled" ? [detail.value] : []));
}

export function loadDiscover(): Promise<AnimeRecord[]> {
  return withServerFallback("discover", () => catalogRequest("/api/discover"), localDiscover);
}

function isMedia(title: AnimeRecord): title is AnimeRecord & { media_type: "series" | "film" } {
  return title.media_type === "series" || title.media_type === "film";
}

function detailsKey(title: AnimeRecord): string {
  return isMedia(title) ? `media-details:v2:${title.media_type}:${title.id}` : "details:" + title.id;
}

export function loadCachedDetails(title: AnimeRecord): Promise<AnimeRecord | undefined> {
  return cacheGet<AnimeRecord>(detailsKey(title));
}

/** The title overlaid with the server's details; its own id (and kind) stay. */
function overlay(title: AnimeRecord, answer: unknown): AnimeRecord {
  if (!isRecord(answer)) throw new Error(serverTexts.badAnswer);
  const answerRefs = isRecord(answer.refs) ? (answer.refs as Record<string, string>) : {};
  const merged: AnimeRecord = { ...title, ...(answer as Partial<AnimeRecord>), id: title.id, refs: { ...title.refs, ...answerRefs } };
  if (isMedia(title)) merged.media_type = title.media_type;
  return normalizeArtwork(merged);
}

async function serverDetails(title: AnimeRecord): Promise<AnimeRecord> {
  const refs = title.refs ?? {};
  if (isMedia(title)) {
    const provider = title.media_type === "film" ? "filmo" : ["burningseries", "serienstream"].find((name) => refs[name]);
    if (!provider || !refs[provider]) throw new Error(serverTexts.noSource);
    const params = new URLSearchParams({ media_type: title.media_type, provider, ref: refs[provider] });
    return overlay(title, await serverFetch("/api/media/details?" + params.toString()));
  }
  const provider = refs.aniworld ? "aniworld" : "aniwatch";
  const path = `/api/anime?provider=${provider}&ref=${encodeURIComponent(refs[provider] ?? "")}`;
  return overlay(title, await serverFetch(path));
}

export async function loadDetails(title: AnimeRecord): Promise<AnimeRecord> {
  const local = isMedia(title) ? localMediaDetails : localAnimeDetails;
  const result = await withServerFallback(
    detailsKey(title),
    () => serverDetails(title),
    async () => normalizeArtwork(await local(title)),
  );
  return normalizeArtwork(result);
}

// ---------------------------------------------------------------- playback

/** Offers by request; `episode` names the kind, title, season, episode and audio alone. */
const playbackMemo = new Map<string, { value: PlaybackResult; time: number; episode: string }>();

function memoable(result: unknown): boolean {
  if (!isRecord(result) || result.status !== "available" || !Array.isArray(result.streams) || result.streams.length === 0) return false;
  return !result.streams.some((stream) => isRecord(stream) && stream.provider === "relay");
}

export async function requestPlayback(
  title: AnimeRecord,
  season: number,
  episode: number,
  audio: string,
  excluded: string[] = [],
): Promise<PlaybackResult> {
  if (!getCredentials()) throw new Error(serverTexts.playbackSignIn);
  const headers: Record<string, string> = nativePlayer.available ? {} : { "X-Tovel-Playback": "metadata" };
  const kind = isMedia(title) ? `media-playback:v1:${title.media_type}` : "playback";
  const episodeKey = `${kind}:${title.id}:${season}:${episode}:${audio}`;
  const key = `${episodeKey}:${JSON.stringify(excluded)}`;
  if (excluded.length === 0) {
    const memo = playbackMemo.get(key);
    if (memo) {
      playbackMemo.delete(key);
      if (Date.now() - memo.time < MEMO_FRESH_MS) {
        playbackMemo.set(key, memo);
        return memo.value;
      }
    }
  } else {
    // A failed stream was excluded: the offers memoised for this episode are stale.
    for (const [memoKey, memo] of [...playbackMemo]) if (memo.episode === episodeKey) playbackMemo.delete(memoKey);
  }
  const path = isMedia(title) ? "/api/media/playback" : "/api/playback";
  const result = await serverFetch<PlaybackResult>(path, {
    method: "POST",
    headers,
    body: JSON.stringify({ anime: libraryEntryOf(title), season, episode, audio, excluded }),
  });
  if (memoable(result)) {
    playbackMemo.delete(key);
    playbackMemo.set(key, { value: result, time: Date.now(), episode: episodeKey });
    while (playbackMemo.size > MEMO_ENTRIES) playbackMemo.delete(playbackMemo.keys().next().value!);
  }
  return result;
}
