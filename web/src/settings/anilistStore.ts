// The link between the account and an AniList account, as the account
// server reports it: one status record and one copy of the AniList list.
// Everything is dropped when the sign-in changes; the token and client
// secret are sent once and kept nowhere.
import { useSyncExternalStore } from "react";
import { getAccountSnapshot, getCredentials, subscribeAccount } from "../account/accountStore";
import { cacheGet, cachePut } from "../cache/kvCache";
import { ANILIST_WEB_HOST } from "../config/services";
import { withTimeLimit } from "../http/timeLimit";

export type AniListState = "unavailable" | "loading" | "syncing" | "connected" | "disconnected" | "error";

export interface AniListLinkStatus {
  status: AniListState;
  connected: boolean;
  username: string | null;
  lastSync: number;
  pending: number;
  error: string;
  oauthAvailable: boolean;
  oauthClientId: string | null;
  oauthClientConfigured: boolean;
  cooldownUntil?: number;
}

export type AniListEntryStatus = "CURRENT" | "PLANNING" | "COMPLETED" | "DROPPED" | "PAUSED" | "REPEATING";
export type AniListFormat = "TV" | "TV_SHORT" | "MOVIE" | "SPECIAL" | "OVA" | "ONA" | "MUSIC";

export interface AniListCollectionEntry {
  id: number;
  anilist_id: number;
  title: string;
  cover: string;
  genres: string[];
  status: AniListEntryStatus;
  progress: number;
  mapped: boolean;
  mal_id?: number;
  year?: string;
  format?: AniListFormat;
  episodes?: number;
}

export const anilistTexts = {
  signInFirst: "Mit persönlichem Tovel-Konto anmelden.",
  accountChanged: "Konto wurde gewechselt.",
  busy: "AniList-Anfrage läuft bereits.",
  failed: "AniList-Anfrage fehlgeschlagen.",
  statusUnreachable: "AniList-Status nicht erreichbar.",
  badStatus: "AniList-Antwort ist ungültig.",
  badCollection: "AniList-Sammlung ist ungültig.",
  collectionUnreachable: "AniList-Sammlung ist gerade nicht erreichbar.",
  badToken: "Ungültiges AniList-Tokenformat.",
  badClient: "Ungültige AniList-Client-Daten.",
  noOAuthUrl: "OAuth-Adresse fehlt.",
  badOAuthUrl: "Ungültige OAuth-Adresse.",
} as const;

export const defaultAniListStatus: AniListLinkStatus = Object.freeze({
  status: "unavailable",
  connected: false,
  username: null,
  lastSync: 0,
  pending: 0,
  error: "",
  oauthAvailable: false,
  oauthClientId: null,
  oauthClientConfigured: false,
}) as AniListLinkStatus;

export const CLIENT_ID_RULE = /^[0-9]{1,20}$/;
export const CLIENT_SECRET_RULE = /^[\x21-\x7e]{16,512}$/;
const TOKEN_RULE = /^[A-Za-z0-9._~+/-]{20,8000}={0,2}$/;
const CACHE_MAX_AGE_MS = 2_592_000_000;
const SYNC_LIMIT_MS = 90_000;
const REQUEST_LIMIT_MS = 12_000;
const ENTRY_STATUSES = new Set(["CURRENT", "PLANNING", "COMPLETED", "DROPPED", "PAUSED", "REPEATING"]);
const FORMATS = new Set(["TV", "TV_SHORT", "MOVIE", "SPECIAL", "OVA", "ONA", "MUSIC"]);
const COVER_HOSTS = new Set([`s4.${ANILIST_WEB_HOST}`, ANILIST_WEB_HOST]);

