// The one state of the bank store and of synchronisation, and the operations
// both use: loading a profile's bank from local storage, publishing snapshots,
// and keeping the three copies (local storage, journal, native file).
import {
  cachePut,
  canonicalBank,
  getAccountSnapshot,
  getCredentials,
  getProfileKey,
  getServerUrl,
  nativeProfile,
} from "./bankServices";
import {
  defaultBankSettings,
  isEventKind,
  isPlainObject,
  isValidBank,
  normalizeBank,
  normalizeEvent,
  revisionOf,
  withEvent,
} from "./bankRules";
import type { BankSnapshot, ProfileBank } from "./bankTypes";

export const BANK_KEY_PREFIX = "tovel-bank-v2:";
export const PENDING_KEY_PREFIX = "tovel-bank-pending-v1:";
export const LEGACY_STATE_KEY = "tovel-state-v1";
export const LEGACY_JOURNAL_FLAG = "tovel-legacy-journal-migrated";
export const LEGACY_JOURNAL_KEY = "journal";
export const journalKey = (key: string) => `journal:${key}`;

export const STORAGE_ERROR_EVENT = "tovel-storage-error";

export const notices = {
  localFull: "Lokaler Speicher ist voll. Der Fortschritt wird zusätzlich unabhängig gesichert.",
  nativeUnreadable: "Die vorhandene Profilsicherung ist vorübergehend nicht lesbar und wird nicht überschrieben.",
  backupFailed: "Die zusätzliche Profilsicherung konnte nicht gespeichert werden. Lokaler Fortschritt bleibt erhalten.",
  quarantined:
    "Eine Änderung konnte nicht synchronisiert werden. Prüfe Größe, Datum und Uhrzeit. Sie bleibt lokal erhalten.",
  serverReset:
    "Der Serverstand wurde zurückgesetzt. Dein lokaler Fortschritt bleibt erhalten und wird erneut synchronisiert.",
} as const;

export interface BankVersion {
  saved_at: number;
  local_revision: number;
}

interface BankState {
  started: boolean;
  profileKey: string;
  bank: ProfileBank;
  /** Raised on every identity change; async work of an older one drops its result. */
  generation: number;
  identityKey: string;
  online: boolean;
  snapshot: BankSnapshot;
  listeners: Set<() => void>;
  loading: Set<string>;
  baselines: Map<string, BankVersion>;
  replayed: Map<string, Set<string>>;
  /** Profiles whose native read succeeded in this page life. */
  nativeConfirmed: Set<string>;
  /** Profiles whose native file could not be read: never written in this page life. */
  nativeUnreadable: Set<string>;
  failedWrites: Set<string>;
  noticed: Set<string>;
  /**
   * Profile key → bank not yet written; one entry per profile. The canonical
   * form is made when the entry is written: banks are never changed in place,
   * so it is the same value, and banks replaced before their turn cost nothing.
   */
  writeQueue: Map<string, ProfileBank>;
  queueRunning: boolean;
  queueDone: Promise<void>;
  sync: { running: Promise<void> | null; timer: ReturnType<typeof setTimeout> | null; triggersInstalled: boolean };
}

function emptyBank(key: string): ProfileBank {
  return {
    profile_key: key,
    device_id: "",
    library: [],
    progress: {},
    settings: { ...defaultBankSettings, surpriseRejected: [] } as ProfileBank["settings"],
    events: [],
  };
}

function initialSnapshot(bank: ProfileBank): BankSnapshot {
  return { library: bank.library, progress: bank.progress, settings: bank.settings, online: false, pending: 0, ready: false };
}

const placeholder = emptyBank("guest");

export const state: BankState = {
  started: false,
  profileKey: "guest",
  bank: placeholder,
  generation: 0,
  identityKey: "",
  online: false,
  snapshot: initialSnapshot(placeholder),
  listeners: new Set(),
  loading: new Set(),
  baselines: new Map(),
  replayed: new Map(),
  nativeConfirmed: new Set(),
  nativeUnreadable: new Set(),
  failedWrites: new Set(),
  noticed: new Set(),
  writeQueue: new Map(),
  queueRunning: false,
  queueDone: Promise.resolve(),
  sync: { running: null, timer: null, triggersInstalled: false },
};

