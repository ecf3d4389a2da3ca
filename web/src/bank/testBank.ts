// Stand-ins for the bank store's collaborators in unit tests: an account
// store the test drives, an in-memory key-value cache, a native profile store
// with the native revision rule and title limit, and a scripted server.
import { afterEach, beforeEach, vi } from "vitest";
import { deferred } from "../host/testHosts";

export { deferred };

class HttpErrorStandIn extends Error {
  constructor(
    readonly status: number,
    message = `Serverantwort ${status}`,
  ) {
    super(message);
  }
}

// One class and one current harness for every fresh import of the modules
// under test (each test re-imports them after vi.resetModules).
const shared = globalThis as unknown as {
  __bankHttpError?: typeof HttpErrorStandIn;
  __bankHarness?: ReturnType<typeof createHarness>;
};
shared.__bankHttpError ??= HttpErrorStandIn;
export const FakeHttpError = shared.__bankHttpError;

type Listener = () => void;

interface Account {
  ready: boolean;
  mode: "guest" | "account" | null;
  user: { id: string; username: string } | null;
  serverUrl: string;
  token: string;
  expires_at: number;
}

const utf8 = new TextEncoder();

function plainEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => plainEqual((a as never)[k], (b as never)[k]));
}

/** What the native store checks that the tests lean on: title bytes, progress audio, the revision rule. */
function nativeRefusal(bank: Record<string, unknown>, stored: unknown): string | null {
  for (const entry of bank.library as { title: string }[]) {
    if (utf8.encode(entry.title).length > 500) return "Bank-Mediendaten ungültig.";
  }
  for (const entry of Object.values(bank.progress as Record<string, { audio: string; position: unknown }>)) {
    if (entry.audio !== "de" && entry.audio !== "en") return "Bank-Ton ungültig.";
    if (typeof entry.position !== "number") return "Bank-Fortschritt ungültig.";
  }
  if (stored === undefined) return null;
  const rev = (v: unknown) => {
    const r = (v as { local_revision?: unknown }).local_revision;
    return typeof r === "number" && Number.isInteger(r) && r >= 0 ? r : 0;
  };
  const n = rev(bank);
  const s = rev(stored);
  if (n > s || (n === s && plainEqual(bank, stored))) return null;
  return "Eine neuere Profilsicherung bleibt erhalten.";
}

export function createHarness() {
  const h = {
    account: { ready: true, mode: "guest", user: null, serverUrl: "http://127.0.0.1:9", token: "", expires_at: 0 } as Account,
    accountListeners: new Set<Listener>(),
    cache: new Map<string, unknown>(),
    /** Native files by profile key, as JSON text (what the disk holds). */
    files: new Map<string, string>(),
    nativeAvailable: true,
    nativeReadError: null as string | null,
    nativeWrites: [] as { key: string; bank: Record<string, unknown>; result: string }[],
    /** Holds every native write until released, to show a slow backup. */
    nativeGate: null as Promise<void> | null,
    /** Native reads of these profiles wait until their gate opens. */
    nativeReadGates: new Map<string, Promise<void>>(),
    server: vi.fn(async (_body: { device_id: string; events: { id: string }[] }): Promise<unknown> => ({
      acknowledged: [],
      revision: 0,
      library: [],
      progress: {},
      settings: { preferences: {} },
    })),

    setAccount(patch: Partial<Account>) {
      Object.assign(h.account, patch);
      for (const listener of [...h.accountListeners]) listener();
    },
    signIn(id = "u-1", token = "t".repeat(40)) {
      h.setAccount({ mode: "account", user: { id, username: id }, token, expires_at: Date.now() + 3_600_000 });
    },
    profileKey(): string {
      const a = h.account;
      return a.mode === "account" && a.user
        ? `account:${encodeURIComponent(a.serverUrl)}:${encodeURIComponent(a.user.id)}`
        : "guest";
    },
    file(key: string): Record<string, unknown> | undefined {
      const text = h.files.get(key);
      return text === undefined ? undefined : JSON.parse(text);
    },
  };

  const services = {
    getAccountSnapshot: () => ({ ...h.account, busy: false, error: "" }),
    subscribeAccount: (listener: Listener) => {
      h.accountListeners.add(listener);
      return () => h.accountListeners.delete(listener);
    },
    getProfileKey: () => h.profileKey(),
    getServerUrl: () => h.account.serverUrl,
    getCredentials: () => {
      const a = h.account;
      if (a.mode !== "account" || !a.user || a.token === "" || !(a.expires_at > Date.now())) return null;
      return { serverUrl: a.serverUrl, token: a.token };
    },
    cacheGet: vi.fn(async (key: string) => {
      const value = h.cache.get(key);
      return value === undefined ? undefined : structuredClone(value);
    }),
    cachePut: vi.fn(async (key: string, value: unknown) => {
      h.cache.set(key, structuredClone(value));
    }),
    nativeProfile: {
      get available() {
        return h.nativeAvailable;
      },
      read: vi.fn(async (key: string) => {
        const gate = h.nativeReadGates.get(key);
        if (gate) await gate;
        if (h.nativeReadError) throw new Error(h.nativeReadError);
        return h.file(key) ?? null;
      }),
      write: vi.fn(async (key: string, bank: Record<string, unknown>) => {
        if (h.nativeGate) await h.nativeGate;
        const text = JSON.stringify(bank);
        const refusal = nativeRefusal(JSON.parse(text), h.file(key));
        h.nativeWrites.push({ key, bank: JSON.parse(text), result: refusal ?? "ok" });
        if (refusal) throw new Error(refusal);
        h.files.set(key, text);
        return null;
      }),
    },
    HttpError: FakeHttpError,
    serverFetch: vi.fn(async (path: string, options: RequestInit, credentials: unknown) => {
      if (path !== "/api/sync" || !credentials) throw new Error("unexpected request");
      return h.server(JSON.parse(String(options.body)));
    }),
  };
  const harness = Object.assign(h, {
    nativeProfile: services.nativeProfile,
    serverFetch: services.serverFetch,
    cacheGet: services.cacheGet,
  });
  return { h: harness, services };
}

