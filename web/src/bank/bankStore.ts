// The profile bank of the current profile: loaded when the interface starts
// and whenever the account identity changes, published to the screens, and
// changed only through events that synchronisation sends to the server.
import { useSyncExternalStore } from "react";
import { normalizeAccent, normalizeAppearance } from "../appearance/appearance";
import { normalizePerformanceMode } from "../performance/performanceMode";
import {
  BANK_KEY_PREFIX,
  currentIdentityKey,
  isLoading,
  journalKey,
  LEGACY_JOURNAL_FLAG,
  LEGACY_JOURNAL_KEY,
  loadBank,
  nativeBackupMissing,
  notices,
  persistBank,
  publishBank,
  publishLoading,
  readStoredBank,
  reportStorageError,
  state,
  touchBank,
  writeQueueIdle,
} from "./bankCore";
import { isNewerBank, isPlainObject, isValidBank, normalizeBank, revisionOf, settingsEventData, withEvent } from "./bankRules";
import {
  cacheGet,
  getAccountSnapshot,
  getProfileKey,
  getServerUrl,
  libraryEntryOf,
  nativeProfile,
  normalizeRejected,
  subscribeAccount,
} from "./bankServices";
import type { BankEvent, BankEventKind, BankSettings, BankSnapshot, ProfileBank, ProgressEntry, StoreSettings } from "./bankTypes";
import { forgetRunningPass, installSyncTriggers, scheduleSync, syncNow } from "./sync";

export { defaultBankSettings } from "./bankRules";
export type { BankEvent, BankSettings, BankSnapshot, LibraryEntry, ProfileBank, ProgressEntry, StoreSettings } from "./bankTypes";

export const flushTexts = {
  notReady: "Die Profilsicherung ist noch nicht bereit. Bitte erneut versuchen.",
  tooLong: "Die Profilsicherung dauert zu lange. Bitte erneut versuchen.",
  switched: "Das Profil wurde während der Sicherung gewechselt.",
  incomplete:
    "Die Profilsicherung konnte nicht abgeschlossen werden. Bitte vor dem Update Speicherplatz und Zugriffsrechte prüfen.",
  stillRunning: "Die Profilsicherung läuft noch. Bitte erneut versuchen.",
} as const;

const LOAD_WAIT_MS = 50;
const LOAD_WAITS = 100;
const ROUND_LIMIT_MS = 5_000;
const ROUNDS = 100;

export function subscribeBank(listener: () => void): () => void {
  state.listeners.add(listener);
  return () => {
    state.listeners.delete(listener);
  };
}

export function getBankSnapshot(): BankSnapshot {
  return state.snapshot;
}

export function useBank(): BankSnapshot {
  return useSyncExternalStore(subscribeBank, getBankSnapshot, getBankSnapshot);
}

/**
 * Without a native profile store another page of the same origin may have
 * stored a newer bank; on the desktop host this never applies.
 */
function adoptNewerLocalCopy(): boolean {
  if (nativeProfile.available || !state.started || isLoading()) return false;
  const stored = readStoredBank(state.profileKey);
  if (!stored || !isNewerBank(stored, state.bank)) return false;
  state.bank = normalizeBank(stored, state.profileKey, getServerUrl());
  return true;
}

function recordBankEvent(kind: BankEventKind, key: string, data: unknown): void {
  adoptNewerLocalCopy();
  const event = { id: crypto.randomUUID(), kind, key, created_at: Date.now(), data } as BankEvent;
  state.bank = withEvent(state.bank, event);
  touchBank();
  scheduleSync();
}

/** Changes asked for before the account store is ready wait for the store to start. */
const beforeStart: (() => void)[] = [];

function whenStarted(change: () => void): void {
  if (state.started) change();
  else beforeStart.push(change);
}

export function saveTitle(title: { id: string } & Record<string, unknown>): void {
  if (typeof title?.id !== "string") return;
  whenStarted(() => recordBankEvent("library", title.id, libraryEntryOf(title)));
}

