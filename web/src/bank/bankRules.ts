// Pure rules of the profile bank: shape checks, which copy is newer, how an
// event changes a bank, and how settings are merged.
import { normalizeAccent, normalizeAppearance } from "../appearance/appearance";
import { normalizePerformanceMode } from "../performance/performanceMode";
import { normalizeArtwork, normalizeBooleanSetting, normalizeDiagnostics, normalizeRejected } from "./bankServices";
import type { BankEvent, BankEventKind, ProfileBank, StoreSettings } from "./bankTypes";

export const defaultBankSettings: Readonly<StoreSettings> = Object.freeze<StoreSettings>({
  serverUrl: "",
  token: "",
  audio: "auto",
  autoplay: true,
  skipIntro: false,
  universalSearch: true,
  surpriseRejected: [],
  appearance: "dark",
  accent: "mono",
  diagnostics: true,
  performance: "auto",
});

const EVENT_KINDS: readonly BankEventKind[] = ["library", "progress", "settings"];

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

export function isEventKind(value: unknown): value is BankEventKind {
  return EVENT_KINDS.includes(value as BankEventKind);
}

/** The shape every stored copy must have before the store takes it. */
export function isValidBank(value: unknown, key: string): value is ProfileBank {
  if (!isPlainObject(value)) return false;
  return (
    typeof value.device_id === "string" &&
    value.device_id !== "" &&
    value.profile_key === key &&
    Array.isArray(value.library) &&
    Array.isArray(value.events) &&
    isPlainObject(value.progress)
  );
}

interface Version {
  saved_at?: unknown;
  local_revision?: unknown;
}

function versionNumber(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** Higher `local_revision` wins; on a tie the later `saved_at`. */
export function isNewerBank(a: Version, b: Version): boolean {
  const ra = versionNumber(a.local_revision);
  const rb = versionNumber(b.local_revision);
  if (ra !== rb) return ra > rb;
  return versionNumber(a.saved_at) > versionNumber(b.saved_at);
}

export function sameSlot(a: BankEvent, b: { kind: unknown; key: unknown }): boolean {
  return a.kind === b.kind && a.key === b.key;
}

/** A library event's title passes the artwork rules; other events stay as they are. */
export function normalizeEvent(event: BankEvent): BankEvent {
  if (event.kind === "library" && event.data !== null && event.data !== undefined) {
    return { ...event, data: normalizeArtwork(event.data) };
  }
  return event;
}

function normalizeEvents(value: unknown): BankEvent[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isPlainObject).map((event) => normalizeEvent(event as unknown as BankEvent));
}

/** The in-memory settings over the stored ones: defaults first, values normalised. */
export function normalizeSettings(stored: unknown, serverUrl: string): StoreSettings {
  const merged = { ...defaultBankSettings, ...(isPlainObject(stored) ? stored : {}) } as StoreSettings;
  return {
    ...merged,
    universalSearch: normalizeBooleanSetting(merged.universalSearch, true),
    appearance: normalizeAppearance(merged.appearance),
    accent: normalizeAccent(merged.accent),
    performance: normalizePerformanceMode(merged.performance),
    diagnostics: normalizeDiagnostics(merged.diagnostics),
    serverUrl,
    token: "",
  };
}

export function normalizeBank(bank: ProfileBank, key: string, serverUrl: string): ProfileBank {
  const normalized: ProfileBank = {
    ...bank,
    profile_key: key,
    library: Array.isArray(bank.library) ? bank.library.map((entry) => normalizeArtwork(entry)) : [],
    progress: isPlainObject(bank.progress) ? (bank.progress as ProfileBank["progress"]) : {},
    events: normalizeEvents(bank.events),
    settings: normalizeSettings(bank.settings, serverUrl),
  };
  if (bank.quarantined !== undefined) normalized.quarantined = normalizeEvents(bank.quarantined);
  return normalized;
}

/**
 * Settings after a change from `incoming` (an event's data or the server's
 * preferences): every member taken over, then the five normalised values
 * where the incoming one is allowed, else the current one.
 */
export function mergeSettings(current: StoreSettings, incoming: Record<string, unknown>): StoreSettings {
  const merged = { ...current, ...incoming } as StoreSettings;
  return {
    ...merged,
    universalSearch: normalizeBooleanSetting(
      incoming.universalSearch,
      normalizeBooleanSetting(current.universalSearch, true),
    ),
    appearance: normalizeAppearance(incoming.appearance, normalizeAppearance(current.appearance)),
    accent: normalizeAccent(incoming.accent, normalizeAccent(current.accent)),
    performance: normalizePerformanceMode(incoming.performance, normalizePerformanceMode(current.performance)),
    diagnostics:
      typeof incoming.diagnostics === "boolean" ? incoming.diagnostics : normalizeDiagnostics(current.diagnostics),
    serverUrl: current.serverUrl,
    token: "",
  };
}

/** The bank with one event applied; changed parts are new objects. */
export function applyBankEvent(bank: ProfileBank, event: BankEvent): ProfileBank {
  const data = event.data ?? null;
  switch (event.kind) {
    case "library": {
      const library = bank.library.filter((entry) => entry?.id !== event.key);
      if (data !== null) library.push(normalizeArtwork(data) as ProfileBank["library"][number]);
      return { ...bank, library };
    }
    case "progress": {
      const progress = { ...bank.progress };
      if (data !== null) progress[event.key] = data as ProfileBank["progress"][string];
      else delete progress[event.key];
      return { ...bank, progress };
    }
    case "settings":
      return isPlainObject(data) ? { ...bank, settings: mergeSettings(bank.settings, data) } : bank;
    default:
      return bank;
  }
}

/**
 * The event applied on top of `bank`, replacing older events of its kind and
 * key in `events` and `quarantined`: a bank holds at most one per slot.
 */
export function withEvent(bank: ProfileBank, event: BankEvent): ProfileBank {
  const next = applyBankEvent(bank, event);
  const changed: ProfileBank = { ...next, events: [...next.events.filter((other) => !sameSlot(other, event)), event] };
  if (next.quarantined) changed.quarantined = next.quarantined.filter((other) => !sameSlot(other, event));
  return changed;
}

export function revisionOf(bank: Version): number {
  return versionNumber(bank.local_revision);
}

/** The nine settings a settings event carries, normalised as they are stored. */
export function settingsEventData(settings: StoreSettings): Record<string, unknown> {
  return {
    audio: settings.audio,
    autoplay: settings.autoplay,
    skipIntro: settings.skipIntro,
    universalSearch: normalizeBooleanSetting(settings.universalSearch, true),
    surpriseRejected: normalizeRejected(settings.surpriseRejected),
    appearance: normalizeAppearance(settings.appearance),
    accent: normalizeAccent(settings.accent),
    diagnostics: normalizeDiagnostics(settings.diagnostics),
    performance: normalizePerformanceMode(settings.performance),
  };
}
