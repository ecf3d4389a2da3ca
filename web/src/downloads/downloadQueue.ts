// The download queue: the user's orders for the current download profile and
// the worker that runs them one at a time (relay session → transfer lease →
// `download_start` → following the download until it is ready). Pending
// orders are stored per profile and wait for the user's confirmation after a
// restart.
import { useSyncExternalStore } from "react";
import { getCredentials, subscribeAccount } from "../account/accountStore";
import { nativeDownloads } from "../host/native";
import { createRelaySession, type RelaySession } from "../playback/relay";
import type { AnimeRecord } from "../titles/records";
import { clamp, cutChars, DOWNLOAD_ID, downloadProfile, finiteOr, isRecord, mediaTypeOf, type DownloadEpisode } from "./downloadProfile";
import { removeNativeDownload } from "./nativeList";
import { startRequest } from "./startRequest";
import {
  ORDERS_KEY_PREFIX,
  sanitizeDownloadOrder,
  STORED_ORDER_LIMIT,
  STORED_TEXT_LIMIT,
  type StoredOrder,
} from "./storedOrders";

export type OrderStatus = "queued" | "resolving" | "downloading" | "ready" | "error" | "cancelled";

export interface DownloadOrder extends DownloadEpisode {
  id: string;
  status: OrderStatus;
  progress: number;
  error: string;
  needsResume?: boolean;
  downloadId?: string;
}

export interface QueueState {
  supported: boolean;
  items: DownloadOrder[];
  error: string;
}

export interface EnqueueRequest {
  anime: AnimeRecord;
  season: number;
  episodes: Array<{ number: number; title?: string }>;
  audio: "de" | "en";
}

export const queueTexts = {
  unsupported: "Downloads sind nur in der installierten App verfügbar.",
  unsupportedHere: "Downloads sind in der installierten App verfügbar.",
  signIn: "Für Downloads bitte anmelden.",
  invalid: "Downloadanfrage ungültig.",
  tooLarge: "Downloadanfrage zu groß.",
  filmNumbering: "Filme verwenden Staffel 0, Folge 1.",
  accountChanged: "Konto wurde gewechselt.",
  queueFull: "Maximal 1000 Warteschlangeneinträge.",
  invalidList: "Downloadliste ungültig.",
  restoreFailed: "Downloadliste konnte nicht geladen werden.",
  runFailed:
    "Download konnte nicht abgeschlossen werden. Quelle, Sprache und freien Speicher prüfen; erneut versuchen.",
  interrupted: "Download unterbrochen oder fehlgeschlagen. Erneut versuchen.",
  notStored:
    "Ausstehende Downloadaufträge konnten nicht auf diesem Gerät gespeichert werden. Tovel bis zum Abschluss geöffnet lassen.",
} as const;

const QUEUE_LIMIT = 1000;
const LISTING_LIMIT = 1000;
const REQUEST_TEXT_LIMIT = 64_000;
const PAUSE_MS = 1000;
export const LEASE_LIMIT_MS = 10_000;
export const LEASE_HORIZON_MS = 21_601_000;
const ACTIVE: readonly OrderStatus[] = ["queued", "resolving", "downloading"];
const NATIVE_STATUSES: readonly string[] = ["downloading", "ready", "error"];

export const isActiveStatus = (status: string): boolean => (ACTIVE as readonly string[]).includes(status);
const isFinished = (status: OrderStatus) => status === "ready" || status === "error" || status === "cancelled";
const failedOrCancelled = (status: OrderStatus) => status === "error" || status === "cancelled";

/** Two entries with equal keys are the same download. */
export function downloadOrderKey(order: {
  anime: { id?: unknown; media_type?: unknown };
  season: number;
  episode: number;
  audio: string;
}): string {
  return JSON.stringify([mediaTypeOf(order.anime), order.anime.id, order.season, order.episode, order.audio]);
}

const inRange = (value: unknown, low: number, high: number): value is number =>
  Number.isInteger(value) && (value as number) >= low && (value as number) <= high;

