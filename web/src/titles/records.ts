// The records in which titles, seasons, episodes and playable offers travel
// through the interface: server answers, the local scrapers, the profile bank
// and every screen. Keys are snake_case; absent keys are missing, never null.

export type MediaType = "anime" | "series" | "film";
export type AudioLanguage = "de" | "en";
export type EpisodeLanguage = "de-dub" | "en-dub" | "de-sub" | "en-sub";

/** Provider id to reference: aniworld, aniwatch, aniwatch_s<n>, filmo, serienstream, burningseries. */
export type TitleRefs = Record<string, string>;

export interface ArtworkSource {
  name: string;
  url: string;
}

export interface EpisodeRecord {
  number: number;
  title: string;
  languages: EpisodeLanguage[];
  url: string;
}

export interface SeasonRecord {
  /** 0 holds the films ("Film"), otherwise 1 and up. */
  number: number;
  episodes: EpisodeRecord[];
}

/** A title of any media kind; without `media_type` it is an anime. */
export interface AnimeRecord {
  id: string;
  title: string;
  cover: string;
  description: string;
  refs: TitleRefs;
  media_type?: MediaType;
  year?: string;
  genres?: string[];
  tags?: string[];
  mal_id?: number;
  mal_ids?: Record<string, number>;
  anilist_id?: number;
  audio_available?: AudioLanguage[];
  backdrop?: string;
  artwork_source?: ArtworkSource;
  /** Only in details, ascending by number. */
  seasons?: SeasonRecord[];
}

/** One playable offer of an episode. */
export interface StreamRecord {
  /** "aniwatch" for scraped offers, "offline" for a downloaded copy, else the server's provider name ("relay" among them). */
  provider: string;
  hoster: string;
  /** http(s) address of the hoster's player page, or "tovel-offline:" and a download id. */
  player_url: string;
  language: EpisodeLanguage;
  embed_verified: boolean;
}

export interface PlaybackResult {
  status: string;
  audio: AudioLanguage | "";
  season: number;
  episode: number;
  streams: StreamRecord[];
  errors: unknown[];
  message: string;
  playback_verified: boolean;
}

/** The media kind of a title; a missing `media_type` means anime. */
export function mediaTypeOf(title: Pick<AnimeRecord, "media_type">): MediaType {
  return title.media_type ?? "anime";
}

/** Only `available` with an audio and at least one stream with a player address can be played. */
export function isPlayable(result: unknown): result is PlaybackResult {
  if (!result || typeof result !== "object") return false;
  const { status, audio, streams } = result as Partial<PlaybackResult>;
  return (
    status === "available" &&
    typeof audio === "string" &&
    audio !== "" &&
    Array.isArray(streams) &&
    streams.some((stream) => !!stream && typeof stream.player_url === "string" && stream.player_url !== "")
  );
}
