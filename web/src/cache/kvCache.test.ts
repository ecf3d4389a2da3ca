import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { beforeEach, describe, expect, it, vi } from "vitest";

type Cache = typeof import("./kvCache");
let cache: Cache;

/** A fresh page load over the same database. */
async function reload(): Promise<Cache> {
  vi.resetModules();
  cache = await import("./kvCache");
  return cache;
}

/** Reads or wipes the stored records behind the module's back. */
function raw<T>(run: (store: IDBObjectStore) => IDBRequest<T>, mode: IDBTransactionMode = "readonly"): Promise<T> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open("tovel-cache", 1);
    open.onsuccess = () => {
      const db = open.result;
      const request = run(db.transaction("cache", mode).objectStore("cache"));
      request.onsuccess = () => {
        resolve(request.result);
        db.close();
      };
      request.onerror = () => reject(request.error);
    };
    open.onerror = () => reject(open.error);
  });
}

/** A value whose JSON text is exactly `length` characters long. */
function valueOfJsonLength(length: number) {
  return { text: "x".repeat(length - '{"text":""}'.length) };
}

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  await reload();
});

describe("key-value cache", () => {
  it("keeps values across a restart", async () => {
    await cache.cachePut("journal:guest", { revision: 3, items: ["a"] });
    await cache.cachePut("page:1", "<html>");
    await reload();
    expect(await cache.cacheGet("journal:guest")).toEqual({ revision: 3, items: ["a"] });
    expect(await cache.cacheGet("page:1")).toBe("<html>");
    expect(await cache.cacheGet("missing")).toBeUndefined();
    const db = await cache.openCache();
    expect([db?.name, db?.version]).toEqual(["tovel-cache", 1]);
  });

  it("evicts the least recently used of 97 listed keys from memory only", async () => {
    for (let i = 0; i < 96; i += 1) await cache.cachePut(`details:${i}`, { i });
    await cache.cacheGet("details:0");
    await cache.cachePut("details:96", { i: 96 });
    expect(await raw((store) => store.get("details:1"))).toEqual({ i: 1 });
    await raw((store) => store.clear(), "readwrite");
    expect(await cache.cacheGet("details:0")).toEqual({ i: 0 });
    expect(await cache.cacheGet("details:96")).toEqual({ i: 96 });
    expect(await cache.cacheGet("details:2")).toEqual({ i: 2 });
    expect(await cache.cacheGet("details:1")).toBeUndefined();
  });

  it.each([
    ["100,000 numbers (200,011 characters)", { list: Array(100_000).fill(1) }, false],
    ["50,000 numbers (100,011 characters)", { list: Array(50_000).fill(1) }, true],
    ["a member that JSON leaves out", { text: "x".repeat(150_000), skipped: undefined }, true],
  ])("measures %s against the memory bound", async (_name, value, inMemory) => {
    await cache.cachePut("skips:2", value);
    await raw((store) => store.clear(), "readwrite");
    expect((await cache.cacheGet("skips:2")) !== undefined).toBe(inMemory);
  });

  it.each([
    ["a listed key at the 160,000-character bound", "skips:1", 160_000, true],
    ["a listed key above the bound", "skips:1", 200_000, false],
    ["a key of an unlisted kind", "page:1", 100, false],
    ["the discover key", "discover", 100, true],
  ])("keeps %s in memory: %s", async (_name, key, length, inMemory) => {
    await cache.cachePut(key, valueOfJsonLength(length as number));
    expect(await raw((store) => store.get(key as string))).toEqual(valueOfJsonLength(length as number));
    await raw((store) => store.clear(), "readwrite");
    expect((await cache.cacheGet<{ text: string }>(key as string)) !== undefined).toBe(inMemory);
  });

  it("hands out values that no caller can change for the next one", async () => {
    const value = { items: [{ title: "A" }] };
    await cache.cachePut("home:v1:auto::1", value);
    value.items[0].title = "changed by the caller";
    const first = await cache.cacheGet<typeof value>("home:v1:auto::1");
    expect(first?.items[0].title).toBe("A");
    expect(() => {
      first!.items[0].title = "B";
    }).toThrow(TypeError);
    await reload();
    const fromDisk = await cache.cacheGet<typeof value>("home:v1:auto::1");
    expect(Object.isFrozen(fromDisk?.items[0])).toBe(true);
    expect(await cache.cacheGet("home:v1:auto::1")).toBe(fromDisk);
  });

  it("answers undefined and ignores writes without a database", async () => {
    globalThis.indexedDB = {
      open: () => {
        throw new DOMException("denied", "SecurityError");
      },
    } as unknown as IDBFactory;
    await reload();
    await expect(cache.cachePut("page:1", 1)).resolves.toBeUndefined();
    await expect(cache.cacheGet("page:1")).resolves.toBeUndefined();
    // The memory copy still serves the listed kinds.
    await cache.cachePut("details:1", { a: 1 });
    expect(await cache.cacheGet("details:1")).toEqual({ a: 1 });
  });

  it("ignores a value that cannot be stored", async () => {
    await expect(cache.cachePut("page:fn", { run: () => 1 })).resolves.toBeUndefined();
    expect(await cache.cacheGet("page:fn")).toBeUndefined();
  });

  it("prunes whole pages under a prefix whose `at` is missing or older than 7 days", async () => {
    const now = Date.UTC(2026, 0, 10);
    const day = 86_400_000;
    await cache.cachePut("page:https://a.example/old", { html: "<html>", at: now - 8 * day });
    await cache.cachePut("page:https://a.example/new", { html: "<html>", at: now - 6 * day });
    await cache.cachePut("page:https://a.example/bare", "<html>");
    await cache.cachePut("pages-other", { at: 0 });
    await cache.cachePut("media-page:v1:http://b.example/", { html: "<html>", at: now - 30 * day });
    await cache.cachePut("details:x", { id: "x" });
    expect(await cache.pruneCache("page:", cache.PRUNE_AGE_MS, now)).toBe(2);
    expect(await cache.pruneCache("media-page:v1:", cache.PRUNE_AGE_MS, now)).toBe(1);
    expect((await raw((store) => store.getAllKeys())).sort()).toEqual(["details:x", "page:https://a.example/new", "pages-other"]);
  });

  it("schedules the prune of both page prefixes once after opening", async () => {
    await cache.cachePut("media-page:v1:http://b.example/", { html: "<html>", at: 1 });
    await reload();
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    try {
      await cache.openCache();
      expect(await raw((store) => store.count())).toBe(1);
      await vi.advanceTimersByTimeAsync(cache.PRUNE_DELAY_MS);
      await vi.waitFor(async () => expect(await raw((store) => store.count())).toBe(0));
    } finally {
      vi.useRealTimers();
    }
  });
});
