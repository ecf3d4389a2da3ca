// Finds the opening and ending intervals of the episode that plays. Timer-free:
// retries happen only when a later observation arrives after the retry time.

import { validSkipKey, type SkipInterval } from "../titles/skips";

export type { SkipInterval };

export interface IntroObservation {
  sessionId: string;
  intent: number;
  malId: number;
  episode: number;
  duration: number;
  mediaId: string;
}

export type LookupStatus = "pending" | "success" | "no-data" | "error";

export interface LookupEntry {
  status: LookupStatus;
  attempts: number;
  retryAt: number;
  promise: Promise<void>;
  intervals: SkipInterval[];
}

export interface IntroLookupOptions {
  lookup: (malId: number, episode: number, duration: number) => Promise<SkipInterval[]>;
  isCurrent: (observation: IntroObservation) => boolean;
  onReset: () => void;
  onIntervals: (intervals: SkipInterval[], observation: IntroObservation) => void;
  now?: () => number;
}

/** Entries kept per map; the oldest goes first. */
export const LOOKUP_ENTRY_LIMIT = 32;
/** Waits after the first, second and third failure; the fourth gives up. */
export const RETRY_DELAYS_MS = [5_000, 15_000, 60_000] as const;

/** Retry time after the given number of failed attempts; infinite after the fourth. */
export function retryTimeAfter(attempts: number, now: number): number {
  const delay = RETRY_DELAYS_MS[attempts - 1];
  return delay === undefined ? Infinity : now + delay;
}

/** Durations travel in keys with exactly three decimals, so jitter below 1 ms is one key. */
export function durationKey(duration: number): string {
  return duration.toFixed(3);
}

/** Stores a value as the newest entry of a bounded map. */
export function putBounded<K, V>(map: Map<K, V>, key: K, value: V, limit = LOOKUP_ENTRY_LIMIT): void {
  map.delete(key);
  map.set(key, value);
  while (map.size > limit) map.delete(map.keys().next().value as K);
}

export function createIntroLookup(options: IntroLookupOptions) {
  const now = options.now ?? Date.now;
  const entries = new Map<string, LookupEntry>();
  let currentKey: string | null = null;

  const keyOf = (o: IntroObservation) =>
    JSON.stringify([o.sessionId, o.intent, o.malId, o.episode, durationKey(o.duration), o.mediaId || ""]);

  function observe(o: IntroObservation): Promise<void> {
    if (!options.isCurrent(o) || !validSkipKey(o.malId, o.episode, o.duration)) return Promise.resolve();
    const key = keyOf(o);
    const existing = entries.get(key);
    if (key !== currentKey) {
      currentKey = key;
      options.onReset();
      if (existing && (existing.status === "success" || existing.status === "no-data")) {
        options.onIntervals(existing.intervals, o);
      }
    }
    if (
      existing &&
      (existing.status !== "error" || existing.retryAt > now())
    ) {
      return existing.promise;
    }
    const entry: LookupEntry = {
      status: "pending",
      attempts: (existing?.attempts ?? 0) + 1,
      retryAt: 0,
      promise: Promise.resolve(),
      intervals: [],
    };
    putBounded(entries, key, entry);
    entry.promise = (async () => {
      let intervals: SkipInterval[];
      try {
        intervals = await options.lookup(o.malId, o.episode, o.duration);
      } catch {
        if (entries.get(key) !== entry) return;
        entry.status = "error";
        entry.retryAt = retryTimeAfter(entry.attempts, now());
        return;
      }
      if (entries.get(key) !== entry) return;
      const list = Array.isArray(intervals) ? intervals : [];
      entry.status = list.length > 0 ? "success" : "no-data";
      entry.intervals = list;
      if (currentKey === key && options.isCurrent(o)) options.onIntervals(list, o);
    })();
    return entry.promise;
  }

  function clear(): void {
    entries.clear();
    const had = currentKey !== null;
    currentKey = null;
    if (had) options.onReset();
  }

  function getState(o: IntroObservation): LookupEntry | undefined {
    return entries.get(keyOf(o));
  }

  return { observe, clear, getState };
}

export type IntroLookup = ReturnType<typeof createIntroLookup>;
