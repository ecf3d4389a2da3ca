// The interface's mirror of the native downloads of the current download
// profile: listings through `download_list`, progress events, removal and
// offline opening. Lives as long as the main web view.
import { useSyncExternalStore } from "react";
import { subscribeAccount } from "../account/accountStore";
import { nativeDownloads } from "../host/native";
import type { AnimeRecord, EpisodeLanguage, EpisodeRecord, PlaybackResult } from "../titles/records";
import { clamp, cutChars, DOWNLOAD_ID, downloadProfile, finiteOr, isRecord, mediaTypeOf, type DownloadEpisode } from "./downloadProfile";

export type DownloadStatus = "downloading" | "ready" | "error";

/** `anime` as received: the record `download_start` kept. */
export interface DownloadItem extends DownloadEpisode {
  id: string;
  status: DownloadStatus;
  progress: number;
  downloadedBytes: number;
  totalBytes: number;
  error: string;
  createdAt: number;
}

export interface NativeListState {
  supported: boolean;
  items: DownloadItem[];
  loading: boolean;
  error: string;
}

export const listTexts = {
  invalidList: "Download-Liste ist ungültig.",
  listFailed: "Download konnte nicht abgeschlossen werden.",
  notReady: "Download ist noch nicht bereit.",
  accountChanged: "Konto wurde gewechselt.",
  badAddress: "Offline-Wiedergabe konnte nicht geöffnet werden.",
} as const;

const LIST_LIMIT = 1000;
const REMOVED_LIMIT = 1000;
const STATUSES: readonly string[] = ["downloading", "ready", "error"];

const nonNegative = (value: unknown) => Math.max(0, finiteOr(value, 0));

export function validateDownloadItem(value: unknown): DownloadItem | null {
  if (!isRecord(value)) return null;
  const { id, anime, season, episode, audio, status } = value;
  if (typeof id !== "string" || !DOWNLOAD_ID.test(id)) return null;
  if (!isRecord(anime) || typeof anime.id !== "string" || typeof anime.title !== "string") return null;
  if (!Number.isSafeInteger(season) || (season as number) < 0) return null;
  if (!Number.isSafeInteger(episode) || (episode as number) < 1) return null;
  if (audio !== "de" && audio !== "en") return null;
  if (typeof status !== "string" || !STATUSES.includes(status)) return null;
  const item: DownloadItem = {
    id,
    anime: anime as unknown as AnimeRecord,
    season: season as number,
    episode: episode as number,
    audio,
    status: status as DownloadStatus,
    progress: clamp(finiteOr(value.progress, 0), 0, 100),
    downloadedBytes: nonNegative(value.downloadedBytes),
    totalBytes: nonNegative(value.totalBytes),
    error: typeof value.error === "string" ? cutChars(value.error, 500) : "",
    createdAt: finiteOr(value.createdAt, 0),
  };
  if (typeof value.episodeTitle === "string") item.episodeTitle = cutChars(value.episodeTitle, 300);
  return item;
}

// ---------------------------------------------------------------- state

let state: NativeListState = { supported: nativeDownloads.available, items: [], loading: false, error: "" };
const listeners = new Set<() => void>();
let epoch = 0;
let requests = 0;
let profile = downloadProfile();
const removed = new Set<string>();
let listing: Promise<void> | null = null;

