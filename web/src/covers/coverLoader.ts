// Covers the web view cannot show as they are (Metahub artwork, the plain-http
// provider pictures) come through the native cover fetch as data URLs, with
// the default account server's cover proxy as a second way. At most four loads
// run at once; results live in a bounded memory cache that survives restarts
// through the key-value cache.
import { useEffect, useState } from "react";
import { cacheGet, cachePut } from "../cache/kvCache";
import { DEFAULT_ACCOUNT_SERVER_URL } from "../config/outsideHosts";
import { fetchCover } from "../host/native";
import { declaresMoreThan, readCappedBytes } from "../http/cappedBody";
import { withTimeLimit } from "../http/timeLimit";
import { coverRequestFor, directCoverSource, isValidCoverDataUrl, type CoverRequest } from "./coverAddress";

export { coverRequestFor, type CoverRequest } from "./coverAddress";

export const coverTexts = {
  refused: "Cover-Adresse nicht freigegeben.",
  tooMany: "Zu viele Cover-Anfragen.",
  invalid: "Ungültiges Cover.",
  unavailable: "Cover nicht verfügbar.",
  tooLarge: "Cover zu groß.",
  incomplete: "Cover unvollständig.",
} as const;

const STORE_KEY = "native-cover-raster-v2";
const OLD_STORE_KEY = "native-cover-raster-v1";
const MEMORY_ENTRIES = 64;
const MEMORY_CHARACTERS = 12_000_000;
const MAX_PENDING = 64;
const MAX_RUNNING = 4;
const SAVE_DELAY_MS = 400;
const PROXY_LIMIT_MS = 15_000;
const PROXY_CAP = 2_000_000;
const PICTURE_TYPE = /^image\/(jpeg|png|webp)$/;

// --- Memory cache and its persisted copy ----------------------------------------

const memory = new Map<string, string>();
let memoryCharacters = 0;
let restored: Promise<void> | undefined;
let restoreDone = false;
let saveTimer: ReturnType<typeof setTimeout> | undefined;
let saving = false;
let changed = false;

function insert(address: string, dataUrl: string): void {
  const previous = memory.get(address);
  if (previous !== undefined) {
    memoryCharacters -= previous.length;
    memory.delete(address);
  }
  memory.set(address, dataUrl);
  memoryCharacters += dataUrl.length;
}

function evict(): void {
  while (memory.size > MEMORY_ENTRIES || memoryCharacters > MEMORY_CHARACTERS) {
    const [oldest, dataUrl] = memory.entries().next().value!;
    memory.delete(oldest);
    memoryCharacters -= dataUrl.length;
  }
}

function remember(address: string, dataUrl: string): void {
  insert(address, dataUrl);
  evict();
  scheduleSave();
}

function restoreOnce(): Promise<void> {
  restored ??= (async () => {
    let stored = await cacheGet(STORE_KEY);
    if (stored === undefined) stored = await cacheGet(OLD_STORE_KEY);
    if (!Array.isArray(stored)) return;
    for (const pair of stored.slice(-MEMORY_ENTRIES)) {
      if (!Array.isArray(pair)) continue;
      const [address, dataUrl] = pair as unknown[];
      if (coverRequestFor(address) && isValidCoverDataUrl(dataUrl)) insert(address as string, dataUrl);
    }
    evict();
  })()
    .catch(() => undefined)
    .finally(() => {
      restoreDone = true;
    });
  return restored;
}

function scheduleSave(): void {
  changed = true;
  if (saveTimer !== undefined) return;
  saveTimer = setTimeout(() => {
    saveTimer = undefined;
    void save();
  }, SAVE_DELAY_MS);
}

async function save(): Promise<void> {
  if (saving) return;
  saving = true;
  try {
    while (changed) {
      changed = false;
      await cachePut(STORE_KEY, [...memory.entries()]).catch(() => undefined);
    }
  } finally {
    saving = false;
  }
}

// --- Limiter -----------------------------------------------------------------

const waiting: Array<() => void> = [];
let running = 0;

function acquireSlot(): Promise<void> {
  if (running < MAX_RUNNING) {
    running++;
    return Promise.resolve();
  }
  return new Promise((resolve) => waiting.push(resolve));
}

// The slot goes straight to the next waiting load, so no newcomer can overtake it.
function releaseSlot(): void {
  const next = waiting.shift();
  if (next) next();
  else running--;
}

// --- Loading -------------------------------------------------------------------

const pending = new Map<string, Promise<string>>();

