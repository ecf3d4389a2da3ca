import { detectHost, type CommandBridge, type Host, type InPageHost } from "./hostKinds";
import { createMessageRequests, DEFAULT_REQUEST_LIMIT_MS, type NativeRequest } from "./messageHost";
import { createPlayerFanOut } from "./playerFanOut";
import { createSessionTracker, type SessionListener } from "./sessionTracker";
import { texts } from "./texts";
import type {
  Capabilities,
  DownloadProgressEvent,
  PlayerCommand,
  PlayerEvent,
  PlayerOptions,
  UpdateInfo,
  Unsubscribe,
} from "./types";

const UPDATE_DOWNLOAD_LIMIT_MS = 330_000;
const PARTY_LIMIT_MS = 5_000;

/** What each kind of host does for one member; a missing kind behaves as no host. */
interface Routes<T> {
  bridge?: (ipc: CommandBridge) => Promise<T> | T;
  object?: (host: InPageHost) => Promise<T> | T;
  message?: () => Promise<T> | T;
  none: () => Promise<T> | T;
}

async function route<T>(host: Host, routes: Routes<T>): Promise<T> {
  switch (host.kind) {
    case "bridge":
      return routes.bridge ? routes.bridge(host.ipc) : routes.none();
    case "object":
      return routes.object ? routes.object(host.host) : routes.none();
    case "message":
      return routes.message ? routes.message() : routes.none();
    default:
      return routes.none();
  }
}

function fail(text: string): never {
  throw new Error(text);
}

