// Which watch record stands for a title, which episode a play button starts,
// and the small formatting rules every screen shares. Pure functions over the
// profile bank's progress map (keys: title id, season and episode joined by ":").

import type { ProgressEntry } from "../../bank/canonicalBank";

export type { ProgressEntry };

export type ProgressMap = Record<string, ProgressEntry>;

/** The fields of a title record these helpers read. */
export interface ProgressTitle<E extends ProgressEpisode = ProgressEpisode> {
  id?: string;
  title?: string;
  media_type?: string;
  seasons?: ProgressSeason<E>[];
}

export interface ProgressSeason<E extends ProgressEpisode = ProgressEpisode> {
  number: number;
  episodes: E[];
}

export interface ProgressEpisode {
  number: number;
  title?: string;
  languages?: string[];
}

/** What the helpers return: a season number and the episode record of that season. */
export interface EpisodeRef<E extends ProgressEpisode = ProgressEpisode> {
  season: number;
  episode: E;
}

export type MediaKind = "anime" | "series" | "film";

export const kindLabels: Record<MediaKind, string> = { anime: "Anime", series: "Serie", film: "Film" };

export function progressKey(animeId: string, season: number, episode: number): string {
  return `${animeId}:${season}:${episode}`;
}

const isEmptyRecord = (entry: ProgressEntry) => !entry.completed && entry.position === 0 && entry.duration === 0;
const isStarted = (entry: ProgressEntry) => !entry.completed && entry.position > 0;
const liesBefore = (a: ProgressEntry, b: ProgressEntry) =>
  a.season < b.season || (a.season === b.season && a.episode < b.episode);

/** The entry that represents the title: usually the newest, but a later started
 * episode wins over an older completion or over an empty record. */
export function currentProgress(progress: ProgressMap | null | undefined, animeId: string): ProgressEntry | undefined {
  if (!progress) return undefined;
  // Array sort is stable, so entries with equal times keep the map's order.
  const entries = Object.values(progress)
    .filter((entry) => entry && entry.anime_id === animeId)
    .sort((a, b) => (b.updated_at ?? 0) - (a.updated_at ?? 0));
  const latest = entries[0];
  if (!latest) return undefined;
  const started = entries.find(isStarted);
  if (isEmptyRecord(latest)) return started ?? latest;
  if (latest.completed && started && (latest.position === 0 && latest.duration === 0 || liesBefore(latest, started))) {
    return started;
  }
  return latest;
}

const bySeasonNumber = <S extends { number: number }>(seasons: S[] | undefined): S[] =>
  [...(seasons ?? [])].sort((a, b) => a.number - b.number);

/** The first episode after `current` that has no completed entry. */
export function nextUnwatchedEpisode<E extends ProgressEpisode>(
  title: ProgressTitle<E>,
  progress: ProgressMap | null | undefined,
  current: ProgressEntry | undefined = currentProgress(progress, title.id ?? ""),
): EpisodeRef<E> | undefined {
  if (!current || !current.completed || title.media_type === "film") return undefined;
  const map = progress ?? {};
  for (const season of bySeasonNumber(title.seasons)) {
    if (season.number < current.season) continue;
    const episodes = [...season.episodes].sort((a, b) => a.number - b.number);
    for (const episode of episodes) {
      if (season.number === current.season && episode.number <= current.episode) continue;
      const entry = map[progressKey(current.anime_id, season.number, episode.number)];
      if (!entry || !entry.completed) return { season: season.number, episode };
    }
  }
  return undefined;
}

/** What every play, resume and next-episode button starts. */
export function resumeTarget<E extends ProgressEpisode>(
  title: ProgressTitle<E>,
  progress: ProgressMap | null | undefined,
): EpisodeRef<E> | undefined {
  const current = currentProgress(progress, title.id ?? "");
  const seasons = bySeasonNumber(title.seasons);
  const season = current ? seasons.find((s) => s.number === current.season) : undefined;
  const episode = current && season ? season.episodes.find((e) => e.number === current.episode) : undefined;
  if (current && !current.completed && season && episode) return { season: season.number, episode };
  if (current?.completed) {
    const next = nextUnwatchedEpisode(title, progress, current);
    if (next) return next;
    if (season && episode) return { season: season.number, episode };
  }
  if (current && season) {
    const later = season.episodes.find((e) => e.number > current.episode);
    if (later) return { season: season.number, episode: later };
  }
  const floor = season ? season.number : 0;
  const following = seasons.find((s) => s.number > floor && s.episodes.length > 0);
  if (following) return { season: following.number, episode: following.episodes[0] };
  const first = seasons.find((s) => s.number > 0 && s.episodes.length > 0) ?? seasons.find((s) => s.episodes.length > 0);
  return first ? { season: first.number, episode: first.episodes[0] } : undefined;
}

/** 3725 → "1:02:05", 65 → "1:05"; missing, NaN or negative → "0:00". */
export function formatPlaybackTime(seconds: number | null | undefined): string {
  const value = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const t = Math.floor(value);
  const hours = Math.floor(t / 3600);
  const minutes = Math.floor((t % 3600) / 60);
  const secs = String(t % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${secs}` : `${minutes}:${secs}`;
}

export function progressPercent(entry: Pick<ProgressEntry, "position" | "duration" | "completed"> | null | undefined): number {
  if (!entry) return 0;
  if (entry.duration > 0) return Math.min(100, Math.max(0, (entry.position / entry.duration) * 100));
  return entry.completed ? 100 : 0;
}

export function seasonLabel(season: number | null | undefined): string {
  if (season === 0) return "Film";
  return `Staffel ${season ?? 1}`;
}

export function mediaKind(title: { media_type?: unknown } | null | undefined): MediaKind {
  const type = title?.media_type;
  return type === "series" || type === "film" ? type : "anime";
}

const germanAudio = new Set(["de-dub", "de", "german-dub", "deutsch"]);
const englishAudio = new Set(["en-dub", "en", "english-dub", "englisch"]);
const japaneseAudio = new Set(["ja-sub", "jp-sub", "ja", "jp", "japanese"]);

/** Audio badges of an episode: DE and EN in that order; JP only when neither. */
export function languageBadges(languages: readonly unknown[] | null | undefined): Array<"DE" | "EN" | "JP"> {
  const values = (languages ?? []).map((value) => String(value ?? "").trim().toLowerCase());
  const badges: Array<"DE" | "EN" | "JP"> = [];
  if (values.some((value) => germanAudio.has(value))) badges.push("DE");
  if (values.some((value) => englishAudio.has(value))) badges.push("EN");
  if (badges.length === 0 && values.some((value) => japaneseAudio.has(value))) badges.push("JP");
  return badges;
}

/** First letters of the first two words, upper-cased; "T" for a blank title. */
export function titleInitials(title: string | null | undefined): string {
  const words = String(title ?? "").split(/\s+/).filter(Boolean);
  const initials = words.slice(0, 2).map((word) => Array.from(word)[0]).join("").toUpperCase();
  return initials || "T";
}
