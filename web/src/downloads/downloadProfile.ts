// Whose downloads are meant: the native side keeps one folder per profile
// text. It is not the bank's profile key; mixing the two would send
// downloads to another folder.
import { getAccountSnapshot } from "../account/accountStore";
import type { AnimeRecord } from "../titles/records";

export const GUEST_DOWNLOAD_PROFILE = "guest";

export function downloadProfile(): string {
  const snapshot = getAccountSnapshot();
  if (snapshot.mode === "account" && snapshot.user) return `${snapshot.serverUrl}|${snapshot.user.id}`;
  return GUEST_DOWNLOAD_PROFILE;
}

/** The message of an error object, else the fallback (native failures arrive as plain texts). */
export function messageOr(failure: unknown, fallback: string): string {
  return failure instanceof Error && failure.message !== "" ? failure.message : fallback;
}

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const DOWNLOAD_ID = /^[0-9a-f]{32}$/;

/** Media type of a title; an absent one counts as anime. */
export function mediaTypeOf(anime: unknown): string {
  const type = isRecord(anime) ? anime.media_type : undefined;
  return typeof type === "string" && type !== "" ? type : "anime";
}

export const finiteOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export const clamp = (value: number, low: number, high: number): number => Math.min(high, Math.max(low, value));

/** Cuts a text to a number of characters (code points), never inside a surrogate pair. */
export function cutChars(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return Array.from(text).slice(0, limit).join("");
}

/** What names one download: the title, the episode and the audio. */
export interface DownloadEpisode {
  anime: AnimeRecord;
  season: number;
  episode: number;
  episodeTitle?: string;
  audio: "de" | "en";
}