export function removeTitle(id: string): void {
  if (typeof id !== "string") return;
  whenStarted(() => recordBankEvent("library", id, null));
}

/**
 * A position or duration that is not a finite number would be stored by JSON
 * as null, which the native rules refuse on every later write: such an entry
 * records nothing.
 */
export function saveProgress(entry: ProgressEntry): void {
  if (!entry || !Number.isFinite(entry.position) || !Number.isFinite(entry.duration)) return;
  const position = entry.duration > 0 ? Math.min(Math.max(entry.position, 0), entry.duration) : Math.max(entry.position, 0);
  const key = `${entry.anime_id}:${entry.season}:${entry.episode}`;
  whenStarted(() => recordBankEvent("progress", key, { ...entry, position, updated_at: Date.now() }));
}

export function clearProgress(animeId: string, season: number, episode: number): void {
  whenStarted(() => recordBankEvent("progress", `${animeId}:${season}:${episode}`, null));
}

function filled(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

/** Merges the known settings of the patch; raises `local_revision` by two. */
export function updateSettings(patch: BankSettings): void {
  whenStarted(() => {
    adoptNewerLocalCopy();
    const current = state.bank.settings;
    const next: StoreSettings = { ...current };
    if (filled(patch.performance)) {
      next.performance = normalizePerformanceMode(patch.performance, normalizePerformanceMode(current.performance));
    }
    if (filled(patch.appearance)) next.appearance = normalizeAppearance(patch.appearance, normalizeAppearance(current.appearance));
    if (filled(patch.accent)) next.accent = normalizeAccent(patch.accent, normalizeAccent(current.accent));
    for (const name of ["diagnostics", "autoplay", "skipIntro", "universalSearch"] as const) {
      if (typeof patch[name] === "boolean") next[name] = patch[name];
    }
    if (filled(patch.audio)) next.audio = patch.audio as StoreSettings["audio"];
    if (patch.surpriseRejected !== undefined) next.surpriseRejected = normalizeRejected(patch.surpriseRejected);
    next.serverUrl = getServerUrl();
    next.token = "";
    state.bank = { ...state.bank, settings: next };
    touchBank();
    recordBankEvent("settings", "preferences", settingsEventData(next));
  });
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** True when the promise settled within the limit. */
function settlesWithin(promise: Promise<unknown>, ms: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => resolve(false), ms);
  });
  const done = promise.then(
    () => true,
    () => true,
  );
  return Promise.race([done, limit]).finally(() => clearTimeout(timer));
}

/** Resolves once the current bank is stored in every copy the profile uses. */
export async function flushProfileBackup(): Promise<void> {
  const key = state.profileKey;
  for (let wait = 0; wait < LOAD_WAITS && (!state.started || isLoading(key)); wait++) await delay(LOAD_WAIT_MS);
  if (!state.started || state.profileKey !== key || isLoading(key)) throw new Error(flushTexts.notReady);
  persistBank();
  for (let round = 0; round < ROUNDS; round++) {
    if (!(await settlesWithin(state.queueDone, ROUND_LIMIT_MS))) throw new Error(flushTexts.tooLong);
    if (state.profileKey !== key) throw new Error(flushTexts.switched);
    if (writeQueueIdle()) {
      if (state.failedWrites.has(key) || nativeBackupMissing(key)) throw new Error(flushTexts.incomplete);
      return;
    }
  }
  throw new Error(flushTexts.stillRunning);
}

function legacyJournalTaken(): boolean {
  try {
    return localStorage.getItem(LEGACY_JOURNAL_FLAG) !== null;
  } catch {
    return false;
  }
}

function markLegacyJournalTaken(): void {
  try {
    localStorage.setItem(LEGACY_JOURNAL_FLAG, "1");
  } catch {
    // Read again at the next start; adopting it twice changes nothing.
  }
}