function publish(patch: Partial<NativeListState>): void {
  state = { ...state, ...patch };
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const getNativeDownloadState = (): NativeListState => state;
export const getNativeDownloadItems = (): DownloadItem[] => state.items;
export const subscribeNativeDownloads = subscribe;

export function useNativeDownloads(): NativeListState {
  return useSyncExternalStore(subscribe, getNativeDownloadState, getNativeDownloadState);
}

function forget(id: string): void {
  if (removed.has(id)) return;
  if (removed.size >= REMOVED_LIMIT) removed.delete(removed.values().next().value as string);
  removed.add(id);
}

/** The current item is kept when it is ready and the new one is not, or when it got further in the same status. */
function merged(current: DownloadItem | undefined, next: DownloadItem): DownloadItem {
  if (!current) return next;
  if (current.status === "ready" && next.status !== "ready") return current;
  if (current.status === next.status && current.progress > next.progress) return current;
  return next;
}

async function runListing(): Promise<void> {
  const askedFor = profile;
  const atEpoch = epoch;
  const request = ++requests;
  if (!nativeDownloads.available) {
    publish({ supported: false, items: [], loading: false, error: "" });
    return;
  }
  publish({ loading: true, error: "" });
  const current = () => epoch === atEpoch && requests === request && profile === askedFor;
  try {
    const answer = await nativeDownloads.list(askedFor);
    if (!current()) return;
    if (!Array.isArray(answer)) throw new Error(listTexts.invalidList);
    const known = new Map(state.items.map((item) => [item.id, item]));
    const byId = new Map<string, DownloadItem>();
    for (const raw of answer.slice(0, LIST_LIMIT)) {
      const item = validateDownloadItem(raw);
      if (!item || removed.has(item.id)) continue;
      byId.set(item.id, merged(known.get(item.id), item));
    }
    const items = [...byId.values()].sort((a, b) => b.createdAt - a.createdAt);
    publish({ supported: true, items, loading: false });
  } catch (failure) {
    if (epoch !== atEpoch || requests !== request) return;
    publish({ loading: false, error: failure instanceof Error ? failure.message : listTexts.listFailed });
  }
}

/** Lists the current profile's downloads; never fails to its caller. */
export function refreshNativeDownloads(): Promise<void> {
  const run = runListing();
  const tracked = run.finally(() => {
    if (listing === tracked) listing = null;
  });
  listing = tracked;
  return tracked;
}

function onProgress(payload: unknown): void {
  if (!isRecord(payload) || payload.profile !== profile) return;
  const item = validateDownloadItem(payload.item);
  if (!item || removed.has(item.id)) return;
  publish({ items: [item, ...state.items.filter((other) => other.id !== item.id)] });
}

function onAccount(): void {
  const next = downloadProfile();
  if (next === profile) return;
  profile = next;
  epoch += 1;
  requests += 1;
  removed.clear();
  publish({ items: [], loading: false, error: "" });
  void refreshNativeDownloads();
}

/** Removes a listed download; a failure of `download_remove` goes to the caller. */
export async function removeNativeDownload(id: string): Promise<void> {
  if (!state.items.some((item) => item.id === id)) return;
  const askedFor = profile;
  const atEpoch = epoch;
  requests += 1;
  await nativeDownloads.remove(askedFor, id);
  if (epoch !== atEpoch) return;
  forget(id);
  if (profile !== askedFor) return;
  publish({ items: state.items.filter((item) => item.id !== id), error: "" });
}

/**
 * Only the loopback media server's own address is accepted: http, exactly
 * 127.0.0.1, a port written out, no user information, query or fragment (the
 * parser reports an empty search for a bare "?", so the text itself is checked).
 */
export function isOfflinePlayerAddress(text: string): boolean {
  const url = new URL(text);
  if (url.protocol !== "http:" || url.hostname !== "127.0.0.1" || url.port === "") return false;
  if (url.username !== "" || url.password !== "") return false;
  return !text.includes("?") && !text.includes("#");
}

export async function openOfflineDownload(id: string): Promise<{ url: string; title: string }> {
  if (!state.items.some((item) => item.id === id && item.status === "ready")) throw new Error(listTexts.notReady);
  const askedFor = profile;
  const atEpoch = epoch;
  const answer = (await nativeDownloads.open(askedFor, id)) as { url: string; title: string };
  if (epoch !== atEpoch || profile !== askedFor) throw new Error(listTexts.accountChanged);
  const url = isRecord(answer) ? answer.url : undefined;
  if (typeof url !== "string" || !isOfflinePlayerAddress(url)) throw new Error(listTexts.badAddress);
  return answer;
}

export async function resolveOfflinePlayback(
  title: { id?: unknown; media_type?: unknown },
  season: number,
  episode: number,
  audio: "auto" | "de" | "en",
): Promise<PlaybackResult | null> {
  if (!state.supported) return null;
  // A listing under way may hold an older list: list anew and wait for that one.
  if (listing) await refreshNativeDownloads();
  const kind = mediaTypeOf(title);
  const candidates = state.items.filter(
    (item) =>
      item.status === "ready" &&
      item.anime.id === title.id &&
      mediaTypeOf(item.anime) === kind &&
      item.season === season &&
      item.episode === episode,
  );
  const chosen =
    audio === "auto"
      ? (candidates.find((item) => item.audio === "de") ?? candidates.find((item) => item.audio === "en"))
      : candidates.find((item) => item.audio === audio);
  if (!chosen) return null;
  return {
    status: "available",
    audio: chosen.audio,
    season,
    episode,
    streams: [
      {
        provider: "offline",
        hoster: "Download",
        player_url: `tovel-offline:${chosen.id}`,
        language: `${chosen.audio}-dub` as EpisodeLanguage,
        embed_verified: true,
      },
    ],
    errors: [],
    message: "Auf diesem Gerät gespeichert.",
    playback_verified: true,
  };
}


/** The title of a download with the seasons and episodes of its ready copies. */
export function offlineTitleDetails(entry: { anime?: AnimeRecord }): AnimeRecord {
  const anime = (isRecord(entry.anime) ? entry.anime : {}) as AnimeRecord;
  const kind = mediaTypeOf(anime);
  const seasons = new Map<number, Map<number, EpisodeRecord>>();
  for (const item of state.items) {
    if (item.status !== "ready" || item.anime.id !== anime.id || mediaTypeOf(item.anime) !== kind) continue;
    const episodes = seasons.get(item.season) ?? new Map<number, EpisodeRecord>();
    seasons.set(item.season, episodes);
    const known = episodes.get(item.episode);
    const language: EpisodeLanguage = `${item.audio}-dub`;
    const languages = known ? known.languages : [];
    if (!languages.includes(language)) languages.push(language);
    episodes.set(item.episode, {
      number: item.episode,
      title: item.episodeTitle ?? `Folge ${item.episode}`,
      languages,
      url: "",
    });
  }
  return {
    ...anime,
    seasons: [...seasons.entries()]
      .sort(([a], [b]) => a - b)
      .map(([number, episodes]) => ({ number, episodes: [...episodes.values()].sort((a, b) => a.number - b.number) })),
  };
}

let started = false;

/** Starts following the native side: progress events, account changes and a first listing. */
export function startNativeDownloads(): void {
  if (started) return;
  started = true;
  profile = downloadProfile();
  subscribeAccount(onAccount);
  nativeDownloads.subscribe(onProgress).catch(() => undefined);
  if (nativeDownloads.available) void refreshNativeDownloads();
}