function bytesToDataUrl(type: string, bytes: Uint8Array): string {
  let binary = "";
  for (let offset = 0; offset < bytes.length; offset += 0x8000)
    binary += String.fromCharCode(...bytes.subarray(offset, offset + 0x8000));
  return `data:${type};base64,${btoa(binary)}`;
}

/** The picture through the default account server's cover proxy (never the signed-in server). */
export async function fetchCoverViaProxy(request: CoverRequest): Promise<string> {
  const address = `${DEFAULT_ACCOUNT_SERVER_URL}/covers/${request.provider}/${request.path}${request.query}`;
  let answered = false;
  return withTimeLimit(PROXY_LIMIT_MS, async (signal) => {
    const response = await fetch(address, { credentials: "omit", redirect: "error", signal });
    answered = true;
    const drop = () => void response.body?.cancel().catch(() => undefined);
    if (!response.ok || declaresMoreThan(response, PROXY_CAP)) {
      drop();
      throw new Error(coverTexts.unavailable);
    }
    const type = (response.headers.get("content-type") ?? "").split(";")[0].trim();
    if (!PICTURE_TYPE.test(type) || !response.body) {
      drop();
      throw new Error(coverTexts.invalid);
    }
    const bytes = await readCappedBytes(response, PROXY_CAP, {
      tooLarge: coverTexts.tooLarge,
      readFailed: coverTexts.incomplete,
      noBody: coverTexts.invalid,
    });
    const dataUrl = bytes.length > 0 ? bytesToDataUrl(type, bytes) : "";
    if (!isValidCoverDataUrl(dataUrl)) throw new Error(coverTexts.invalid);
    return dataUrl;
  }).catch((error: unknown) => {
    // No answer (or a redirect) is "not available"; the limit passing while the body streams in, "incomplete".
    const own = error instanceof Error && (Object.values(coverTexts) as string[]).includes(error.message);
    throw new Error(own ? (error as Error).message : answered ? coverTexts.incomplete : coverTexts.unavailable);
  });
}

async function loadUnderLimit(request: CoverRequest): Promise<string> {
  await acquireSlot();
  try {
    let dataUrl: string;
    try {
      const answer = (await fetchCover(request.url)) as { dataUrl?: unknown } | null;
      if (!isValidCoverDataUrl(answer?.dataUrl)) throw new Error(coverTexts.invalid);
      dataUrl = answer.dataUrl;
    } catch {
      dataUrl = await fetchCoverViaProxy(request);
    }
    remember(request.url, dataUrl);
    return dataUrl;
  } finally {
    releaseSlot();
  }
}

/** A source an image element can show for the address (loading it when needed). */
export async function loadCover(address: string): Promise<string> {
  const direct = directCoverSource(address);
  if (direct !== undefined) return direct;
  const request = coverRequestFor(address);
  if (!request) throw new Error(coverTexts.refused);
  await restoreOnce();
  const hit = memory.get(address);
  if (hit !== undefined) return hit;
  const shared = pending.get(address);
  if (shared) return shared;
  if (pending.size >= MAX_PENDING) throw new Error(coverTexts.tooMany);
  const load = loadUnderLimit(request).finally(() => pending.delete(address));
  pending.set(address, load);
  return load;
}

// --- Hook -----------------------------------------------------------------------

export interface CoverImageState {
  src: string;
  error: boolean;
  loading: boolean;
}

interface OwnedState extends CoverImageState {
  address: string;
}

/** The picture for a poster: shown at once when it can be, else loaded; late results of an old address are dropped. */
export function useCoverImage(address?: string | null): CoverImageState {
  const current = address ?? "";
  // A remembered cover is shown at once: a list that mounts its posters again does not flash.
  const direct = directCoverSource(current) ?? (restoreDone ? memory.get(current) : undefined);
  const needsLoad = direct === undefined && coverRequestFor(current) !== undefined;
  const [state, setState] = useState<OwnedState>({ address: "", src: "", error: false, loading: false });

  useEffect(() => {
    if (!needsLoad) return;
    let live = true;
    setState({ address: current, src: "", error: false, loading: true });
    loadCover(current).then(
      (src) => live && setState({ address: current, src, error: false, loading: false }),
      () => live && setState({ address: current, src: "", error: true, loading: false }),
    );
    return () => {
      live = false;
    };
  }, [current, needsLoad]);

  if (direct !== undefined) return { src: direct, error: false, loading: false };
  if (!needsLoad) return { src: "", error: current !== "", loading: false };
  if (state.address !== current) return { src: "", error: false, loading: true };
  return { src: state.src, error: state.error, loading: state.loading };
}