export function parseAniListStatus(answer: unknown): AniListLinkStatus {
  const value = answer as Record<string, unknown> | null;
  if (
    !value ||
    typeof value !== "object" ||
    typeof value.connected !== "boolean" ||
    typeof value.error !== "string" ||
    typeof value.oauthAvailable !== "boolean" ||
    typeof value.pending !== "number" ||
    !Number.isFinite(value.pending) ||
    typeof value.lastSync !== "number" ||
    !Number.isFinite(value.lastSync)
  ) {
    throw new Error(anilistTexts.badStatus);
  }
  return {
    status: value.connected ? (value.status === "syncing" ? "syncing" : "connected") : "disconnected",
    connected: value.connected,
    username: typeof value.username === "string" ? value.username : null,
    lastSync: value.lastSync,
    pending: value.pending,
    error: value.error,
    oauthAvailable: value.oauthAvailable,
    oauthClientId: typeof value.oauthClientId === "string" && CLIENT_ID_RULE.test(value.oauthClientId) ? value.oauthClientId : null,
    oauthClientConfigured: value.oauthClientConfigured === true,
    cooldownUntil: typeof value.cooldownUntil === "number" && Number.isFinite(value.cooldownUntil) ? value.cooldownUntil : 0,
  };
}

function coverAddress(value: unknown): string {
  if (typeof value !== "string") return "";
  try {
    const url = new URL(value);
    if (url.protocol !== "https:" || !COVER_HOSTS.has(url.host) || !value.startsWith(`https://${url.host}/`)) return "";
  } catch {
    return "";
  }
  return value.slice(0, 2000);
}

const positiveInt = (value: unknown) => Number.isSafeInteger(value) && (value as number) > 0;

export function normalizeAniListCollection(items: unknown): AniListCollectionEntry[] {
  if (!Array.isArray(items)) throw new Error(anilistTexts.badCollection);
  const entries: AniListCollectionEntry[] = [];
  for (const item of items.slice(0, 1000)) {
    if (!item || typeof item !== "object") continue;
    const raw = item as Record<string, unknown>;
    if (!positiveInt(raw.anilist_id)) continue;
    if (typeof raw.title !== "string" || raw.title.trim() === "") continue;
    if (!Number.isSafeInteger(raw.progress) || (raw.progress as number) < 0 || (raw.progress as number) > 100_000) continue;
    if (typeof raw.status !== "string" || !ENTRY_STATUSES.has(raw.status)) continue;
    const entry: AniListCollectionEntry = {
      id: raw.anilist_id as number,
      anilist_id: raw.anilist_id as number,
      title: raw.title.slice(0, 500),
      cover: coverAddress(raw.cover),
      genres: Array.isArray(raw.genres)
        ? raw.genres.filter((genre): genre is string => typeof genre === "string" && genre.length <= 80).slice(0, 32)
        : [],
      status: raw.status as AniListEntryStatus,
      progress: raw.progress as number,
      mapped: raw.mapped === true,
    };
    if (positiveInt(raw.mal_id)) entry.mal_id = raw.mal_id as number;
    if (typeof raw.year === "string" && /^(19|20)[0-9]{2}$/.test(raw.year)) entry.year = raw.year;
    if (typeof raw.format === "string" && FORMATS.has(raw.format)) entry.format = raw.format as AniListFormat;
    if (positiveInt(raw.episodes)) entry.episodes = raw.episodes as number;
    entries.push(entry);
  }
  return entries;
}

export interface AniListStoreDeps {
  fetch: typeof fetch;
  now: () => number;
  cacheGet: (key: string) => Promise<unknown>;
  cachePut: (key: string, value: unknown) => Promise<void>;
}

