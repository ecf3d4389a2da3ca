// Pure rules of episode playback: which audio to ask for, how the player
// options are built, which episode comes next and what counts as playable.
import type { Accent, PlayerOptions } from "../host/types";
import { mediaKind, progressKey, type ProgressMap } from "../screens/shared/progress";
import {
  isPlayable,
  type AnimeRecord,
  type EpisodeRecord,
  type PlaybackResult,
  type SeasonRecord,
  type StreamRecord,
} from "../titles/records";

export type Audio = "de" | "en";
export type AudioRequest = Audio | "auto";

export type StreamOffer = StreamRecord;
export type PlaybackAnswer = PlaybackResult;
export type EpisodeItem = EpisodeRecord;
export type SeasonItem = SeasonRecord;
export type TitleItem = AnimeRecord;

const ACCENTS: readonly Accent[] = ["mono", "mint", "blue", "violet", "amber"];
const SESSION_ID_BYTES = 200;
const TITLE_BYTES = 500;
const MAX_RESUME = 86_400;

export const OFFLINE_PREFIX = "tovel-offline:";

export const hasAddress = (stream: StreamOffer | undefined): stream is StreamOffer & { player_url: string } =>
  typeof stream?.player_url === "string" && stream.player_url !== "";

export function playableAudio(result: PlaybackAnswer | null | undefined): Audio | null {
  return result?.audio === "de" || result?.audio === "en" ? result.audio : null;
}

/** Available in German or English with at least one stream with a player address. */
export function isPlayableAnswer(result: PlaybackAnswer | null | undefined): boolean {
  return isPlayable(result) && playableAudio(result) !== null;
}

/** The audio `openEpisode` asks for first. */
export function requestedAudio(
  setting: unknown,
  stored: { audio?: string; completed?: boolean } | undefined,
  downloadedAudio?: Audio,
): Audio {
  if (downloadedAudio) return downloadedAudio;
  if (setting === "en") return "en";
  if (setting === "auto" && stored && !stored.completed && (stored.audio === "de" || stored.audio === "en")) {
    return stored.audio;
  }
  return "de";
}

export function storedEntry(progress: ProgressMap | undefined, title: TitleItem, season: number, episode: number) {
  return progress?.[progressKey(title.id, season, episode)];
}

const encoder = new TextEncoder();
const byteLength = (text: string) => encoder.encode(text).length;

/** Cuts a text at a character boundary so that it fits the byte budget in UTF-8. */
export function cutToBytes(text: string, budget: number): string {
  if (budget <= 0) return "";
  if (byteLength(text) <= budget) return text;
  let used = 0;
  let out = "";
  for (const char of text) {
    const size = byteLength(char);
    if (used + size > budget) break;
    used += size;
    out += char;
  }
  return out;
}

export const isFilm = (title: TitleItem, season: number) => mediaKind(title) === "film" || season === 0;

/**
 * The options the native player accepts: the session id within 200 bytes and
 * the window title within 500 (both suffixes kept whole), the resume position
 * within 0–86400 s. The native side refuses anything else, and each refusal
 * would cost a fallback with a server request.
 */
export function playerOptionsFor(input: {
  url: string;
  title: TitleItem;
  season: number;
  episode: number;
  resumeAt: number;
  accent: unknown;
  now: number;
}): PlayerOptions {
  const idSuffix = `-${input.season}-${input.episode}-${input.now}`;
  const sessionId = cutToBytes(String(input.title.id ?? ""), SESSION_ID_BYTES - byteLength(idSuffix)) + idSuffix;
  const titleSuffix = isFilm(input.title, input.season) ? " · Film" : ` · S${input.season} E${input.episode}`;
  const title = cutToBytes(String(input.title.title ?? ""), TITLE_BYTES - byteLength(titleSuffix)) + titleSuffix;
  const resume = Number.isFinite(input.resumeAt) ? Math.min(MAX_RESUME, Math.max(0, input.resumeAt)) : 0;
  const accent = ACCENTS.includes(input.accent as Accent) ? (input.accent as Accent) : "mono";
  return { url: input.url, sessionId, resumeAt: resume, title, accent, isTV: false };
}

function seasonsAscending(title: TitleItem): SeasonItem[] {
  return [...(title.seasons ?? [])].sort((a, b) => a.number - b.number);
}

/** The next episode in the same season, else the first of the next season that has episodes. */
export function followingEpisode(
  title: TitleItem,
  season: number,
  episode: number,
): { season: number; episode: EpisodeItem } | null {
  const seasons = seasonsAscending(title);
  const same = seasons.find((s) => s.number === season);
  const later = same ? [...same.episodes].sort((a, b) => a.number - b.number).find((e) => e.number > episode) : undefined;
  if (later) return { season, episode: later };
  const next = seasons.find((s) => s.number > season && s.episodes.length > 0);
  if (!next) return null;
  const first = [...next.episodes].sort((a, b) => a.number - b.number)[0];
  return { season: next.number, episode: first };
}

export const audioName = (audio: Audio) => (audio === "en" ? "Englisch" : "Deutsch");
