// A page load for the downloads stores: a command bridge with a native
// downloads side and a keyring, the stored account and orders, and the
// modules imported afresh.
import { vi } from "vitest";
import { deferred, fakeCommandBridge, type Deferred } from "../host/testHosts";

export const SERVER = "http://127.0.0.1:5999";
export const USER = "u-7";
export const TOKEN = "t".repeat(40);
export const ACCOUNT_PROFILE = `${SERVER}|${USER}`;

let counter = 0;
/** A download id: 32 lower-case hex digits, distinct per call. */
export const downloadId = () => (++counter).toString(16).padStart(32, "0");

export function title(id = "aniworld:kaze", extra: Record<string, unknown> = {}) {
  return { id, title: `Titel ${id}`, cover: "", description: "", refs: { aniworld: "kaze" }, ...extra };
}

export function nativeItem(extra: Record<string, unknown> = {}) {
  return {
    id: downloadId(),
    anime: title(),
    season: 1,
    episode: 1,
    audio: "de",
    status: "ready",
    progress: 100,
    downloadedBytes: 1000,
    totalBytes: 1000,
    error: "",
    createdAt: 1_000,
    ...extra,
  };
}

export interface NativeSide {
  /** download_list answers per profile: a list, or a function of the call. */
  lists: Map<string, unknown>;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  started: Record<string, unknown>[];
  /** Set to hold the keyring's answer until resolved. */
  tokenGate: Deferred<void> | null;
  listGate: Deferred<void> | null;
  startAnswer: (request: Record<string, unknown>) => unknown;
  openAnswer: unknown;
  emit(payload: unknown): void;
  /** Keyring entries by "<server>|<user>". */
  tokens: Record<string, string>;
}

export const accountRecord = (serverUrl = SERVER, id = USER) =>
  JSON.stringify({ mode: "account", user: { id, username: "mika" }, serverUrl, expires_at: Date.now() + 3_600_000 });
export const guestRecord = () => JSON.stringify({ mode: "guest", user: null, serverUrl: SERVER, expires_at: 0 });

export function nativeSide(tokens: Record<string, string> = { [`${SERVER}|${USER}`]: TOKEN }): NativeSide & {
  fake: ReturnType<typeof fakeCommandBridge>;
} {
  const side: NativeSide = {
    lists: new Map(),
    calls: [],
    started: [],
    tokenGate: null,
    listGate: null,
    startAnswer: (request) => nativeItem({ anime: request.anime, season: request.season, episode: request.episode, audio: request.audio, status: "downloading", progress: 0 }),
    openAnswer: { url: "http://127.0.0.1:43111/" + "a".repeat(64) + "/player.html", title: "Titel" },
    emit: () => {},
    tokens,
  };
  const record = (command: string) => (args: unknown) => {
    side.calls.push({ command, args: args as Record<string, unknown> });
  };
  const fake = fakeCommandBridge({
    token_read: async (args) => {
      record("token_read")(args);
      if (side.tokenGate) await side.tokenGate.promise;
      const { server, user } = args as { server: string; user: string };
      return side.tokens[`${server}|${user}`] ?? null;
    },
    token_store: async () => null,
    token_delete: async () => null,
    download_list: async (args) => {
      record("download_list")(args);
      if (side.listGate) await side.listGate.promise;
      const answer = side.lists.get((args as { profile: string }).profile) ?? [];
      if (typeof answer === "function") return (answer as (a: unknown) => unknown)(args);
      return answer;
    },
    download_remove: async (args) => {
      record("download_remove")(args);
      const { profile, id } = args as { profile: string; id: string };
      const list = side.lists.get(profile);
      if (Array.isArray(list)) side.lists.set(profile, list.filter((item) => (item as { id: string }).id !== id));
      return null;
    },
    download_open: async (args) => {
      record("download_open")(args);
      return side.openAnswer;
    },
    download_start: async (args) => {
      record("download_start")(args);
      const request = (args as { request: Record<string, unknown> }).request;
      side.started.push(request);
      return side.startAnswer(request);
    },
  });
  side.emit = (payload) => fake.emit("tovel-download-progress", payload);
  return Object.assign(side, { fake });
}

export const flush = async (rounds = 8) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

export interface Booted {
  side: ReturnType<typeof nativeSide>;
  list: typeof import("./nativeList");
  queue: typeof import("./downloadQueue");
  account: typeof import("../account/accountStore");
}

/** A fresh page load; `before` runs after the side exists and before the modules load. */
export async function boot(
  storage: Record<string, string>,
  before: (side: ReturnType<typeof nativeSide>) => void = () => {},
  settle = true,
): Promise<Booted> {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  const side = nativeSide();
  before(side);
  window.__tovelIpc = side.fake.ipc;
  const account = await import("../account/accountStore");
  await import("./index");
  const list = await import("./nativeList");
  const queue = await import("./downloadQueue");
  if (settle) await flush();
  return { side, list, queue, account };
}

export { deferred };