/** The store; the page has one, tests make their own. */
export function createAniListStore(deps: AniListStoreDeps) {
  let status: AniListLinkStatus = defaultAniListStatus;
  let accountKey = "";
  let accountGeneration = 0;
  let listGeneration = 0;
  let operationRunning = false;
  let collection: AniListCollectionEntry[] = [];
  const listeners = new Set<() => void>();

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const setStatus = (next: AniListLinkStatus) => {
    status = next;
    notify();
  };

  const computeKey = () => {
    const credentials = getCredentials();
    const user = getAccountSnapshot().user;
    return credentials && user ? `${credentials.serverUrl}|${user.id}|${credentials.token}` : "";
  };
  const cacheKey = () => {
    const snapshot = getAccountSnapshot();
    if (snapshot.mode !== "account" || !snapshot.user) return "";
    return `anilist-collection:v1:${encodeURIComponent(snapshot.serverUrl)}:${encodeURIComponent(snapshot.user.id)}`;
  };

  async function anilistRequest(operation: string, body?: unknown): Promise<unknown> {
    const credentials = getCredentials();
    const key = computeKey();
    if (!credentials || key === "") throw new Error(anilistTexts.signInFirst);
    const generation = accountGeneration;
    return withTimeLimit(operation === "sync" ? SYNC_LIMIT_MS : REQUEST_LIMIT_MS, async (signal) => {
      const response = await deps.fetch(`${credentials.serverUrl.replace(/\/+$/, "")}/api/integrations/anilist/${operation}`, {
        method: body === undefined ? "GET" : "POST",
        headers: { Authorization: `Bearer ${credentials.token}`, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: "no-store",
        credentials: "omit",
        referrerPolicy: "no-referrer",
        signal,
      });
      if (generation !== accountGeneration || computeKey() !== key) throw new Error(anilistTexts.accountChanged);
      if (!response.ok) {
        const texts: Record<number, string> = {
          401: "Bitte erneut bei Tovel anmelden.",
          409: "Eigene AniList-Client-Daten hinterlegen oder persönliches Token verwenden.",
          413: "Das Token ist zu lang.",
          422: operation === "oauth/client" ? "Ungültige AniList-Client-Daten." : "Ungültiges AniList-Token.",
          429: "AniList-Anfragelimit erreicht. Bitte später versuchen.",
        };
        throw new Error(texts[response.status] ?? "AniList ist gerade nicht erreichbar.");
      }
      return response.json();
    });
  }

  async function runAniListOperation(operation: string, body: unknown = {}): Promise<AniListLinkStatus> {
    if (operationRunning) throw new Error(anilistTexts.busy);
    const generation = accountGeneration;
    operationRunning = true;
    setStatus({ ...status, status: operation === "sync" ? "syncing" : "loading", error: "" });
    try {
      const answer = parseAniListStatus(await anilistRequest(operation, body));
      if (generation === accountGeneration) setStatus(answer);
      return answer;
    } catch (error) {
      const text = error instanceof Error && error.message ? error.message : anilistTexts.failed;
      if (generation === accountGeneration) setStatus({ ...status, status: "error", error: text });
      throw new Error(text);
    } finally {
      if (generation === accountGeneration) operationRunning = false;
    }
  }

  async function refreshAniListStatus(): Promise<void> {
    if (computeKey() === "") {
      setStatus(defaultAniListStatus);
      return;
    }
    if (operationRunning) return;
    const generation = accountGeneration;
    try {
      const answer = parseAniListStatus(await anilistRequest("status"));
      if (generation === accountGeneration && !operationRunning) setStatus(answer);
    } catch (error) {
      if (generation === accountGeneration && !operationRunning) {
        const text = error instanceof Error && error.message ? error.message : anilistTexts.statusUnreachable;
        setStatus({ ...defaultAniListStatus, status: "error", error: text });
      }
    }
  }

  async function loadAniListCollection(): Promise<AniListCollectionEntry[]> {
    const generation = accountGeneration;
    const list = listGeneration;
    const key = cacheKey();
    const account = computeKey();
    if (key === "" || account === "") {
      collection = [];
      return [];
    }
    const current = () => generation === accountGeneration && list === listGeneration && key === cacheKey() && account === computeKey();
    try {
      const answer = (await anilistRequest("list")) as { items?: unknown } | null;
      const entries = normalizeAniListCollection(answer?.items);
      if (!current()) return [];
      collection = entries;
      void deps.cachePut(key, { profile: key, items: entries, at: deps.now() });
      notify();
      return entries;
    } catch {
      if (!current()) return [];
      const cached = (await deps.cacheGet(key)) as { profile?: unknown; items?: unknown; at?: unknown } | undefined;
      const now = deps.now();
      if (
        current() &&
        cached &&
        cached.profile === key &&
        typeof cached.at === "number" &&
        cached.at <= now &&
        now - cached.at < CACHE_MAX_AGE_MS
      ) {
        try {
          collection = normalizeAniListCollection(cached.items);
          notify();
          return collection;
        } catch {
          // An unreadable copy counts as none.
        }
      }
      throw new Error(anilistTexts.collectionUnreachable);
    }
  }

  const emptyList = (generation: number) => {
    if (generation !== accountGeneration) return;
    collection = [];
    const key = cacheKey();
    if (key) void deps.cachePut(key, { profile: key, items: [], at: deps.now() });
    notify();
  };

  async function connectAniListToken(token: string): Promise<AniListLinkStatus> {
    const trimmed = token.trim();
    if (!TOKEN_RULE.test(trimmed)) throw new Error(anilistTexts.badToken);
    listGeneration += 1;
    const generation = accountGeneration;
    const answer = await runAniListOperation("connect", { token: trimmed });
    emptyList(generation);
    return answer;
  }

  async function disconnectAniList(): Promise<AniListLinkStatus> {
    listGeneration += 1;
    const generation = accountGeneration;
    const answer = await runAniListOperation("disconnect");
    emptyList(generation);
    return answer;
  }

  function saveAniListClient(clientId: string, secret: string): Promise<AniListLinkStatus> {
    const id = clientId.trim();
    const trimmedSecret = secret.trim();
    if (!CLIENT_ID_RULE.test(id) || !CLIENT_SECRET_RULE.test(trimmedSecret)) return Promise.reject(new Error(anilistTexts.badClient));
    return runAniListOperation("oauth/client", { client_id: id, client_secret: trimmedSecret });
  }

  const syncAniList = () => runAniListOperation("sync");

  async function startAniListOAuth(): Promise<string> {
    const answer = (await anilistRequest("oauth/start", {})) as { url?: unknown } | null;
    if (typeof answer?.url !== "string") throw new Error(anilistTexts.noOAuthUrl);
    let url: URL;
    try {
      url = new URL(answer.url);
    } catch {
      throw new Error(anilistTexts.badOAuthUrl);
    }
    if (url.origin !== `https://${ANILIST_WEB_HOST}` || url.pathname !== "/api/v2/oauth/authorize" || url.searchParams.get("response_type") !== "code") {
      throw new Error(anilistTexts.badOAuthUrl);
    }
    return url.href;
  }

  /** Follows the account store: a new sign-in drops everything of the old one. */
  function followAccount(): () => void {
    accountKey = computeKey();
    if (accountKey !== "") void refreshAniListStatus();
    return subscribeAccount(() => {
      const key = computeKey();
      if (key === accountKey) return;
      accountKey = key;
      accountGeneration += 1;
      operationRunning = false;
      collection = [];
      setStatus(defaultAniListStatus);
      if (key !== "") void refreshAniListStatus();
    });
  }

  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    getStatus: () => status,
    getCollection: () => collection,
    anilistRequest,
    runAniListOperation,
    refreshAniListStatus,
    loadAniListCollection,
    connectAniListToken,
    disconnectAniList,
    saveAniListClient,
    syncAniList,
    startAniListOAuth,
    followAccount,
  };
}

export type AniListStore = ReturnType<typeof createAniListStore>;

const store = createAniListStore({
  fetch: (...args) => fetch(...args),
  now: () => Date.now(),
  cacheGet,
  cachePut,
});
store.followAccount();

export const {
  refreshAniListStatus,
  loadAniListCollection,
  connectAniListToken,
  disconnectAniList,
  saveAniListClient,
  syncAniList,
  startAniListOAuth,
} = store;

export function useAniListStatus(): AniListLinkStatus {
  return useSyncExternalStore(store.subscribe, store.getStatus, store.getStatus);
}

export function useAniListCollection(): AniListCollectionEntry[] {
  return useSyncExternalStore(store.subscribe, store.getCollection, store.getCollection);
}