/** The JSON array of server address and token, or "" without credentials. */
export function credentialsFingerprint(): string {
  const credentials = getCredentials();
  return credentials ? JSON.stringify([credentials.serverUrl, credentials.token]) : "";
}

export function currentIdentityKey(): string {
  return `${getProfileKey()}|${getAccountSnapshot().mode ?? ""}|${credentialsFingerprint()}`;
}

export function isLoading(key: string = state.profileKey): boolean {
  return state.loading.has(key);
}

function pendingCount(bank: ProfileBank): number {
  if (getAccountSnapshot().mode !== "account") return 0;
  return bank.events.length + (bank.quarantined?.length ?? 0);
}

export function publishBank(): void {
  const bank = state.bank;
  state.snapshot = {
    library: bank.library,
    progress: bank.progress,
    settings: bank.settings,
    online: state.online,
    pending: pendingCount(bank),
    ready: state.started && !isLoading(),
  };
  for (const listener of [...state.listeners]) listener();
}

/** A fresh snapshot for a profile that begins loading. */
export function publishLoading(): void {
  state.online = false;
  state.snapshot = { ...initialSnapshot(state.bank) };
  for (const listener of [...state.listeners]) listener();
}

export function setOnline(online: boolean): void {
  state.online = online;
  publishBank();
}

export function dispatchNotice(notice: string): void {
  try {
    window.dispatchEvent(new CustomEvent(STORAGE_ERROR_EVENT, { detail: notice }));
  } catch {
    // No window to tell (not in a page): the bank itself is unaffected.
  }
}

/** A storage notice, at most once per profile key in this page life. */
export function reportStorageError(key: string, notice: string): void {
  if (state.noticed.has(key)) return;
  state.noticed.add(key);
  dispatchNotice(notice);
}

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readStoredBank(key: string): ProfileBank | undefined {
  const value = readJson(BANK_KEY_PREFIX + key);
  return isValidBank(value, key) ? value : undefined;
}

/** Writes the local-storage copy; false when local storage refuses it. */
function writeLocalBank(key: string, bank: ProfileBank): boolean {
  try {
    localStorage.setItem(BANK_KEY_PREFIX + key, JSON.stringify(bank));
    return true;
  } catch {
    return false;
  }
}

function removeItem(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // An unreadable storage keeps the record; it is ignored when older.
  }
}

function takeOverLegacyGuestState(serverUrl: string): ProfileBank | undefined {
  const legacy = readJson(LEGACY_STATE_KEY);
  if (!isPlainObject(legacy)) return undefined;
  if (typeof legacy.device_id !== "string" || legacy.device_id === "") return undefined;
  if (!Array.isArray(legacy.library) || !Array.isArray(legacy.events)) return undefined;
  const bank = normalizeBank(legacy as unknown as ProfileBank, "guest", serverUrl);
  // The older record goes only once its content is stored under the new key.
  if (writeLocalBank("guest", bank)) removeItem(LEGACY_STATE_KEY);
  return bank;
}

function freshBank(key: string, serverUrl: string): ProfileBank {
  return {
    profile_key: key,
    library: [],
    progress: {},
    settings: { ...defaultBankSettings, surpriseRejected: [], serverUrl } as ProfileBank["settings"],
    events: [],
    device_id: crypto.randomUUID(),
  };
}

function replayPendingRecord(key: string, bank: ProfileBank): ProfileBank {
  const record = readJson(PENDING_KEY_PREFIX + key);
  const replayed = new Set<string>();
  state.replayed.set(key, replayed);
  if (!isPlainObject(record) || record.profile_key !== key || !Array.isArray(record.events)) return bank;
  const recordSavedAt = typeof record.saved_at === "number" ? record.saved_at : 0;
  if (recordSavedAt < (bank.saved_at ?? 0)) return bank;
  let next = bank;
  for (const raw of record.events) {
    if (!isPlainObject(raw) || !isEventKind(raw.kind) || typeof raw.id !== "string" || typeof raw.key !== "string") {
      continue;
    }
    const event = normalizeEvent(raw as unknown as ProfileBank["events"][number]);
    next = withEvent(next, event);
    replayed.add(event.id);
  }
  return next;
}

