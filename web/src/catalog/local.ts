// The local answers behind the account-server client's fallback chain: the
// provider scrapers and metadata lookups. Until they are wired in, each call
// fails, so the chain answers the last cached value or this text.
import type { HomeFeed } from "../server/serverClient";
import type { AnimeRecord } from "../titles/records";

export const NOT_YET_AVAILABLE = "Funktion noch nicht verfügbar.";

function unavailable<T>(): Promise<T> {
  return Promise.reject(new Error(NOT_YET_AVAILABLE));
}

export function searchLocalAnime(_query: string): Promise<AnimeRecord[]> {
  return unavailable();
}

export function localMediaCatalog(_mediaType: "series" | "film", _query = "", _page = 1): Promise<AnimeRecord[]> {
  return unavailable();
}

export function localHomeFeed(_audio = "auto", _genre?: string, _page = 1): Promise<HomeFeed> {
  return unavailable();
}

export function aniworldGenreTitles(_category: string): Promise<AnimeRecord[]> {
  return unavailable();
}

export function localAnimeDetails(_title: AnimeRecord): Promise<AnimeRecord> {
  return unavailable();
}

export function localMediaDetails(_title: AnimeRecord): Promise<AnimeRecord> {
  return unavailable();
}
