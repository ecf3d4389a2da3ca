// Relay sessions of the account server: the registry of relays opened in the
// player and the explicit relay request of the download queue. Every relay is
// a server resource, so each one gets exactly one DELETE once it is no longer
// needed. The account store reaches this module through a port (relay.ts binds
// the real one) so tests can run it against a fixture server.

export interface RelayCredentials {
  serverUrl: string;
  token: string;
}

export interface RelayAccount {
  getCredentials(): RelayCredentials | null;
  getProfileKey(): string;
  subscribeAccount(listener: () => void): () => void;
  expireSession(credentials: RelayCredentials): void;
}

export interface RelayPorts {
  account: RelayAccount;
  fetch?: typeof fetch;
  now?: () => number;
}

export const RELAY_DELETE_LIMIT_MS = 5_000;
export const RELAY_REQUEST_LIMIT_MS = 60_000;
const DAY_MS = 86_400_000;

export const relayTexts = {
  signInRequired: "Für die Wiedergabe im Browser bitte mit deinem Tovel-Konto anmelden.",
  signInAgain: "Bitte erneut anmelden.",
  busy: "Der Webplayer ist gerade ausgelastet. Bitte kurz erneut versuchen.",
  failed: "Die Web-Wiedergabe konnte nicht vorbereitet werden.",
  aborted: "Wiedergabeanfrage abgebrochen.",
  invalidAnswer: "Ungültige Webplayer-Antwort.",
  invalidSession: "Ungültige Webplayer-Sitzung.",
  mediaRefused: "Medienadresse nicht freigegeben.",
  unavailable: "Keine passende synchronisierte Browserquelle verfügbar.",
  unconfirmed: "Die Browserquelle konnte nicht bestätigt werden.",
  german: "Deutsche Synchronisation",
  english: "Englische Synchronisation",
} as const;

const HEX32 = /^[0-9a-f]{32}$/;
const HEX64 = /^[0-9a-f]{64}$/;
const PLAYER_PATH = /^\/api\/web-player\/([0-9a-f]{32})\/[0-9a-f]{24}$/;
const TICKET = /^[A-Za-z0-9_-]{43}$/;
const MEDIA_PATH = /^\/api\/web-media\/([0-9a-f]{32})\/[0-9a-f]{24}\?ticket=[A-Za-z0-9_-]{43}$/;

function originOf(address: string): string | null {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

/**
 * The relay session id of a relay player address of this account server, or
 * null when the address is anything else.
 */
export function relayPlayerSessionId(address: string, serverUrl: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const server = originOf(serverUrl);
  if (!server || url.origin !== server || url.username !== "" || url.password !== "") return null;
  const match = PLAYER_PATH.exec(url.pathname);
  if (!match) return null;
  const tickets = url.searchParams.getAll("ticket");
  if (tickets.length !== 1 || !TICKET.test(tickets[0])) return null;
  return match[1];
}

function trimServer(serverUrl: string): string {
  return serverUrl.replace(/\/+$/, "");
}

/** One DELETE of a relay session; every failure and the time limit are ignored. */
async function deleteRelay(fetchFn: typeof fetch, credentials: RelayCredentials, id: string): Promise<void> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), RELAY_DELETE_LIMIT_MS);
  try {
    await fetchFn(`${trimServer(credentials.serverUrl)}/api/web-playback/${id}`, {
      method: "DELETE",
      headers: { Authorization: `Bearer ${credentials.token}` },
      cache: "no-store",
      signal: controller.signal,
    });
  } catch {
    // a relay that was not deleted expires on the server
  } finally {
    clearTimeout(timer);
  }
}

interface RegistryEntry extends RelayCredentials {
  id: string;
}

export function relayRegistryWith(ports: RelayPorts) {
  const fetchFn = ports.fetch ?? ((...args: Parameters<typeof fetch>) => fetch(...args));
  const entries = new Map<string, RegistryEntry>();

  function register(key: string, address: string): void {
    const credentials = ports.account.getCredentials();
    if (!credentials) return;
    const id = relayPlayerSessionId(address, credentials.serverUrl);
    if (!id) return;
    entries.set(key, { id, serverUrl: credentials.serverUrl, token: credentials.token });
  }

  function close(key: string): Promise<void> {
    const entry = entries.get(key);
    if (!entry) return Promise.resolve();
    entries.delete(key);
    return deleteRelay(fetchFn, entry, entry.id);
  }

  async function clear(): Promise<void> {
    await Promise.all([...entries.keys()].map((key) => close(key)));
  }

  return { register, close, clear, has: (key: string) => entries.has(key) };
}

export type RelayRegistry = ReturnType<typeof relayRegistryWith>;

export type RelayAudio = "de" | "en" | "auto";

export interface RelayRequest {
  anime: Record<string, unknown>;
  season: number;
  episode: number;
  audio: RelayAudio;
  excluded?: string[];
  excluded_source_ids?: string[];
}

export interface RelaySession {
  readonly id: string;
  readonly media_url: string;
  readonly kind: "mp4" | "hls";
  readonly expires_at: number;
  readonly close: () => Promise<void>;
}

export interface RelayPlaybackResult {
  status: "available" | "unavailable" | "unknown";
  audio: "de" | "en" | null;
  season: number;
  episode: number;
  session: RelaySession | null;
  source_id?: string;
  message: string;
}