function field(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

/**
 * Listens through the command bridge but hands back the unsubscribe function at
 * once; an unsubscribe that comes before the shell has registered the listener
 * removes the registration as soon as it exists.
 */
function listenInBackground(ipc: CommandBridge, event: string, callback: (payload: unknown) => void): () => void {
  let subscribed = true;
  let remove: (() => Promise<void>) | null = null;
  const unlisten = (fn: () => Promise<void>) => {
    Promise.resolve()
      .then(fn)
      .catch(() => {});
  };
  let registration: Promise<() => Promise<void>>;
  try {
    registration = Promise.resolve(
      ipc.listen(event, (payload) => {
        if (subscribed) callback(payload);
      }),
    );
  } catch (error) {
    registration = Promise.reject(error);
  }
  registration.then(
    (fn) => {
      if (subscribed) remove = fn;
      else unlisten(fn);
    },
    () => {},
  );
  return () => {
    if (!subscribed) return;
    subscribed = false;
    if (remove) unlisten(remove);
    remove = null;
  };
}

/** The window's own events stand in for the native ones when no host sends them. */
function listenOnWindow<T>(win: Window, event: string, pick: (detail: unknown) => T, callback: (value: T) => void) {
  const listener = (e: Event) => callback(pick((e as CustomEvent).detail));
  win.addEventListener(event, listener);
  return () => win.removeEventListener(event, listener);
}

type AniListPolicy = typeof import("./anilistPagePolicy");

export interface HostBridgeOptions {
  /** How the page leaves for an address when no host opens it (tests replace it). */
  navigate?: (url: string) => void;
}

/**
 * The host bridge for one page: every other module reaches the native side
 * through these members. Runs on the page's script thread; all state lives
 * for the page's life.
 */
export function createHostBridge(win: Window, options: HostBridgeOptions = {}) {
  const navigate = options.navigate ?? ((url: string) => win.location.assign(url));
  const here = () => detectHost(win);
  const nativeRequest: NativeRequest = createMessageRequests(win);
  const fanOut = createPlayerFanOut();
  let localSink: { sink: (command: PlayerCommand) => unknown } | null = null;
  let capabilityProbe: Promise<Capabilities> | null = null;
  let aniListPolicy: Promise<AniListPolicy> | null = null;

  const nativePlayer = {
    get available(): boolean {
      return here().kind !== "none";
    },

    async open(options: PlayerOptions): Promise<unknown> {
      const result = await route(here(), {
        bridge: (ipc) => ipc.invoke("open_player", { options }),
        object: (host) => host.openPlayer(options),
        message: () => nativeRequest("openPlayer", options, DEFAULT_REQUEST_LIMIT_MS),
        none: () => fail(texts.playerWithoutHost),
      });
      if (typeof options.sessionId === "string") tracker.opened(options.sessionId);
      return result;
    },

    command(command: PlayerCommand): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("player_command", { command }),
        object: (host) => host.playerCommand(command),
        message: () => nativeRequest("playerCommand", command, DEFAULT_REQUEST_LIMIT_MS),
        none: () => localSink?.sink(command),
      });
    },

    /** Answers the unsubscribe function itself, at once. */
    subscribe(callback: (event: PlayerEvent) => void): () => void {
      const host = here();
      const handler = callback as (event: unknown) => void;
      if (host.kind === "bridge") return listenInBackground(host.ipc, "tovel-player-event", handler);
      if (host.kind === "object") return fanOut.add(host.host, handler);
      return listenOnWindow(win, "tovel-player-event", (detail) => detail, handler);
    },
  };

  const tracker = createSessionTracker((handler) => nativePlayer.subscribe(handler));

  const nativeUpdates = {
    info(): Promise<UpdateInfo> {
      return route<UpdateInfo>(here(), {
        bridge: (ipc) => ipc.invoke("update_info", {}) as Promise<UpdateInfo>,
        message: () => nativeRequest("updateInfo", {}, DEFAULT_REQUEST_LIMIT_MS) as Promise<UpdateInfo>,
        none: () => ({ version: "", platform: "linux", supported: false }),
      });
    },
    check(): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("check_update", {}),
        message: () => nativeRequest("checkUpdate", {}, DEFAULT_REQUEST_LIMIT_MS),
        none: () => null,
      });
    },
    download(): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("download_update", {}),
        message: () => nativeRequest("downloadUpdate", {}, UPDATE_DOWNLOAD_LIMIT_MS),
        none: () => fail(texts.updatesUnsupported),
      });
    },
    install(): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("install_update", {}),
        message: () => nativeRequest("installUpdate", {}, DEFAULT_REQUEST_LIMIT_MS),
        none: () => fail(texts.updatesUnsupported),
      });
    },
    /** Answers a promise of the unsubscribe function. */
    async subscribe(callback: (progress: number) => void): Promise<Unsubscribe> {
      const host = here();
      if (host.kind === "bridge") {
        return host.ipc.listen("tovel-update-progress", (payload) => callback(field(payload, "progress") as number));
      }
      return listenOnWindow(win, "tovel-update-progress", (detail) => field(detail, "progress") as number, callback);
    },
  };

  const downloadsOrProfileHost = () => {
    const kind = here().kind;
    return kind === "bridge" || kind === "message";
  };

  const nativeDownloads = {
    get available(): boolean {
      return downloadsOrProfileHost();
    },
    list(profile: string): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("download_list", { profile }),
        message: () => nativeRequest("downloadList", { profile }, DEFAULT_REQUEST_LIMIT_MS),
        none: () => [],
      });
    },
    start(request: unknown): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("download_start", { request }),
        message: () => nativeRequest("downloadStart", request, DEFAULT_REQUEST_LIMIT_MS),
        none: () => fail(texts.downloadsUnsupported),
      });
    },
    remove(profile: string, id: string): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("download_remove", { profile, id }),
        message: () => nativeRequest("downloadRemove", { profile, id }, DEFAULT_REQUEST_LIMIT_MS),
        none: () => fail(texts.downloadsUnsupported),
      });
    },
    open(profile: string, id: string): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("download_open", { profile, id }),
        message: () => nativeRequest("downloadOpen", { profile, id }, DEFAULT_REQUEST_LIMIT_MS),
        none: () => fail(texts.downloadsUnsupported),
      });
    },
    /** Answers a promise of the unsubscribe function. */
    async subscribe(callback: (event: DownloadProgressEvent) => void): Promise<Unsubscribe> {
      const host = here();
      if (host.kind === "bridge") {
        return host.ipc.listen("tovel-download-progress", callback as (payload: unknown) => void);
      }
      return listenOnWindow(win, "tovel-download-progress", (detail) => detail as DownloadProgressEvent, callback);
    },
  };

  const nativeProfile = {
    get available(): boolean {
      return downloadsOrProfileHost();
    },
    read(profile: string): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("profile_read", { profile }),
        message: () => nativeRequest("profileRead", { profile }, DEFAULT_REQUEST_LIMIT_MS),
        none: () => null,
      });
    },
    write(profile: string, data: unknown): Promise<unknown> {
      return route(here(), {
        bridge: (ipc) => ipc.invoke("profile_write", { profile, data }),
        message: () => nativeRequest("profileWrite", { profile, data }, DEFAULT_REQUEST_LIMIT_MS),
        none: () => undefined,
      });
    },
  };

  /**
   * The account token in the system keyring, keyed by the normalised server
   * address and the user id. Hosts without the command bridge keep the token
   * only for the page's life: reads find nothing, writes do nothing.
   */
  const nativeTokens = {
    get available(): boolean {
      return here().kind === "bridge";
    },
    store(server: string, user: string, token: string): Promise<void> {
      return tokenCommand("token_store", { server, user, token }, () => undefined).then(() => undefined);
    },
    read(server: string, user: string): Promise<string | null> {
      return tokenCommand("token_read", { server, user }, () => null).then((value) =>
        typeof value === "string" && value !== "" ? value : null,
      );
    },
    remove(server: string, user: string): Promise<void> {
      return tokenCommand("token_delete", { server, user }, () => undefined).then(() => undefined);
    },
  };

  function tokenCommand(command: string, args: Record<string, string>, otherwise: () => unknown): Promise<unknown> {
    const host = here();
    if (host.kind !== "bridge") return Promise.resolve(otherwise());
    // The native side refuses empty keys with the same text; checking here
    // keeps a half-known account from ever reaching the keyring.
    if (Object.values(args).some((value) => typeof value !== "string" || value === "")) {
      return Promise.reject(new Error(texts.credentialsInvalid));
    }
    return host.ipc.invoke(command, args);
  }

  function fetchSource(url: string, resolve = false, signal?: AbortSignal): Promise<unknown> {
    if (signal?.aborted) return Promise.reject(new Error(texts.sourceAborted));
    const host = here();
    if (host.kind === "message") {
      const payload = { url, resolve, sourceId: crypto.randomUUID() };
      return nativeRequest("fetchSource", payload, DEFAULT_REQUEST_LIMIT_MS, signal);
    }
    const call = route(host, {
      bridge: (ipc) => ipc.invoke("fetch_source", { url, resolve }),
      object: (inPage) => inPage.fetchSource(url, resolve),
      none: () => fail(texts.sourceWithoutHost),
    });
    if (!signal) return call;
    // The running command is not cancelled; its late answer is dropped.
    return new Promise((settle, reject) => {
      const onAbort = () => reject(new Error(texts.sourceAborted));
      signal.addEventListener("abort", onAbort, { once: true });
      call.then(settle, reject).finally(() => signal.removeEventListener("abort", onAbort));
    });
  }

  function fetchCover(url: string): Promise<unknown> {
    return route(here(), {
      bridge: (ipc) => ipc.invoke("fetch_cover", { url }),
      message: () => nativeRequest("fetchCover", { url }, DEFAULT_REQUEST_LIMIT_MS),
      none: () => fail(texts.coverWithoutHost),
    });
  }

  function loadAniListPolicy(): Promise<AniListPolicy> {
    aniListPolicy ??= import("./anilistPagePolicy").catch((error: unknown) => {
      aniListPolicy = null; // a failed chunk load may work on the next try
      throw error;
    });
    return aniListPolicy;
  }

  async function openAniListPage(url: string): Promise<unknown> {
    const { validAniListPage, validAniListHelp } = await loadAniListPolicy();
    if (!validAniListPage(url) && !validAniListHelp(url)) fail(texts.aniListRefused);
    return route(here(), {
      bridge: (ipc) => ipc.invoke("open_anilist_page", { url }),
      message: () => nativeRequest("openAniListPage", { url }, DEFAULT_REQUEST_LIMIT_MS),
      none: () => {
        navigate(url);
        return undefined;
      },
    });
  }

  /** Asked once per page; a failed probe counts as "not supported" for good. */
  function capabilities(): Promise<Capabilities> {
    capabilityProbe ??= (async () => {
      const host = here();
      try {
        if (host.kind === "bridge") {
          const info = await host.ipc.invoke("bootstrap", {});
          return { partyStatus: field(field(info, "capabilities"), "partyStatus") === true };
        }
        if (host.kind === "message") {
          const answer = await nativeRequest("nativeCapabilities", {}, PARTY_LIMIT_MS);
          return { partyStatus: field(answer, "partyStatus") === true };
        }
      } catch {
        // falls through to "not supported"
      }
      return { partyStatus: false };
    })();
    return capabilityProbe;
  }

  /** Answers whether the watch-party status reached the player that is active now. */
  async function sendPartyStatus(command: PlayerCommand): Promise<boolean> {
    const sessionId = tracker.active();
    const generation = tracker.generation();
    if (sessionId === null) return false;
    const { partyStatus } = await capabilities();
    if (!partyStatus) return false;
    if (tracker.active() !== sessionId || tracker.generation() !== generation) return false;
    const host = here();
    if (host.kind === "bridge") {
      await host.ipc.invoke("player_command", { command });
      return true;
    }
    if (host.kind === "message") {
      await nativeRequest("playerCommand", command, PARTY_LIMIT_MS);
      return true;
    }
    return false;
  }

  function setLocalPlayerSink(sink: (command: PlayerCommand) => unknown): () => void {
    const entry = { sink };
    localSink = entry;
    return () => {
      if (localSink === entry) localSink = null;
    };
  }

  return {
    nativePlayer,
    nativeUpdates,
    nativeDownloads,
    nativeProfile,
    nativeTokens,
    fetchSource,
    fetchCover,
    openAniListPage,
    sendPartyStatus,
    nativeRequest,
    activePlayerSession: (): string | null => tracker.active(),
    onActivePlayerSession: (listener: SessionListener): (() => void) => tracker.onChange(listener),
    setLocalPlayerSink,
    /** Counts changes of the active session (read by tests and by waiting callers). */
    activeSessionGeneration: (): number => tracker.generation(),
  };
}

export type HostBridge = ReturnType<typeof createHostBridge>;
