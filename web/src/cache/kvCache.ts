// Persistent JSON-like values by text key in IndexedDB, with a small memory
// LRU for the kinds of keys that are read again and again. Nothing here ever
// rejects: a cache that cannot answer answers undefined.

const DATABASE = "tovel-cache";
const STORE = "cache";
const MEMORY_ENTRIES = 96;
const MEMORY_MAX_JSON = 160_000;
const MEMORY_PREFIXES = [
  "details:",
  "home-feed:",
  "home:",
  "media-details:",
  "media-search:",
  "recommendations:",
  "discover",
  "skips:",
];

/** Whole scraped pages: never answered after 7 days, so they are pruned then. */
export const PRUNED_PREFIXES = ["page:", "media-page:v1:"] as const;
export const PRUNE_AGE_MS = 604_800_000;
/** The prune waits until the start of the page has read what it needs. */
export const PRUNE_DELAY_MS = 15_000;

let opening: Promise<IDBDatabase | null> | null = null;
const memory = new Map<string, unknown>();

/** Opens the database once per page; every operation waits for that one opening. */
export function openCache(): Promise<IDBDatabase | null> {
  opening ??= new Promise<IDBDatabase | null>((resolve) => {
    try {
      const request = indexedDB.open(DATABASE, 1);
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
      };
      request.onsuccess = () => {
        const db = request.result;
        // Another page that upgrades the database must not be blocked by this one.
        db.onversionchange = () => db.close();
        resolve(db);
        setTimeout(() => {
          for (const prefix of PRUNED_PREFIXES) void pruneCache(prefix);
        }, PRUNE_DELAY_MS);
      };
      request.onerror = () => resolve(null);
      request.onblocked = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
  return opening;
}

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

/**
 * Whether the value's JSON text is surely longer than `limit`, from a walk
 * that counts at most what the text must contain and stops as soon as the
 * limit is passed: a large value never pays for a whole JSON.stringify only
 * to learn that it stays out of memory.
 */
function surelyLongerThan(value: unknown, limit: number): boolean {
  let length = 0;
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const next = pending.pop();
    if (typeof next === "string") length += next.length + 2;
    else if (typeof next === "number" || typeof next === "boolean") length += 1;
    else if (typeof next === "object" && next !== null) {
      length += 2;
      // An object of its own serialisation (a Date) may write less than it holds.
      if (typeof (next as { toJSON?: unknown }).toJSON === "function") continue;
      if (Array.isArray(next)) {
        length += Math.max(next.length - 1, 0);
        for (const member of next) pending.push(member);
      } else {
        for (const [name, member] of Object.entries(next)) {
          if (member === undefined || typeof member === "function" || typeof member === "symbol") continue;
          length += name.length + 3;
          pending.push(member);
        }
      }
    }
    if (length > limit) return true;
  }
  return false;
}

function remembered(key: string): boolean {
  return MEMORY_PREFIXES.some((prefix) => key.startsWith(prefix));
}

/**
 * Keeps a frozen copy: every hit hands out the same object, so one caller's
 * edit must not reach the next reader. The copy is made from the JSON text
 * that the size check needs anyway.
 */
function offer(key: string, value: unknown): unknown {
  memory.delete(key);
  if (value === undefined || !remembered(key) || surelyLongerThan(value, MEMORY_MAX_JSON)) return value;
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return value;
  }
  if (!text || text.length > MEMORY_MAX_JSON) return value;
  const copy = deepFreeze(JSON.parse(text) as unknown);
  memory.set(key, copy);
  while (memory.size > MEMORY_ENTRIES) memory.delete(memory.keys().next().value!);
  return copy;
}

/** A value of a remembered kind comes back frozen: copy it before editing. */
export async function cacheGet<T = unknown>(key: string): Promise<T | undefined> {
  if (memory.has(key)) {
    const value = memory.get(key);
    memory.delete(key);
    memory.set(key, value);
    return value as T;
  }
  try {
    const db = await openCache();
    if (!db) return undefined;
    const value = await new Promise<unknown>((resolve) => {
      const request = db.transaction(STORE, "readonly").objectStore(STORE).get(key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(undefined);
    });
    // A put that landed while the read ran has the newer value.
    if (memory.has(key)) return memory.get(key) as T;
    return (value === undefined ? undefined : offer(key, value)) as T | undefined;
  } catch {
    return undefined;
  }
}

export async function cachePut(key: string, value: unknown): Promise<void> {
  offer(key, value);
  try {
    const db = await openCache();
    if (!db) return;
    await new Promise<void>((resolve) => {
      const transaction = db.transaction(STORE, "readwrite");
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => resolve();
      transaction.onabort = () => resolve();
      transaction.objectStore(STORE).put(value, key);
    });
  } catch {
    // a value that cannot be stored (or a closed database) is simply not cached
  }
}

/**
 * Deletes the entries under a key prefix whose `at` is missing or older than
 * `maxAgeMs`; answers how many went. Never rejects.
 */
export async function pruneCache(prefix: string, maxAgeMs = PRUNE_AGE_MS, now = Date.now()): Promise<number> {
  try {
    const db = await openCache();
    if (!db) return 0;
    return await new Promise<number>((resolve) => {
      let removed = 0;
      const transaction = db.transaction(STORE, "readwrite");
      const request = transaction.objectStore(STORE).openCursor(IDBKeyRange.bound(prefix, prefix + "\uffff"));
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) return;
        const at = (cursor.value as { at?: unknown } | null)?.at;
        if (typeof at !== "number" || !Number.isFinite(at) || now - at > maxAgeMs) {
          cursor.delete();
          memory.delete(String(cursor.key));
          removed += 1;
        }
        cursor.continue();
      };
      transaction.oncomplete = () => resolve(removed);
      transaction.onerror = () => resolve(removed);
      transaction.onabort = () => resolve(removed);
    });
  } catch {
    return 0;
  }
}
