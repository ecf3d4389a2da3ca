import { describe, expect, it, vi } from "vitest";
import { deferred } from "../host/testHosts";
import { createUpdateStore, updateTexts, type UpdateHost } from "./updateStore";

const KEY = "tovel.update.last-check:linux:0.4.19";
const release = { version: "0.5.0", notes: "Neu", publishedAt: "2026-12-01T10:00:00Z" };

function setup(options: { stored?: Record<string, string>; check?: () => Promise<unknown>; flush?: () => Promise<void> } = {}) {
  const storage = new Map(Object.entries(options.stored ?? {}));
  const progress: ((value: number) => void)[] = [];
  const order: string[] = [];
  let playerListener: (event: { type?: unknown; playing?: unknown }) => void = () => undefined;
  const unsubscribe = vi.fn();
  const updates: UpdateHost = {
    info: vi.fn(async () => ({ version: "0.4.19", platform: "linux", supported: true })),
    check: vi.fn(options.check ?? (async () => release)),
    download: vi.fn(async () => {
      order.push("download");
    }),
    install: vi.fn(async () => {
      order.push("install");
    }),
    subscribe: vi.fn(async (callback: (value: number) => void) => {
      order.push("subscribed");
      progress.push(callback);
      return unsubscribe;
    }),
  };
  const now = { value: Date.UTC(2026, 11, 19, 12) };
  const store = createUpdateStore({
    updates,
    player: { subscribe: (callback) => ((playerListener = callback), () => undefined) },
    flush: vi.fn(options.flush ?? (async () => void order.push("flush"))),
    storage: () =>
      ({
        getItem: (key: string) => storage.get(key) ?? null,
        setItem: (key: string, value: string) => void storage.set(key, value),
      }) as Storage,
    now: () => now.value,
  });
  store.mount();
  return { store, updates, storage, progress, order, unsubscribe, now, player: (event: object) => playerListener(event) };
}

const settle = () => new Promise((done) => setTimeout(done, 0));

describe("checkForUpdates", () => {
  it("asks the host once, and a second automatic check within a day uses the stored 'current'", async () => {
    const t = setup({ check: async () => null });
    await settle();
    expect(t.store.getState().status).toBe("current");
    expect(t.storage.get(`${KEY}:result`)).toBe("current");
    await t.store.checkForUpdates();
    expect(t.updates.check).toHaveBeenCalledTimes(1);
    t.now.value += 86_400_000;
    await t.store.checkForUpdates();
    expect(t.updates.check).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a stored time in the future", { [KEY]: String(Date.UTC(2026, 11, 20)), [`${KEY}:result`]: "current" }],
    ["a stored 'pending'", { [KEY]: String(Date.UTC(2026, 11, 19, 11)), [`${KEY}:result`]: "pending" }],
    ["a stored 'available' after a restart (no release held)", { [KEY]: String(Date.UTC(2026, 11, 19, 11)), [`${KEY}:result`]: "available" }],
    ["a stored time that is no number", { [KEY]: "gestern", [`${KEY}:result`]: "current" }],
  ])("%s asks the host", async (_name, stored) => {
    const t = setup({ stored });
    await settle();
    expect(t.updates.check).toHaveBeenCalledTimes(1);
    expect(t.store.getState()).toMatchObject({ status: "available", release });
  });

  it("shows the fixed text for a plain-text rejection and an Error's own message", async () => {
    const plain = setup({ check: () => Promise.reject("curl said no") });
    await settle();
    expect(plain.store.getState()).toMatchObject({ status: "error", error: updateTexts.checkFailed });
    expect(plain.storage.get(`${KEY}:result`)).toBe("pending");
    const error = setup({ check: () => Promise.reject(new Error("Signatur ungültig.")) });
    await settle();
    expect(error.store.getState().error).toBe("Signatur ungültig.");
  });

  it("refuses while a player plays; a manual check while ready asks again and forgets the download", async () => {
    const t = setup();
    await settle();
    t.player({ type: "status", playing: true });
    await t.store.installUpdate(); // refused before any download
    expect(t.updates.download).not.toHaveBeenCalled();
    expect(t.store.getState()).toMatchObject({ status: "available", error: updateTexts.pauseFirst });
    t.player({ type: "ended" }); // no `playing` member: still re-enables
    await t.store.installUpdate();
    expect(t.order).toEqual(["subscribed", "download", "flush", "install"]);
    await t.store.checkForUpdates(); // automatic: nothing while "ready"
    expect(t.updates.check).toHaveBeenCalledTimes(1);
    await t.store.checkForUpdates({ manual: true });
    expect(t.updates.check).toHaveBeenCalledTimes(2);
    await t.store.installUpdate();
    expect(t.updates.download).toHaveBeenCalledTimes(2);
  });
});

describe("installUpdate", () => {
  it("subscribes before downloading, clamps progress and ignores non-numbers, ends the subscription", async () => {
    const t = setup();
    await settle();
    const download = deferred<void>();
    t.updates.download = vi.fn(() => download.promise);
    const running = t.store.installUpdate();
    await vi.waitFor(() => expect(t.updates.download).toHaveBeenCalled());
    expect(t.updates.subscribe).toHaveBeenCalledBefore(t.updates.download as never);
    const seen: number[] = [];
    for (const value of [40, 140, -5, Number.NaN, "50" as unknown as number]) {
      t.progress[0](value);
      seen.push(t.store.getState().progress);
    }
    expect(seen).toEqual([40, 100, 0, 0, 0]);
    expect(t.store.getState().status).toBe("downloading");
    download.resolve();
    await running;
    expect(t.unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("a player that starts during the download leaves the update ready, then installs without downloading again", async () => {
    const t = setup();
    await settle();
    const download = deferred<void>();
    t.updates.download = vi.fn(() => download.promise);
    const running = t.store.installUpdate();
    await vi.waitFor(() => expect(t.updates.download).toHaveBeenCalled());
    t.player({ type: "status", playing: true });
    download.resolve();
    await running;
    expect(t.store.getState()).toMatchObject({ status: "ready", error: updateTexts.pauseFirst, progress: 100 });
    expect(t.updates.install).not.toHaveBeenCalled();
    t.player({ type: "closed" });
    await t.store.installUpdate();
    expect(t.updates.download).toHaveBeenCalledTimes(1);
    expect(t.updates.install).toHaveBeenCalledTimes(1);
  });

  it("a failed bank flush keeps the download; plain-text failures of the host show the fixed text", async () => {
    const t = setup({ flush: () => Promise.reject("disk") });
    await settle();
    await t.store.installUpdate();
    expect(t.store.getState()).toMatchObject({ status: "ready", error: updateTexts.flushFailed });
    await t.store.installUpdate();
    expect(t.updates.download).toHaveBeenCalledTimes(1);
    const ok = setup();
    await settle();
    ok.updates.install = vi.fn(() => Promise.reject("exec failed"));
    await ok.store.installUpdate();
    expect(ok.store.getState()).toMatchObject({ status: "error", error: updateTexts.installFailed });
    await ok.store.installUpdate(); // the release is still held: it downloads again
    expect(ok.updates.download).toHaveBeenCalledTimes(2);
  });

  it("deferUpdate keeps the release, so the next automatic check offers it at once", async () => {
    const t = setup();
    await settle();
    t.store.deferUpdate();
    expect(t.store.getState()).toMatchObject({ status: "idle", release });
    await t.store.checkForUpdates();
    expect(t.store.getState().status).toBe("available");
    expect(t.updates.check).toHaveBeenCalledTimes(1);
  });
});