/** A native download seen as an order; its own failure text is not carried over. */
export function orderFromNativeItem(item: unknown): DownloadOrder | null {
  if (!isRecord(item)) return null;
  const { id, anime, season, episode, audio, status } = item;
  if (typeof id !== "string" || !DOWNLOAD_ID.test(id)) return null;
  if (!isRecord(anime) || typeof anime.id !== "string" || typeof anime.title !== "string") return null;
  if (!inRange(season, 0, 999) || !inRange(episode, 1, 99999)) return null;
  if (audio !== "de" && audio !== "en") return null;
  if (typeof status !== "string" || !NATIVE_STATUSES.includes(status)) return null;
  const order: DownloadOrder = {
    id: `native-${id}`,
    downloadId: id,
    anime: anime as unknown as AnimeRecord,
    season,
    episode,
    audio,
    status: status as OrderStatus,
    progress: clamp(finiteOr(item.progress, 0), 0, 100),
    error: status === "error" ? queueTexts.interrupted : "",
  };
  if (typeof item.episodeTitle === "string") order.episodeTitle = cutChars(item.episodeTitle, 300);
  return order;
}

// ---------------------------------------------------------------- state

interface OrderJob {
  abort: AbortController;
  done: Promise<void>;
  profile: string;
  epoch: number;
}

let state: QueueState = { supported: nativeDownloads.available, items: [], error: "" };
const listeners = new Set<() => void>();
const jobs = new Map<string, OrderJob>();
let queueEpoch = 0;
let profile = downloadProfile();
let token = "";
let workerBusy = false;
let lastWrite: { profile: string; text: string } | null = null;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const getDownloadQueue = (): QueueState => state;

export function useDownloadQueue(): QueueState {
  return useSyncExternalStore(subscribe, getDownloadQueue, getDownloadQueue);
}

function publish(patch: Partial<QueueState>): void {
  state = { ...state, ...patch };
  for (const listener of [...listeners]) listener();
}

/** A change of the queue that is stored. */
function commit(patch: Partial<QueueState>): void {
  publish(patch);
  saveDownloadOrders();
}

function updateOrder(id: string, patch: Partial<DownloadOrder>): void {
  if (!state.items.some((order) => order.id === id)) return;
  commit({ items: state.items.map((order) => (order.id === id ? { ...order, ...patch } : order)) });
}

const findOrder = (id: string) => state.items.find((order) => order.id === id);

// ---------------------------------------------------------------- storage

const storageKey = (forProfile: string) => ORDERS_KEY_PREFIX + forProfile;

/** Writes only when the profile or the text changed; a failed write is not remembered, so the next change retries. */
export function saveDownloadOrders(): void {
  const stored = state.items
    .filter((order) => order.status !== "ready" && order.status !== "cancelled")
    .map(sanitizeDownloadOrder)
    .filter((order): order is StoredOrder => order !== null);
  const text = JSON.stringify(stored);
  if (text.length > STORED_TEXT_LIMIT) {
    if (state.error !== queueTexts.notStored) publish({ error: queueTexts.notStored });
    return;
  }
  if (lastWrite && lastWrite.profile === profile && lastWrite.text === text) return;
  try {
    localStorage.setItem(storageKey(profile), text);
    lastWrite = { profile, text };
  } catch {
    if (state.error !== queueTexts.notStored) publish({ error: queueTexts.notStored });
  }
}

function readStored(forProfile: string): string | null {
  try {
    return localStorage.getItem(storageKey(forProfile));
  } catch {
    return null;
  }
}