/** Synchronous first step of loading: local storage, legacy state, fresh bank, pending record. */
export function loadBank(key: string): ProfileBank {
  state.loading.add(key);
  const serverUrl = getServerUrl();
  const stored = readStoredBank(key);
  let bank = stored ? normalizeBank(stored, key, serverUrl) : undefined;
  if (!bank && key === "guest") bank = takeOverLegacyGuestState(serverUrl);
  if (!bank) bank = freshBank(key, serverUrl);
  state.baselines.set(key, { saved_at: bank.saved_at ?? 0, local_revision: revisionOf(bank) });
  return replayPendingRecord(key, bank);
}

function nextTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function nativeWritable(key: string): boolean {
  return nativeProfile.available && state.nativeConfirmed.has(key) && !state.nativeUnreadable.has(key);
}

/** True when the native copy of this profile cannot be kept in this page life. */
export function nativeBackupMissing(key: string): boolean {
  return nativeProfile.available && !nativeWritable(key);
}

async function writeCopies(key: string, bank: ProfileBank): Promise<void> {
  const writes: Promise<unknown>[] = [];
  try {
    const canonical = canonicalBank(bank, key);
    const journal = { ...canonical, settings: { ...canonical.settings, serverUrl: "", token: "" } };
    writes.push(Promise.resolve().then(() => cachePut(journalKey(key), journal)));
    if (nativeWritable(key)) writes.push(Promise.resolve().then(() => nativeProfile.write(key, canonical)));
  } catch (error) {
    writes.push(Promise.reject(error));
  }
  const results = await Promise.allSettled(writes);
  if (results.some((result) => result.status === "rejected")) {
    state.failedWrites.add(key);
    reportStorageError(key, notices.backupFailed);
  } else {
    state.failedWrites.delete(key);
  }
}

async function runWriteQueue(): Promise<void> {
  try {
    await nextTurn();
    for (;;) {
      const next = state.writeQueue.entries().next();
      if (next.done) break;
      const [key, bank] = next.value;
      state.writeQueue.delete(key);
      await writeCopies(key, bank);
    }
  } finally {
    state.queueRunning = false;
  }
}

/** Queues the journal and native copies; a later bank replaces one not yet written. */
export function queueBankWrite(key: string, bank: ProfileBank): void {
  state.writeQueue.set(key, bank);
  if (!state.queueRunning) {
    state.queueRunning = true;
    state.queueDone = runWriteQueue();
  }
}

export function writeQueueIdle(): boolean {
  return !state.queueRunning && state.writeQueue.size === 0;
}

/** Local storage at once (the pending record while loading), the other two copies queued. */
export function persistBank(key: string = state.profileKey, bank: ProfileBank = state.bank): void {
  const normalized = normalizeBank(bank, key, getServerUrl());
  if (isLoading(key)) {
    try {
      localStorage.setItem(
        PENDING_KEY_PREFIX + key,
        JSON.stringify({ profile_key: key, events: normalized.events, saved_at: normalized.saved_at ?? Date.now() }),
      );
    } catch {
      // The change stays in memory; loading writes the bank once it ends.
    }
    return;
  }
  if (writeLocalBank(key, normalized)) removeItem(PENDING_KEY_PREFIX + key);
  else reportStorageError(key, notices.localFull);
  queueBankWrite(key, normalized);
}

/** Every local change: new `saved_at`, `local_revision` + 1, stored and published. */
export function touchBank(): void {
  const bank = state.bank;
  state.bank = { ...bank, saved_at: Date.now(), local_revision: revisionOf(bank) + 1 };
  persistBank();
  publishBank();
}
