// The page's one update store: the automatic check (at most once a day per
// platform and version), the manual check, and the download and installation
// the user asks for — never while a player plays, only after the profile's
// data is stored. It reaches the host only through `nativeUpdates`.
import { useEffect, useSyncExternalStore } from "react";
import { flushProfileBackup } from "../bank/bankStore";
import { nativePlayer, nativeUpdates } from "../host/native";

export type UpdateStatus = "idle" | "checking" | "unsupported" | "available" | "current" | "downloading" | "ready" | "error";

export interface UpdateRelease {
  version: string;
  notes?: string;
  publishedAt?: string;
  [key: string]: unknown;
}

export interface UpdateStoreState {
  status: UpdateStatus;
  release: UpdateRelease | null;
  progress: number;
  error: string;
  manualUrl: string;
}

export interface UpdateHost {
  info(): Promise<unknown>;
  check(): Promise<unknown>;
  download(): Promise<unknown>;
  install(): Promise<unknown>;
  subscribe(callback: (progress: number) => void): Promise<() => void>;
}

export interface PlayerEvents {
  subscribe(callback: (event: { type?: unknown; playing?: unknown }) => void): () => void;
}

export interface UpdateStoreDeps {
  updates: UpdateHost;
  player: PlayerEvents;
  flush: () => Promise<void>;
  storage: () => Storage | null;
  now: () => number;
}

export const updateTexts = {
  checkFailed: "Update-Prüfung fehlgeschlagen.",
  installFailed: "Update fehlgeschlagen.",
  pauseFirst: "Wiedergabe zuerst pausieren. Das Update bleibt verfügbar.",
  flushFailed: "Der Watchstand konnte vor dem Update nicht gesichert werden.",
  unsupported: "Automatische Updates stehen in dieser Installation nicht zur Verfügung.",
} as const;

const DAY_MS = 86_400_000;
const LINUX_MANIFEST_PATH = "/updates/linux/latest.json";
const KEY_PREFIX = "tovel.update.last-check:";

const initialState: UpdateStoreState = { status: "idle", release: null, progress: 0, error: "", manualUrl: "" };

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

function validRelease(value: unknown): UpdateRelease | null {
  if (!value || typeof value !== "object") return null;
  const release = value as UpdateRelease;
  return typeof release.version === "string" ? release : null;
}

export function createUpdateStore(deps: UpdateStoreDeps) {
  let state = initialState;
  let inFlight = false;
  let playerPlaying = false;
  let downloadedVersion = "";
  let mounted = 0;
  let stopPlayerEvents: (() => void) | null = null;
  const listeners = new Set<() => void>();

  const set = (patch: Partial<UpdateStoreState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };

  const read = (key: string): string | null => {
    try {
      return deps.storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string) => {
    try {
      deps.storage()?.setItem(key, value);
    } catch {
      // A lost record only means one more check.
    }
  };

  async function checkForUpdates(options: { manual?: boolean } = {}): Promise<void> {
    const manual = options.manual === true;
    if (inFlight || state.status === "downloading" || (!manual && state.status === "ready")) return;
    inFlight = true;
    set({ status: "checking", error: "" });
    try {
      const info = ((await deps.updates.info()) ?? {}) as Record<string, unknown>;
      if (info.supported !== true) {
        downloadedVersion = "";
        let manualUrl = "";
        if (typeof info.manualUrl === "string") {
          try {
            if (new URL(info.manualUrl).pathname === LINUX_MANIFEST_PATH) manualUrl = info.manualUrl;
          } catch {
            manualUrl = "";
          }
        }
        set({
          status: "unsupported",
          release: null,
          manualUrl,
          error: typeof info.reason === "string" ? info.reason : updateTexts.unsupported,
        });
        return;
      }
      set({ manualUrl: "" });
      const key = `${KEY_PREFIX}${String(info.platform)}:${String(info.version)}`;
      const stored = Number(read(key));
      const result = read(`${key}:result`);
      const now = deps.now();
      const fresh = Number.isFinite(stored) && stored > 0 && stored <= now && now - stored < DAY_MS;
      if (!manual && fresh && (state.release !== null || result === "current")) {
        set({ status: state.release ? "available" : "current" });
        return;
      }
      downloadedVersion = "";
      set({ release: null, progress: 0 });
      write(`${key}:result`, "pending");
      const release = validRelease(await deps.updates.check());
      write(key, String(deps.now()));
      write(`${key}:result`, release ? "available" : "current");
      set({ status: release ? "available" : "current", release, progress: 0 });
    } catch (error) {
      set({ status: "error", error: messageOf(error, updateTexts.checkFailed) });
    } finally {
      inFlight = false;
    }
  }

  async function installUpdate(): Promise<void> {
    const release = state.release;
    if (inFlight || !release) return;
    if (playerPlaying) {
      set({ error: updateTexts.pauseFirst });
      return;
    }
    inFlight = true;
    let unsubscribe: (() => void) | null = null;
    const refuseWhilePlaying = () => {
      if (!playerPlaying) return false;
      set({ status: "ready", error: updateTexts.pauseFirst });
      return true;
    };
    try {
      if (downloadedVersion !== release.version) {
        set({ status: "downloading", error: "", progress: 0 });
        unsubscribe = await deps.updates.subscribe((value) => {
          if (typeof value === "number" && Number.isFinite(value)) set({ progress: Math.min(100, Math.max(0, value)) });
        });
        await deps.updates.download();
        downloadedVersion = release.version;
        set({ status: "ready", progress: 100 });
      }
      if (refuseWhilePlaying()) return;
      try {
        await deps.flush();
      } catch (error) {
        set({ status: "ready", error: messageOf(error, updateTexts.flushFailed) });
        return;
      }
      if (refuseWhilePlaying()) return;
      await deps.updates.install();
    } catch (error) {
      downloadedVersion = "";
      set({ status: "error", error: messageOf(error, updateTexts.installFailed) });
    } finally {
      unsubscribe?.();
      inFlight = false;
    }
  }

  function deferUpdate(): void {
    if (inFlight) return;
    set({ status: "idle", error: "" });
  }

  /** One user mounted: player events followed from the first, automatic check on every mount. */
  function mount(): () => void {
    mounted += 1;
    if (mounted === 1) {
      stopPlayerEvents = deps.player.subscribe((event) => {
        if (event.type === "closed" || event.type === "ended") playerPlaying = false;
        else if (event && typeof event === "object" && "playing" in event) playerPlaying = Boolean(event.playing);
      });
    }
    void checkForUpdates();
    return () => {
      mounted -= 1;
      if (mounted === 0) {
        stopPlayerEvents?.();
        stopPlayerEvents = null;
      }
    };
  }

  return {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    checkForUpdates,
    installUpdate,
    deferUpdate,
    mount,
  };
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;

const pageStore = createUpdateStore({
  updates: nativeUpdates as UpdateHost,
  player: nativePlayer as PlayerEvents,
  flush: flushProfileBackup,
  storage: () => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  },
  now: () => Date.now(),
});

export const checkForUpdates = pageStore.checkForUpdates;
export const installUpdate = pageStore.installUpdate;
export const deferUpdate = pageStore.deferUpdate;

export function useUpdateStore(store: UpdateStore) {
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  useEffect(() => store.mount(), [store]);
  return {
    ...state,
    checkForUpdates: store.checkForUpdates,
    installUpdate: store.installUpdate,
    deferUpdate: store.deferUpdate,
  };
}

export function useAppUpdate() {
  return useUpdateStore(pageStore);
}