export function loadStoredOrders(forProfile: string): DownloadOrder[] {
  const text = readStored(forProfile);
  if (text === null || text.length > STORED_TEXT_LIMIT) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed) || parsed.length > STORED_ORDER_LIMIT) return [];
  const seen = new Set<string>();
  const orders: DownloadOrder[] = [];
  for (const element of parsed) {
    const stored = sanitizeDownloadOrder(element);
    if (!stored) continue;
    const key = downloadOrderKey(stored);
    if (seen.has(key)) continue;
    seen.add(key);
    orders.push({
      id: crypto.randomUUID(),
      anime: stored.anime as AnimeRecord,
      season: stored.season,
      episode: stored.episode,
      ...(stored.episodeTitle !== undefined ? { episodeTitle: stored.episodeTitle } : {}),
      audio: stored.audio,
      status: "queued",
      progress: 0,
      error: "",
      needsResume: true,
    });
  }
  return orders;
}

// ---------------------------------------------------------------- native list

export async function listNativeAsOrders(forProfile: string): Promise<DownloadOrder[]> {
  const answer = await nativeDownloads.list(forProfile);
  if (!Array.isArray(answer) || answer.length > LISTING_LIMIT) throw new Error(queueTexts.invalidList);
  return answer.map(orderFromNativeItem).filter((order): order is DownloadOrder => order !== null);
}

// ---------------------------------------------------------------- enqueueing

function validRequest(request: unknown): request is EnqueueRequest {
  if (!isRecord(request) || !isRecord(request.anime)) return false;
  const { id, title } = request.anime;
  if (typeof id !== "string" || id === "" || id.length > 200) return false;
  if (typeof title !== "string" || title === "" || title.length > 500) return false;
  if (!Number.isSafeInteger(request.season) || !inRange(request.season, 0, 999)) return false;
  if (request.audio !== "de" && request.audio !== "en") return false;
  const { episodes } = request;
  if (!Array.isArray(episodes) || episodes.length < 1 || episodes.length > 500) return false;
  return episodes.every(
    (episode) =>
      isRecord(episode) &&
      Number.isSafeInteger(episode.number) &&
      inRange(episode.number, 1, 99999) &&
      (episode.title === undefined || (typeof episode.title === "string" && episode.title.length <= 300)),
  );
}

export async function enqueueDownloads(request: EnqueueRequest): Promise<void> {
  if (!state.supported) throw new Error(queueTexts.unsupported);
  if (!getCredentials()) throw new Error(queueTexts.signIn);
  if (!validRequest(request)) throw new Error(queueTexts.invalid);
  let text: string;
  try {
    text = JSON.stringify(request);
  } catch {
    throw new Error(queueTexts.invalid);
  }
  if (text.length > REQUEST_TEXT_LIMIT) throw new Error(queueTexts.tooLarge);
  if (request.season === 0 && (request.episodes.length !== 1 || request.episodes[0].number !== 1)) {
    throw new Error(queueTexts.filmNumbering);
  }
  const askedFor = profile;
  const atEpoch = queueEpoch;
  const native = await listNativeAsOrders(askedFor);
  if (queueEpoch !== atEpoch || profile !== askedFor) throw new Error(queueTexts.accountChanged);

  const items = [...state.items];
  for (const episode of request.episodes) {
    const order: DownloadOrder = {
      id: crypto.randomUUID(),
      anime: structuredClone(request.anime),
      season: request.season,
      episode: episode.number,
      ...(episode.title !== undefined ? { episodeTitle: episode.title } : {}),
      audio: request.audio,
      status: "queued",
      progress: 0,
      error: "",
    };
    const key = downloadOrderKey(order);
    if (items.some((entry) => downloadOrderKey(entry) === key && !failedOrCancelled(entry.status))) continue;
    const running = native.find((entry) => downloadOrderKey(entry) === key && entry.status !== "error");
    if (running) {
      if (!items.some((entry) => entry.downloadId === running.downloadId)) items.push(running);
    } else {
      items.push(order);
    }
  }
  if (items.length > QUEUE_LIMIT) throw new Error(queueTexts.queueFull);
  commit({ items, error: "" });
  pumpDownloadQueue();
}

export function enqueueEpisodeDownload(request: DownloadEpisode): Promise<void> {
  if (!state.supported) return Promise.reject(new Error(queueTexts.unsupportedHere));
  const episode = request.episodeTitle === undefined ? { number: request.episode } : { number: request.episode, title: request.episodeTitle };
  return enqueueDownloads({ anime: request.anime, season: request.season, episodes: [episode], audio: request.audio });
}

