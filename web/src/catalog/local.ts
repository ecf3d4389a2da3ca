// The local answers behind the account-server client's fallback chain: the
// provider scrapers and metadata lookups of web/src/sources. They are needed
// only when the account server cannot answer, so every one is reached through
// a dynamic import and stays out of the start bundle (a static import of these
// modules anywhere would fold them back into it). Every name forwarded here
// keeps its export alive in the on-demand chunks.
import type { HomeFeed } from "../server/serverClient";
import type { AnimeRecord, StreamRecord } from "../titles/records";

type AnimeSource = typeof import("../sources/anime");
type MediaSource = typeof import("../sources/media");
type HomeSource = typeof import("../sources/localHomeFeed");
type AniListEntry = Parameters<AnimeSource["matchAniwatchTitle"]>[0];

/** One import per page; a failed chunk load may work on the next call. */
function onDemand<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => {
    loading ??= load().catch((error: unknown) => {
      loading = null;
      throw error;
    });
    return loading;
  };
}

const animeSource = onDemand<AnimeSource>(() => import("../sources/anime"));
const mediaSource = onDemand<MediaSource>(() => import("../sources/media"));
const homeSource = onDemand<HomeSource>(() => import("../sources/localHomeFeed"));

export async function searchLocalAnime(query: string): Promise<AnimeRecord[]> {
  return (await animeSource()).searchLocalAnime(query);
}

export async function localAnimeDetails(title: AnimeRecord): Promise<AnimeRecord> {
  return (await animeSource()).localAnimeDetails(title);
}

export async function aniworldGenreTitles(category: string): Promise<AnimeRecord[]> {
  return (await animeSource()).aniworldGenreTitles(category);
}

export async function aniworldCatalog() {
  return (await animeSource()).aniworldCatalog();
}

export async function requireAniworldCatalog() {
  return (await animeSource()).requireAniworldCatalog();
}

export async function aniworldSummary(title: AnimeRecord) {
  return (await animeSource()).aniworldSummary(title);
}

export async function aniwatchEnglishStreams(pageAddress: string, episode: number): Promise<StreamRecord[]> {
  return (await animeSource()).aniwatchEnglishStreams(pageAddress, episode);
}

export async function confirmAniwatchIdentity(media: AniListEntry, title: string): Promise<boolean> {
  return (await animeSource()).confirmAniwatchIdentity(media, title);
}

export async function matchAniwatchTitle(media: AniListEntry): Promise<AnimeRecord | undefined> {
  return (await animeSource()).matchAniwatchTitle(media);
}

export async function localMediaCatalog(mediaType: "series" | "film", query = "", page = 1): Promise<AnimeRecord[]> {
  return (await mediaSource()).localMediaCatalog(mediaType, query, page);
}

export async function localMediaDetails(title: AnimeRecord): Promise<AnimeRecord> {
  return (await mediaSource()).localMediaDetails(title);
}

export async function localHomeFeed(audio = "auto", genre?: string, page = 1): Promise<HomeFeed> {
  return (await homeSource()).localHomeFeed(audio, genre, page);
}
