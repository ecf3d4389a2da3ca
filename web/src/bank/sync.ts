// Synchronisation of the current profile's bank with the account server's
// /api/sync: one pass at a time, on the bank store's own state.
import {
  credentialsFingerprint,
  dispatchNotice,
  isLoading,
  notices,
  setOnline,
  state,
  touchBank,
} from "./bankCore";
import { applyBankEvent, isPlainObject, mergeSettings, sameSlot } from "./bankRules";
import {
  getCredentials,
  getServerUrl,
  HttpError,
  libraryEntryOf,
  normalizeArtwork,
  normalizeRejected,
  serverFetch,
} from "./bankServices";
import type { BankEvent, LibraryEntry, ProfileBank, ProgressEntry } from "./bankTypes";

export const SYNC_BATCH_LIMIT = 500;
export const SYNC_DELAY_MS = 1_500;
export const SYNC_INTERVAL_MS = 15_000;

interface Credentials {
  serverUrl: string;
  token: string;
}

interface SyncAnswer {
  acknowledged: string[];
  revision: unknown;
  library: Record<string, unknown>[];
  progress: Record<string, Record<string, unknown>>;
  preferences: Record<string, unknown>;
}

interface Pass {
  generation: number;
  key: string;
  fingerprint: string;
  credentials: Credentials;
  deviceId: string;
  startRevision: number;
}

/** The identity changed under a pass: it ends without touching the bank. */
class Superseded extends Error {}

class MalformedAnswer extends Error {}

let passCounter = 0;
let runningPass = 0;

function isCurrent(pass: Pass): boolean {
  return (
    state.generation === pass.generation && state.profileKey === pass.key && credentialsFingerprint() === pass.fingerprint
  );
}