/** The journal and native copies beside the local one; the newest of all is kept. */
async function reconcileBank(key: string, generation: number): Promise<void> {
  const baseline = state.baselines.get(key) ?? { saved_at: 0, local_revision: 0 };
  const eventsBefore = new Set(state.bank.events.map((event) => event.id));
  const nativeAvailable = nativeProfile.available;
  const [journal, native] = await Promise.allSettled([
    Promise.resolve().then(() => cacheGet(journalKey(key))),
    nativeAvailable ? Promise.resolve().then(() => nativeProfile.read(key)) : Promise.resolve(null),
  ]);

  let newest: ProfileBank | undefined;
  if (journal.status === "fulfilled" && isValidBank(journal.value, key)) newest = journal.value;
  if (native.status === "fulfilled" && isValidBank(native.value, key) && (!newest || isNewerBank(native.value, newest))) {
    newest = native.value;
  }
  if (nativeAvailable) {
    if (native.status === "fulfilled" && (native.value === null || isValidBank(native.value, key))) {
      state.nativeConfirmed.add(key);
    } else {
      // A file the store could not read is never overwritten in this page life.
      state.nativeUnreadable.add(key);
      reportStorageError(key, notices.nativeUnreadable);
    }
  }

  let legacyJournal = false;
  if (!newest && key === "guest" && !legacyJournalTaken()) {
    const old = await Promise.resolve()
      .then(() => cacheGet(LEGACY_JOURNAL_KEY))
      .catch(() => undefined);
    if (isPlainObject(old) && typeof old.device_id === "string" && old.device_id !== "") {
      newest = normalizeBank({ ...old, profile_key: "guest" } as unknown as ProfileBank, "guest", getServerUrl());
      legacyJournal = true;
    }
  }

  if (state.profileKey !== key || state.generation !== generation) return;

  let bank = state.bank;
  if (newest && isNewerBank(newest, baseline)) {
    let adopted = normalizeBank(newest, key, getServerUrl());
    adopted = { ...adopted, local_revision: Math.max(revisionOf(adopted), revisionOf(bank)) };
    const replayed = state.replayed.get(key) ?? new Set<string>();
    for (const event of bank.events) {
      if (replayed.has(event.id) || !eventsBefore.has(event.id)) adopted = withEvent(adopted, event);
    }
    bank = adopted;
  }
  state.bank = bank;
  state.loading.delete(key);
  state.replayed.delete(key);
  touchBank();
  if (legacyJournal) markLegacyJournalTaken();
  void syncNow();
}

function onAccountChange(): void {
  const identity = currentIdentityKey();
  if (identity === state.identityKey) return;
  persistBank(state.profileKey, state.bank);
  state.generation += 1;
  forgetRunningPass();
  state.identityKey = identity;
  state.profileKey = getProfileKey();
  state.bank = loadBank(state.profileKey);
  publishLoading();
  void reconcileBank(state.profileKey, state.generation);
}

function onStorage(event: StorageEvent): void {
  if (event.key !== null && event.key !== BANK_KEY_PREFIX + state.profileKey) return;
  if (adoptNewerLocalCopy()) publishBank();
}

function startBankStore(): void {
  if (state.started) return;
  state.started = true;
  state.profileKey = getProfileKey();
  state.bank = loadBank(state.profileKey);
  state.generation = 0;
  state.identityKey = currentIdentityKey();
  publishLoading();
  subscribeAccount(onAccountChange);
  installSyncTriggers(window);
  window.addEventListener("storage", onStorage);
  void reconcileBank(state.profileKey, state.generation);
  for (const change of beforeStart.splice(0)) change();
}

/**
 * The store starts once the account store has read the stored sign-in with its
 * token: started earlier, the token's arrival would change the identity and
 * load every signed-in profile twice.
 */
function bootBankStore(): void {
  if (getAccountSnapshot().ready) {
    startBankStore();
    return;
  }
  let waiting = true;
  const stop = subscribeAccount(() => {
    if (!waiting || !getAccountSnapshot().ready) return;
    waiting = false;
    queueMicrotask(() => stop());
    startBankStore();
  });
}

bootBankStore();