const TITLE_FIELDS = [
  "id",
  "title",
  "cover",
  "description",
  "refs",
  "media_type",
  "mal_id",
  "anilist_id",
  "mal_ids",
  "year",
  "genres",
  "tags",
  "audio_available",
  "backdrop",
  "artwork_source",
] as const;

function relayTitle(anime: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const field of TITLE_FIELDS) if (anime[field] !== undefined) out[field] = anime[field];
  return out;
}

function failure(text: string, name?: string): Error {
  const error = new Error(text);
  if (name) error.name = name;
  return error;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function relaySessionWith(ports: RelayPorts) {
  const fetchFn = ports.fetch ?? ((...args: Parameters<typeof fetch>) => fetch(...args));
  const now = ports.now ?? Date.now;
  const { account } = ports;

  return async function createRelaySession(request: RelayRequest, signal?: AbortSignal): Promise<RelayPlaybackResult> {
    const credentials = account.getCredentials();
    if (!credentials) throw failure(relayTexts.signInRequired);
    const profileKey = account.getProfileKey();
    const stillValid = () => {
      const current = account.getCredentials();
      return (
        account.getProfileKey() === profileKey &&
        current !== null &&
        current.serverUrl === credentials.serverUrl &&
        current.token === credentials.token
      );
    };
    const internal = new AbortController();
    const abort = () => internal.abort();
    const timer = setTimeout(abort, RELAY_REQUEST_LIMIT_MS);
    const unsubscribe = account.subscribeAccount(() => {
      if (!stillValid()) abort();
    });
    if (signal?.aborted) abort();
    else signal?.addEventListener("abort", abort);
    let pendingDelete: string | null = null;
    const server = trimServer(credentials.serverUrl);
    const aborted = () => failure(relayTexts.aborted, "AbortError");
    try {
      const body: RelayRequest = {
        anime: relayTitle(request.anime ?? {}),
        season: request.season,
        episode: request.episode,
        audio: request.audio,
      };
      if (request.excluded !== undefined) body.excluded = request.excluded;
      if (request.excluded_source_ids !== undefined) body.excluded_source_ids = request.excluded_source_ids;
      let response: Response;
      try {
        if (internal.signal.aborted) throw aborted();
        response = await fetchFn(`${server}/api/web-playback`, {
          method: "POST",
          headers: { Authorization: `Bearer ${credentials.token}`, "Content-Type": "application/json" },
          body: JSON.stringify(body),
          cache: "no-store",
          signal: internal.signal,
        });
      } catch {
        if (internal.signal.aborted || !stillValid()) throw aborted();
        throw failure(relayTexts.failed);
      }
      if (response.status === 401) {
        account.expireSession(credentials);
        throw failure(relayTexts.signInAgain);
      }
      if (response.status === 429) throw failure(relayTexts.busy);
      if (!response.ok) throw failure(relayTexts.failed);
      let answer: unknown;
      try {
        answer = await response.json();
      } catch {
        if (internal.signal.aborted) throw aborted();
        answer = null;
      }
      const session = isObject(answer) ? answer.session : undefined;
      if (isObject(session) && typeof session.id === "string" && HEX32.test(session.id)) pendingDelete = session.id;
      if (internal.signal.aborted || !stillValid()) throw aborted();
      if (
        !isObject(answer) ||
        !["available", "unavailable", "unknown"].includes(answer.status as string) ||
        answer.season !== request.season ||
        answer.episode !== request.episode
      ) {
        throw failure(relayTexts.invalidAnswer);
      }
      const status = answer.status as RelayPlaybackResult["status"];
      const audio = answer.audio === "de" || answer.audio === "en" ? answer.audio : null;
      if (status !== "available") {
        return {
          status,
          audio,
          season: request.season,
          episode: request.episode,
          session: null,
          message: status === "unavailable" ? relayTexts.unavailable : relayTexts.unconfirmed,
        };
      }
      const expiresAt = isObject(session) ? session.expires_at : undefined;
      const valid =
        audio !== null &&
        (request.audio === "auto" || audio === request.audio) &&
        typeof answer.source_id === "string" &&
        HEX64.test(answer.source_id) &&
        isObject(session) &&
        typeof session.id === "string" &&
        HEX32.test(session.id) &&
        typeof session.media_url === "string" &&
        (session.kind === "mp4" || session.kind === "hls") &&
        typeof expiresAt === "number" &&
        Number.isFinite(expiresAt) &&
        expiresAt > now() &&
        expiresAt <= now() + DAY_MS;
      if (!valid) throw failure(relayTexts.invalidSession);
      const media = MEDIA_PATH.exec(session.media_url as string);
      if (!media || media[1] !== session.id) throw failure(relayTexts.mediaRefused);
      const id = session.id as string;
      let deletion: Promise<void> | null = null;
      const relay: RelaySession = Object.freeze({
        id,
        media_url: server + (session.media_url as string),
        kind: session.kind as "mp4" | "hls",
        expires_at: expiresAt as number,
        close: () => (deletion ??= deleteRelay(fetchFn, credentials, id)),
      });
      pendingDelete = null; // handed to the caller
      return {
        status,
        audio,
        season: request.season,
        episode: request.episode,
        session: relay,
        source_id: answer.source_id as string,
        message: audio === "de" ? relayTexts.german : relayTexts.english,
      };
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", abort);
      unsubscribe();
      if (pendingDelete) void deleteRelay(fetchFn, credentials, pendingDelete);
    }
  };
}