// ---------------------------------------------------------------- worker

class RunStopped extends Error {}

export function pumpDownloadQueue(): void {
  if (workerBusy || jobs.size > 0 || !state.supported) return;
  const next = state.items.find((order) => order.status === "queued" && order.needsResume !== true);
  if (!next) return;
  workerBusy = true;
  const job: OrderJob = { abort: new AbortController(), done: Promise.resolve(), profile: downloadProfile(), epoch: queueEpoch };
  jobs.set(next.id, job);
  job.done = runDownloadOrder(next, job).finally(() => {
    jobs.delete(next.id);
    workerBusy = false;
    pumpDownloadQueue();
  });
}

function checkJob(job: OrderJob): void {
  if (job.abort.signal.aborted || queueEpoch !== job.epoch || downloadProfile() !== job.profile) {
    throw new RunStopped();
  }
}

/** Waits a second; an abort of the job ends the wait at once. */
function pause(job: OrderJob): Promise<void> {
  return new Promise((resolve, reject) => {
    const signal = job.abort.signal;
    if (signal.aborted) return reject(new RunStopped());
    const onAbort = () => {
      clearTimeout(timer);
      reject(new RunStopped());
    };
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve();
    }, PAUSE_MS);
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

/** Asks the account server for the transfer lease of a relay session; 10 s at most. */
export async function requestDownloadLease(
  serverUrl: string,
  bearer: string,
  sessionId: string,
  signal: AbortSignal,
): Promise<number> {
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  const timer = setTimeout(() => controller.abort(), LEASE_LIMIT_MS);
  signal.addEventListener("abort", onAbort, { once: true });
  if (signal.aborted) controller.abort();
  try {
    const response = await fetch(`${serverUrl}/api/web-playback/${sessionId}/download-lease`, {
      method: "POST",
      headers: { Authorization: `Bearer ${bearer}` },
      cache: "no-store",
      signal: controller.signal,
    });
    if (response.status < 200 || response.status > 299) throw new Error("lease refused");
    const answer = (await response.json()) as unknown;
    const expiresAt = isRecord(answer) ? answer.expires_at : undefined;
    const now = Date.now();
    if (typeof expiresAt !== "number" || !Number.isFinite(expiresAt) || expiresAt <= now || expiresAt > now + LEASE_HORIZON_MS) {
      throw new Error("lease invalid");
    }
    return expiresAt;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", onAbort);
  }
}

async function runDownloadOrder(order: DownloadOrder, job: OrderJob): Promise<void> {
  const key = downloadOrderKey(order);
  let session: RelaySession | null = null;
  let downloadId: string | undefined;
  let succeeded = false;
  try {
    checkJob(job);
    for (;;) {
      const native = await listNativeAsOrders(job.profile);
      checkJob(job);
      const ready = native.find((entry) => entry.status === "ready" && downloadOrderKey(entry) === key);
      if (ready) {
        updateOrder(order.id, { status: "ready", progress: 100, downloadId: ready.downloadId });
        succeeded = true;
        return;
      }
      if (native.filter((entry) => entry.status === "downloading").length < 2) break;
      await pause(job);
    }
    updateOrder(order.id, { status: "resolving", error: "" });
    const relay = await createRelaySession(
      { anime: order.anime as unknown as Record<string, unknown>, season: order.season, episode: order.episode, audio: order.audio },
      job.abort.signal,
    );
    session = relay.session;
    checkJob(job);
    if (relay.status !== "available" || relay.audio !== order.audio || !session) throw new Error("no relay");
    const credentials = getCredentials();
    if (!credentials) throw new Error("signed out");
    await requestDownloadLease(credentials.serverUrl, credentials.token, session.id, job.abort.signal);
    checkJob(job);
    const answer = await nativeDownloads.start(
      startRequest({
        profile: job.profile,
        anime: order.anime as unknown as Record<string, unknown>,
        season: order.season,
        episode: order.episode,
        episodeTitle: order.episodeTitle,
        audio: order.audio,
        source: { url: session.media_url, kind: session.kind },
      }),
    );
    if (isRecord(answer) && typeof answer.id === "string" && DOWNLOAD_ID.test(answer.id)) downloadId = answer.id;
    const started = orderFromNativeItem(answer);
    checkJob(job);
    if (!started || !downloadId || downloadOrderKey(started) !== key) throw new Error("start refused");
    updateOrder(order.id, { status: started.status, progress: started.progress, downloadId });
    let failedListings = 0;
    for (;;) {
      checkJob(job);
      let native: DownloadOrder[];
      try {
        native = await listNativeAsOrders(job.profile);
      } catch (failure) {
        checkJob(job);
        failedListings += 1;
        if (failedListings >= 3) throw failure;
        await pause(job);
        continue;
      }
      failedListings = 0;
      checkJob(job);
      const entry = native.find((candidate) => candidate.downloadId === downloadId);
      if (!entry || entry.status === "error") throw new Error("download failed");
      updateOrder(order.id, { status: entry.status, progress: entry.progress, error: "" });
      if (entry.status === "ready") {
        succeeded = true;
        return;
      }
      await pause(job);
    }
  } catch {
    // The reason is not shown; the order carries the one long text. Its native
    // download is removed below, so a late progress event of it must not
    // replace that text: the order lets go of the download id.
    if (queueEpoch === job.epoch && !job.abort.signal.aborted) {
      updateOrder(order.id, { status: "error", error: queueTexts.runFailed, downloadId: undefined });
    }
  } finally {
    if (downloadId && !succeeded) await nativeDownloads.remove(job.profile, downloadId).catch(() => undefined);
    if (session) await session.close().catch(() => undefined);
  }
}

// ---------------------------------------------------------------- user actions

export async function cancelDownloadOrder(id: string): Promise<void> {
  const order = findOrder(id);
  if (!order || isFinished(order.status)) return;
  const askedFor = profile;
  const atEpoch = queueEpoch;
  const job = jobs.get(id);
  job?.abort.abort();
  updateOrder(id, { status: "cancelled", error: "", needsResume: false });
  if (job) await job.done;
  else if (order.downloadId) await nativeDownloads.remove(askedFor, order.downloadId);
  if (queueEpoch === atEpoch) pumpDownloadQueue();
}

export async function retryDownloadOrder(id: string): Promise<void> {
  const first = findOrder(id);
  if (!first || !failedOrCancelled(first.status)) return;
  const atEpoch = queueEpoch;
  const job = jobs.get(id);
  if (job) await job.done;
  if (queueEpoch !== atEpoch) return;
  if (!getCredentials()) throw new Error(queueTexts.signIn);
  const order = findOrder(id);
  if (!order || !failedOrCancelled(order.status)) return;
  const key = downloadOrderKey(order);
  if (state.items.some((other) => other.id !== id && downloadOrderKey(other) === key && !failedOrCancelled(other.status))) return;
  if (order.status === "error" && order.downloadId) {
    await nativeDownloads.remove(profile, order.downloadId).catch(() => undefined);
  }
  if (queueEpoch !== atEpoch) return;
  updateOrder(id, { status: "queued", progress: 0, error: "", downloadId: undefined, needsResume: false });
  pumpDownloadQueue();
}

export async function resumePendingOrders(kind?: "anime" | "series" | "film"): Promise<void> {
  if (!getCredentials()) throw new Error(queueTexts.signIn);
  const atEpoch = queueEpoch;
  const askedFor = profile;
  const native = await listNativeAsOrders(askedFor);
  if (queueEpoch !== atEpoch || profile !== askedFor) return;
  const readyByKey = new Map(native.filter((entry) => entry.status === "ready").map((entry) => [downloadOrderKey(entry), entry]));
  const items = state.items.map((order) => {
    if (order.needsResume !== true || (kind !== undefined && mediaTypeOf(order.anime) !== kind)) return order;
    return readyByKey.get(downloadOrderKey(order)) ?? { ...order, status: "queued" as const, needsResume: false };
  });
  commit({ items });
  pumpDownloadQueue();
}

/**
 * After the page removed a download, finished entries of it go too: a removed
 * ready episode must not stay "downloaded", and a removed failed one must not
 * come back as a pending order.
 */
export function forgetRemovedDownload(downloadId: string): void {
  const items = state.items.filter((order) => !(order.downloadId === downloadId && isFinished(order.status)));
  if (items.length !== state.items.length) commit({ items });
}

/** Removes a download file through the list store and drops the queue's finished entries of it. */
export async function removeDownloadFile(downloadId: string): Promise<void> {
  await removeNativeDownload(downloadId);
  forgetRemovedDownload(downloadId);
}

// ---------------------------------------------------------------- restore and account changes

export async function restoreDownloadOrders(): Promise<void> {
  if (!state.supported) return;
  const atEpoch = queueEpoch;
  const askedFor = profile;
  let native: DownloadOrder[];
  try {
    native = await listNativeAsOrders(askedFor);
  } catch {
    if (queueEpoch === atEpoch) publish({ error: queueTexts.restoreFailed });
    return;
  }
  if (queueEpoch !== atEpoch || profile !== askedFor) return;
  const nativeKeys = new Set(native.map(downloadOrderKey));
  const stored = loadStoredOrders(askedFor).filter((order) => !nativeKeys.has(downloadOrderKey(order)));
  const items = [...state.items];
  for (const entry of [...native, ...stored]) {
    const key = downloadOrderKey(entry);
    const known = items.some(
      (other) => (entry.downloadId !== undefined && other.downloadId === entry.downloadId) || downloadOrderKey(other) === key,
    );
    if (!known) items.push(entry);
  }
  commit({ items });
}

const currentToken = () => getCredentials()?.token ?? "";

function onAccountChange(): void {
  const nextProfile = downloadProfile();
  const nextToken = currentToken();
  if (nextProfile === profile && nextToken === token) return;
  saveDownloadOrders();
  const oldProfile = profile;
  profile = nextProfile;
  token = nextToken;
  const atEpoch = ++queueEpoch;
  const settling: Promise<unknown>[] = [];
  for (const order of state.items) {
    if (order.status === "downloading" && order.downloadId && !jobs.has(order.id)) {
      settling.push(nativeDownloads.remove(oldProfile, order.downloadId));
    }
  }
  for (const job of jobs.values()) {
    job.abort.abort();
    settling.push(job.done);
  }
  publish({ items: [], error: "" });
  void Promise.allSettled(settling).then(() => {
    if (queueEpoch === atEpoch) void restoreDownloadOrders();
  });
}

function onProgress(payload: unknown): void {
  if (!isRecord(payload) || payload.profile !== profile) return;
  const entry = orderFromNativeItem(payload.item);
  if (!entry) return;
  let changed = false;
  const items = state.items.map((order) => {
    if (order.downloadId !== entry.downloadId || order.status === "cancelled" || order.status === "ready") return order;
    changed = true;
    // A run that follows this download ends it with its own text; the failure's
    // event can come before the run's next listing sees that failure.
    const error = entry.status === "error" && jobs.has(order.id) ? queueTexts.runFailed : entry.error;
    return { ...order, status: entry.status, progress: entry.progress, error };
  });
  if (changed) commit({ items });
}

let started = false;

/** Starts the queue for the profile and token of this moment; restoring never starts the worker. */
export function startDownloadQueue(): void {
  if (started) return;
  started = true;
  state = { ...state, supported: nativeDownloads.available };
  profile = downloadProfile();
  token = currentToken();
  subscribeAccount(onAccountChange);
  nativeDownloads.subscribe(onProgress).catch(() => undefined);
  void restoreDownloadOrders();
}