export type Harness = ReturnType<typeof createHarness>["h"];

/** Starts a new harness; modules imported afterwards use it. */
export function installHarness(): Harness {
  const made = createHarness();
  shared.__bankHarness = made;
  return made.h;
}

function current() {
  if (!shared.__bankHarness) throw new Error("no bank harness installed");
  return shared.__bankHarness.services;
}

/** The module bankServices as the tests see it. */
export function harnessServices() {
  return {
    getAccountSnapshot: () => current().getAccountSnapshot(),
    subscribeAccount: (listener: Listener) => current().subscribeAccount(listener),
    getProfileKey: () => current().getProfileKey(),
    getServerUrl: () => current().getServerUrl(),
    getCredentials: () => current().getCredentials(),
    cacheGet: (key: string) => current().cacheGet(key),
    cachePut: (key: string, value: unknown) => current().cachePut(key, value),
    nativeProfile: {
      get available() {
        return current().nativeProfile.available;
      },
      read: (key: string) => current().nativeProfile.read(key),
      write: (key: string, bank: Record<string, unknown>) => current().nativeProfile.write(key, bank),
    },
    HttpError: FakeHttpError,
    serverFetch: (path: string, options: RequestInit, credentials: unknown) =>
      current().serverFetch(path, options, credentials),
  };
}

/** The harness plus the real canonical form and artwork rules. */
export async function harnessServicesWithRules() {
  const canonical = await import("./canonicalBank");
  const artwork = await import("../titles/artwork");
  return {
    ...harnessServices(),
    canonicalBank: canonical.canonicalBank,
    libraryEntryOf: canonical.libraryEntryOf,
    normalizeBooleanSetting: canonical.normalizeBooleanSetting,
    normalizeDiagnostics: canonical.normalizeDiagnostics,
    normalizeRejected: canonical.normalizeRejected,
    normalizeArtwork: artwork.normalizeArtwork,
  };
}

/** Fake timers, empty web storage and the storage notices of each test. */
export function bankTestEnvironment(now: number): string[] {
  const notices: string[] = [];
  const onNotice = (event: Event) => notices.push((event as CustomEvent).detail);
  beforeEach(() => {
    vi.useFakeTimers({ now });
    localStorage.clear();
    notices.length = 0;
    window.addEventListener("tovel-storage-error", onNotice);
  });
  afterEach(() => {
    window.removeEventListener("tovel-storage-error", onNotice);
    vi.useRealTimers();
  });
  return notices;
}

/** Lets promises and zero-delay timers run (the write queue starts on a later turn). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(1);
}