function safeRevision(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

function serverRevisionOf(bank: ProfileBank): number {
  return typeof bank.server_revision === "number" ? bank.server_revision : 0;
}

/**
 * Only an answer of the documented shape is applied: storing, say, a library
 * that is not an array would make the local bank invalid, and the next start
 * would replace it with an empty one.
 */
function parseSyncAnswer(raw: unknown): SyncAnswer {
  if (!isPlainObject(raw)) throw new MalformedAnswer();
  const { acknowledged, library, progress, settings } = raw;
  if (!Array.isArray(acknowledged) || !acknowledged.every((id) => typeof id === "string")) throw new MalformedAnswer();
  if (!Array.isArray(library) || !library.every(isPlainObject)) throw new MalformedAnswer();
  if (!isPlainObject(progress) || !Object.values(progress).every(isPlainObject)) throw new MalformedAnswer();
  if (!isPlainObject(settings)) throw new MalformedAnswer();
  const preferences = settings.preferences;
  if (preferences !== undefined && !isPlainObject(preferences)) throw new MalformedAnswer();
  return {
    acknowledged: acknowledged as string[],
    revision: raw.revision,
    library: library as Record<string, unknown>[],
    progress: progress as Record<string, Record<string, unknown>>,
    preferences: preferences ?? {},
  };
}

function isRefusal(error: unknown): boolean {
  return error instanceof HttpError && (error.status === 413 || error.status === 422);
}

/** Sends one batch; a refused one is halved until the refused events stand alone. */
async function send(pass: Pass, events: BankEvent[], acknowledged: Set<string>, refused: BankEvent[]): Promise<SyncAnswer> {
  if (!isCurrent(pass)) throw new Superseded();
  let raw: unknown;
  try {
    raw = await serverFetch(
      "/api/sync",
      { method: "POST", body: JSON.stringify({ device_id: pass.deviceId, events }) },
      pass.credentials,
    );
  } catch (error) {
    if (!isCurrent(pass)) throw new Superseded();
    if (!isRefusal(error) || events.length === 0) throw error;
    if (events.length === 1) {
      refused.push(events[0]);
      return send(pass, [], acknowledged, refused);
    }
    const half = Math.ceil(events.length / 2);
    await send(pass, events.slice(0, half), acknowledged, refused);
    return send(pass, events.slice(half), acknowledged, refused);
  }
  if (!isCurrent(pass)) throw new Superseded();
  const answer = parseSyncAnswer(raw);
  for (const id of answer.acknowledged) acknowledged.add(id);
  return answer;
}

/**
 * Moves refused events from `events` to `quarantined` once: an id already
 * there is not added again, so `pending` never counts it twice.
 */
function quarantine(bank: ProfileBank, refused: BankEvent[]): { bank: ProfileBank; moved: number } {
  const refusedIds = new Set(refused.map((event) => event.id));
  const moving = bank.events.filter((event) => refusedIds.has(event.id));
  if (moving.length === 0) return { bank, moved: 0 };
  const quarantined = [...(bank.quarantined ?? [])];
  const held = new Set(quarantined.map((event) => event.id));
  for (const event of moving) {
    if (!held.has(event.id)) quarantined.push(event);
    held.add(event.id);
  }
  return {
    bank: { ...bank, events: bank.events.filter((event) => !refusedIds.has(event.id)), quarantined },
    moved: moving.length,
  };
}

/** Pending events replace the rebuilt one of their kind and key in place; new keys follow. */
export function mergeResetEvents(built: BankEvent[], pending: BankEvent[]): BankEvent[] {
  const merged = [...built];
  for (const event of pending) {
    const at = built.findIndex((other) => sameSlot(other, event));
    if (at >= 0) merged[at] = event;
    else merged.push(event);
  }
  return merged;
}

function resetEvents(bank: ProfileBank): BankEvent[] {
  const now = Date.now();
  const library: BankEvent[] = bank.library.map((entry) => ({
    id: crypto.randomUUID(),
    kind: "library",
    key: entry.id,
    created_at: now,
    data: libraryEntryOf(entry),
  }));
  const progress: BankEvent[] = Object.entries(bank.progress).map(([key, entry]) => ({
    id: crypto.randomUUID(),
    kind: "progress",
    key,
    created_at: now,
    data: entry,
  }));
  return [...library, ...progress];
}

function hasLocalData(bank: ProfileBank): boolean {
  return bank.library.length > 0 || Object.keys(bank.progress).length > 0;
}

async function runPass(pass: Pass): Promise<void> {
  const batch = state.bank.events.slice(0, SYNC_BATCH_LIMIT);
  const acknowledged = new Set<string>();
  const refused: BankEvent[] = [];
  const answer = await send(pass, batch, acknowledged, refused);
  if (!isCurrent(pass)) throw new Superseded();

  // From here on the bank is the one of now: changes made during the request
  // are in neither the batch nor the answer and stay in `events`.
  const revision = safeRevision(answer.revision);
  const held = serverRevisionOf(state.bank);
  if (held > revision && held > pass.startRevision) {
    scheduleSync();
    return;
  }

  const { bank, moved } = quarantine(state.bank, refused);
  state.bank = bank;
  if (moved > 0) dispatchNotice(notices.quarantined);

  const emptyAnswer = answer.library.length === 0 && Object.keys(answer.progress).length === 0;
  const stored = bank.server_revision;
  const revisionWentBack = typeof stored === "number" && Number.isSafeInteger(stored) && revision < stored;
  if (hasLocalData(bank) && (revisionWentBack || (revision === 0 && emptyAnswer))) {
    if (bank.server_reset_pending === true) {
      if (moved > 0) touchBank();
      setOnline(false);
      return;
    }
    state.bank = {
      ...bank,
      events: mergeResetEvents(resetEvents(bank), bank.events),
      server_revision: 0,
      server_reset_pending: true,
    };
    state.online = false;
    touchBank();
    dispatchNotice(notices.serverReset);
    scheduleSync();
    return;
  }

  const settled = new Set([...acknowledged, ...refused.map((event) => event.id)]);
  const remaining = bank.events.filter((event) => !settled.has(event.id));
  const preferences = answer.preferences;
  let next: ProfileBank = {
    ...bank,
    server_revision: revision,
    server_reset_pending: false,
    library: answer.library.map((entry) => normalizeArtwork(entry) as unknown as LibraryEntry),
    progress: answer.progress as unknown as Record<string, ProgressEntry>,
    settings: {
      ...mergeSettings(bank.settings, preferences),
      serverUrl: getServerUrl(),
      token: "",
      surpriseRejected: normalizeRejected(
        Array.isArray(preferences.surpriseRejected) ? preferences.surpriseRejected : bank.settings.surpriseRejected,
      ),
    },
    events: remaining,
  };
  for (const event of [...(next.quarantined ?? []), ...remaining]) next = applyBankEvent(next, event);
  state.bank = next;
  state.online = true;
  touchBank();
  if (remaining.length > 0) scheduleSync();
}

/** Arms one timer for a pass in 1.5 s; an armed timer stays as it is. */
export function scheduleSync(): void {
  if (state.sync.timer !== null) return;
  state.sync.timer = setTimeout(() => {
    state.sync.timer = null;
    void syncNow();
  }, SYNC_DELAY_MS);
}

/** One pass with the account server, or the running one; never rejects. */
export function syncNow(): Promise<void> {
  if (state.sync.running) return state.sync.running;
  if (!state.started || isLoading()) return Promise.resolve();
  const credentials = getCredentials();
  if (!credentials) {
    setOnline(false);
    return Promise.resolve();
  }
  const pass: Pass = {
    generation: state.generation,
    key: state.profileKey,
    fingerprint: credentialsFingerprint(),
    credentials,
    deviceId: state.bank.device_id,
    startRevision: serverRevisionOf(state.bank),
  };
  const id = ++passCounter;
  runningPass = id;
  const promise = (async () => {
    try {
      await runPass(pass);
    } catch (error) {
      if (!(error instanceof Superseded) && isCurrent(pass)) setOnline(false);
    } finally {
      if (runningPass === id) {
        runningPass = 0;
        state.sync.running = null;
      }
      if (!isCurrent(pass)) scheduleSync();
    }
  })();
  if (runningPass === id) state.sync.running = promise;
  return promise;
}

/** An identity change forgets the running pass; it finds itself superseded. */
export function forgetRunningPass(): void {
  runningPass = 0;
  state.sync.running = null;
}

/** The 15 s interval and the online and focus listeners, once for the page's life. */
export function installSyncTriggers(win: Window = window): void {
  if (state.sync.triggersInstalled) return;
  state.sync.triggersInstalled = true;
  const run = () => void syncNow();
  setInterval(run, SYNC_INTERVAL_MS);
  win.addEventListener("online", run);
  win.addEventListener("focus", run);
}
