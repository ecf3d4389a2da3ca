// Who the interface runs as: a guest, an account of the account server, or
// not decided yet. The record lives in local storage (shared with other pages
// of the origin); the session token only in memory and in the system keyring.
import { useSyncExternalStore } from "react";
import { DEFAULT_ACCOUNT_SERVER_URL } from "../config/outsideHosts";
import { nativeTokens } from "../host/native";
import { withTimeLimit } from "../http/timeLimit";

export type AccountMode = "guest" | "account" | null;

export interface AccountUser {
  id: string;
  username: string;
}

export interface AccountState {
  mode: AccountMode;
  user: AccountUser | null;
  serverUrl: string;
  token: string;
  expires_at: number;
}

export interface AccountSnapshot {
  ready: boolean;
  mode: AccountMode;
  user: AccountUser | null;
  busy: boolean;
  error: string;
  serverUrl: string;
}

export interface Credentials {
  serverUrl: string;
  token: string;
}

/** A session as the server hands it out (sign-in, registration, device code). */
export interface SessionAnswer {
  token?: unknown;
  expires_at?: unknown;
  user?: { id?: unknown; username?: unknown } | null;
}

export const ACCOUNT_KEY = "tovel-account-v1";
const LEGACY_STATE_KEY = "tovel-state-v1";
const DEVICE_KEY_PREFIX = "tovel-account-device-v1:";
const SIGN_IN_LIMIT_MS = 10_000;
const SIGN_OUT_LIMIT_MS = 7_000;
const DEVICE_ID = /^[A-Za-z0-9_-]{32,128}$/;

export const accountTexts = {
  badServer: "Ungültige Serveradresse.",
  storageFull:
    "Die Änderung konnte nicht dauerhaft gespeichert werden. Bitte Speicherplatz freigeben; deine vorhandenen lokalen Daten bleiben erhalten.",
  deviceIdFull: "Die Gerätekennung konnte nicht dauerhaft gespeichert werden. Bitte Speicherplatz freigeben.",
  signInNotStored: "Die Anmeldung konnte wegen vollem oder gesperrtem Speicher nicht dauerhaft gespeichert werden.",
  badSetupCode: "Der Server-Einrichtungscode stimmt nicht.",
  badPassword: "Benutzername oder Passwort stimmt nicht.",
  nameTaken: "Dieser Benutzername ist bereits vergeben.",
  badInput: "Benutzername: 3–32 Zeichen. Passwort darf nicht leer sein.",
  tooMany: "Zu viele Anmeldeversuche. Bitte später erneut versuchen.",
  badAnswer: "Die Serverantwort ist ungültig.",
  unreachable: "Der Server ist gerade nicht erreichbar.",
  signedOutOffline: "Auf diesem Gerät abgemeldet. Die Serversitzung konnte offline noch nicht beendet werden.",
  expired: "Deine Sitzung ist abgelaufen. Bitte erneut anmelden; deine lokalen Daten bleiben erhalten.",
  serverChanged: "Server wurde gewechselt.",
} as const;

/** Refuses schemes other than https and http, user info, a query and a fragment. */
export function normalizeServerUrl(value: string): string {
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    throw new Error(accountTexts.badServer);
  }
  if (
    (url.protocol !== "https:" && url.protocol !== "http:") ||
    url.username !== "" ||
    url.password !== "" ||
    url.search !== "" ||
    url.hash !== ""
  ) {
    throw new Error(accountTexts.badServer);
  }
  return url.href.endsWith("/") ? url.href.slice(0, -1) : url.href;
}

const DEFAULT_SERVER = normalizeServerUrl(DEFAULT_ACCOUNT_SERVER_URL);

// ---------------------------------------------------------------- storage

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Answers false when the browser refused the write (full or blocked storage). */
function writeItem(key: string, value: string): boolean {
  try {
    const store = storage();
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function removeItem(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing more to do: the record is gone or was never readable
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parse(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function signedOut(mode: AccountMode, serverUrl: string): AccountState {
  return { mode, user: null, serverUrl, token: "", expires_at: 0 };
}

interface StoredRead {
  state: AccountState;
  /** The token of a record written by an earlier version, still in web storage. */
  legacyToken: string;
}

/** Reads "tovel-account-v1" as it stands; the token is not part of it. */
function readStored(): StoredRead {
  const record = parse(readItem(ACCOUNT_KEY));
  if (isRecord(record) && (record.mode === "guest" || record.mode === "account" || record.mode === null)) {
    let serverUrl: string | null;
    try {
      const stored = typeof record.serverUrl === "string" && record.serverUrl !== "" ? record.serverUrl : DEFAULT_SERVER;
      serverUrl = normalizeServerUrl(stored);
    } catch {
      serverUrl = null;
    }
    if (serverUrl !== null) {
      const user = record.user;
      if (record.mode === "account" && isRecord(user) && typeof user.id === "string" && typeof user.username === "string") {
        const expires = typeof record.expires_at === "number" && !Number.isNaN(record.expires_at) ? record.expires_at : 0;
        return {
          state: { mode: "account", user: { id: user.id, username: user.username }, serverUrl, token: "", expires_at: expires },
          legacyToken: typeof record.token === "string" ? record.token : "",
        };
      }
      return { state: signedOut(record.mode === "guest" ? "guest" : null, serverUrl), legacyToken: "" };
    }
  }
  const legacy = parse(readItem(LEGACY_STATE_KEY));
  const legacyGuest = isRecord(legacy) && legacy.device_id !== undefined && Array.isArray(legacy.library);
  return { state: signedOut(legacyGuest ? "guest" : null, DEFAULT_SERVER), legacyToken: "" };
}

function recordOf(state: AccountState): string {
  return JSON.stringify({ mode: state.mode, user: state.user, serverUrl: state.serverUrl, expires_at: state.expires_at });
}

function sameUser(a: AccountState, b: AccountState): boolean {
  return a.mode === "account" && b.mode === "account" && a.serverUrl === b.serverUrl && a.user?.id === b.user?.id;
}

// ---------------------------------------------------------------- state

let state: AccountState = signedOut(null, DEFAULT_SERVER);
/** The last state whose record reached storage, as its record text. */
let lastStored: { state: AccountState; text: string | null } = { state, text: null };
let ready = false;
let busy = false;
let error = "";
let operation = 0;
let snapshot: AccountSnapshot = makeSnapshot();
const listeners = new Set<() => void>();

function makeSnapshot(): AccountSnapshot {
  return { ready, mode: state.mode, user: state.user, busy, error, serverUrl: state.serverUrl };
}

function publish(): void {
  snapshot = makeSnapshot();
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch {
      // one failing listener must not keep the others from the change
    }
  }
}

/**
 * Writes the record and publishes. A failed write of a session-ending change
 * removes the record (so no stored record names the ended session) and keeps
 * the new state in memory; any other failed write returns to the last stored
 * state. Answers whether the write succeeded.
 */
function commit(options: { endsSession?: boolean; busy?: boolean; error?: string } = {}): boolean {
  const text = recordOf(state);
  const written = writeItem(ACCOUNT_KEY, text);
  busy = options.busy ?? false;
  error = options.error ?? "";
  if (written) {
    lastStored = { state, text };
  } else {
    if (options.endsSession) {
      removeItem(ACCOUNT_KEY);
      lastStored = { state, text: null };
    } else {
      state = lastStored.state;
    }
    error = accountTexts.storageFull;
  }
  publish();
  return written;
}

// ---------------------------------------------------------------- token chain

let tokenChain: Promise<unknown> = Promise.resolve();

/**
 * The token commands run as concurrent native tasks; chaining them keeps the
 * order asked, so a sign-out right after a sign-in deletes what it stored.
 */
function tokenOperation<T>(run: () => Promise<T>): Promise<T> {
  const next = tokenChain.then(run, run);
  tokenChain = next.catch(() => undefined);
  return next;
}

function messageOf(failure: unknown, fallback: string): string {
  if (typeof failure === "string" && failure !== "") return failure;
  if (failure instanceof Error && failure.message !== "") return failure.message;
  return fallback;
}

/** Asks the keyring for the token of the current account; a late answer is dropped. */
function readToken(): Promise<void> {
  const taken = state;
  const user = taken.user;
  if (taken.mode !== "account" || !user) return Promise.resolve();
  const at = operation;
  return tokenOperation(() => nativeTokens.read(taken.serverUrl, user.id)).then(
    (token) => {
      if (operation !== at || !sameUser(state, taken) || !token) return;
      state = { ...state, token };
      publish();
    },
    () => {
      // a failed read is no token: the user signs in again
    },
  );
}

/**
 * Moves a token found in an old record into the keyring. The record has just
 * been rewritten without it; when the keyring refuses, the session lasts for
 * this run only and the snapshot carries the native text.
 */
function migrateToken(token: string): Promise<void> {
  const taken = state;
  const user = taken.user!;
  const at = operation;
  return tokenOperation(() => nativeTokens.store(taken.serverUrl, user.id, token)).then(
    () => undefined,
    (failure: unknown) => {
      if (operation !== at) return;
      error = messageOf(failure, accountTexts.storageFull);
      publish();
    },
  );
}

/**
 * The same user keeps the token while the keyring is asked again (another
 * page may have signed in anew); another user has none until it answers.
 */
function takeOver(read: StoredRead, previous: AccountState): Promise<void> {
  const keepsToken = sameUser(read.state, previous) && !read.legacyToken;
  state = { ...read.state, token: read.legacyToken || (keepsToken ? previous.token : "") };
  if (read.legacyToken) {
    commit();
    return migrateToken(read.legacyToken);
  }
  return readToken();
}

/**
 * Takes over a record that another page (or an earlier version) changed. It
 * counts as a new operation, so one still running ends silently.
 */
function refresh(): void {
  const text = readItem(ACCOUNT_KEY);
  if (text === lastStored.text) return;
  const read = readStored();
  if (recordOf(read.state) === recordOf(lastStored.state) && !read.legacyToken) {
    lastStored = { state: lastStored.state, text };
    return;
  }
  const previous = state;
  operation += 1;
  lastStored = { state: read.state, text };
  busy = false;
  error = "";
  void takeOver(read, previous);
  publish();
}

function start(): void {
  const read = readStored();
  state = { ...read.state, token: read.legacyToken };
  lastStored = { state, text: readItem(ACCOUNT_KEY) };
  // The first commit also rewrites an old record without its token; should
  // even that fail, the record goes rather than keep the secret in storage.
  if (!commit() && read.legacyToken) {
    removeItem(ACCOUNT_KEY);
    lastStored = { state, text: null };
  }
  const settled = read.legacyToken ? (migrateToken(read.legacyToken), Promise.resolve()) : readToken();
  void settled.then(() => {
    ready = true;
    publish();
  });
  if (typeof window !== "undefined") {
    window.addEventListener("storage", (event) => {
      if (event.key === null || event.key === ACCOUNT_KEY) refresh();
    });
  }
}

// ---------------------------------------------------------------- reading

export function subscribeAccount(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getAccountSnapshot(): AccountSnapshot {
  return snapshot;
}

export function useAccount(): AccountSnapshot {
  return useSyncExternalStore(subscribeAccount, getAccountSnapshot, getAccountSnapshot);
}

export function getServerUrl(): string {
  return state.serverUrl;
}

export function getProfileKey(): string {
  if (state.mode === "account" && state.user) {
    return `account:${encodeURIComponent(state.serverUrl)}:${encodeURIComponent(state.user.id)}`;
  }
  return "guest";
}

/** Read anew at every call, so an expired session yields null without any event. */
export function getCredentials(): Credentials | null {
  if (state.mode !== "account" || !state.user || state.token === "" || !(state.expires_at > Date.now())) return null;
  return { serverUrl: state.serverUrl, token: state.token };
}

// ---------------------------------------------------------------- operations

/** The login device id for this server and user name, made and stored on first use. */
function loginDeviceId(serverUrl: string, username: string): string {
  const key = DEVICE_KEY_PREFIX + encodeURIComponent(serverUrl) + ":" + encodeURIComponent(username.trim().toLowerCase());
  const stored = readItem(key);
  if (stored !== null && DEVICE_ID.test(stored)) return stored;
  const made = crypto.randomUUID().replace(/-/g, "");
  if (!writeItem(key, made)) throw new Error(accountTexts.deviceIdFull);
  return made;
}

interface PostResult {
  status: number;
  ok: boolean;
  body: unknown;
}

/** No answer, the time limit and an unreadable body all count as an unreachable server. */
async function post(url: string, headers: Record<string, string>, body: unknown, limitMs: number, readJson = true): Promise<PostResult> {
  try {
    return await withTimeLimit(limitMs, async (signal) => {
      const response = await fetch(url, {
        method: "POST",
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal,
      });
      const json = response.ok && readJson ? ((await response.json()) as unknown) : undefined;
      return { status: response.status, ok: response.ok, body: json };
    });
  } catch {
    throw new Error(accountTexts.unreachable);
  }
}

function statusText(status: number, register: boolean): string {
  switch (status) {
    case 401:
      return register ? accountTexts.badSetupCode : accountTexts.badPassword;
    case 409:
      return accountTexts.nameTaken;
    case 422:
      return accountTexts.badInput;
    case 429:
      return accountTexts.tooMany;
    default:
      return `Anmeldung fehlgeschlagen (${status}).`;
  }
}

interface Session {
  token: string;
  expires_at: number;
  user: AccountUser;
}

function sessionOf(answer: unknown, maxTokenLength = Infinity, nonEmptyName = false): Session {
  const body = isRecord(answer) ? (answer as SessionAnswer) : null;
  const user = body && isRecord(body.user) ? body.user : null;
  if (
    !body ||
    typeof body.token !== "string" ||
    body.token.length < 32 ||
    body.token.length > maxTokenLength ||
    typeof body.expires_at !== "number" ||
    !Number.isFinite(body.expires_at) ||
    body.expires_at <= Date.now() ||
    !user ||
    typeof user.id !== "string" ||
    user.id === "" ||
    typeof user.username !== "string" ||
    (nonEmptyName && user.username.trim() === "")
  ) {
    throw new Error(accountTexts.badAnswer);
  }
  return { token: body.token, expires_at: body.expires_at, user: { id: user.id, username: user.username.trim() } };
}

/**
 * Commits the new session first and stores its token afterwards (chained
 * behind earlier token operations): a failed commit leaves nothing in the
 * keyring, and a refused keyring keeps the session for this run with the
 * native text as the error.
 */
async function establish(session: Session, serverUrl: string, at: number): Promise<void> {
  state = { mode: "account", user: session.user, serverUrl, token: session.token, expires_at: session.expires_at };
  if (!commit({ busy: true })) throw new Error(accountTexts.signInNotStored);
  try {
    await tokenOperation(() => nativeTokens.store(serverUrl, session.user.id, session.token));
    if (operation === at) commit();
  } catch (failure) {
    if (operation === at) commit({ error: messageOf(failure, accountTexts.storageFull) });
  }
}

async function authenticate(path: "/api/auth/login" | "/api/auth/register", username: string, password: string, setupCode?: string) {
  refresh();
  operation += 1;
  const at = operation;
  const serverUrl = state.serverUrl;
  const credentials = getCredentials();
  const previousUser = state.user;
  const register = path === "/api/auth/register";
  commit({ busy: true });
  try {
    const deviceId = loginDeviceId(serverUrl, username);
    const lowered = username.trim().toLowerCase();
    const body: Record<string, string> = { username: username.trim(), password, device_id: deviceId };
    if (!register && credentials && previousUser?.username === lowered) body.previous_token = credentials.token;
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (register) headers.Authorization = `Bearer ${setupCode ?? ""}`;
    const answer = await post(serverUrl + path, headers, body, SIGN_IN_LIMIT_MS);
    if (!answer.ok) throw new Error(statusText(answer.status, register));
    const session = sessionOf(answer.body);
    refresh();
    if (operation !== at || state.serverUrl !== serverUrl) return;
    await establish(session, serverUrl, at);
  } catch (failure) {
    refresh();
    if (operation !== at) return;
    const text = messageOf(failure, accountTexts.unreachable);
    commit({ error: text });
    throw new Error(text);
  }
}

export function signIn(username: string, password: string): Promise<void> {
  return authenticate("/api/auth/login", username, password);
}

export function signUp(username: string, password: string, setupCode: string): Promise<void> {
  return authenticate("/api/auth/register", username, password, setupCode);
}

export function continueAsGuest(): void {
  operation += 1;
  state = signedOut("guest", state.serverUrl);
  commit({ endsSession: true });
}

function forgetToken(previous: AccountState): Promise<void> {
  const user = previous.user;
  if (previous.mode !== "account" || !user) return Promise.resolve();
  return tokenOperation(() => nativeTokens.remove(previous.serverUrl, user.id)).catch(() => undefined);
}

/** Signs out here at once; the server's session is ended afterwards when it answers. */
export async function signOut(): Promise<void> {
  refresh();
  const credentials = getCredentials();
  const previous = state;
  operation += 1;
  state = signedOut(null, state.serverUrl);
  const forgotten = forgetToken(previous);
  commit({ endsSession: true });
  if (credentials) {
    let ended = true;
    try {
      const answer = await post(
        credentials.serverUrl + "/api/auth/logout",
        { Authorization: `Bearer ${credentials.token}` },
        undefined,
        SIGN_OUT_LIMIT_MS,
        false,
      );
      ended = answer.ok || answer.status === 401;
    } catch {
      ended = false;
    }
    if (!ended && state.mode === null) commit({ endsSession: true, error: accountTexts.signedOutOffline });
  }
  await forgotten;
}

/** Ends the session of these credentials after a 401; later 401s for the same old token change nothing. */
export function expireSession(credentials: Credentials | null | undefined): void {
  refresh();
  if (!credentials || state.mode !== "account" || state.token === "") return;
  if (credentials.serverUrl !== state.serverUrl || credentials.token !== state.token) return;
  const previous = state;
  operation += 1;
  state = { ...state, token: "", expires_at: 0 };
  void forgetToken(previous);
  commit({ endsSession: true, error: accountTexts.expired });
}

/** Takes over a session obtained by another host's device-code sign-in. */
export async function adoptSession(answer: unknown, serverUrl: string): Promise<void> {
  refresh();
  let normalized: string;
  try {
    normalized = normalizeServerUrl(serverUrl);
  } catch {
    normalized = "";
  }
  if (normalized !== state.serverUrl) throw new Error(accountTexts.serverChanged);
  const session = sessionOf(answer, 256, true);
  operation += 1;
  const at = operation;
  try {
    await establish(session, normalized, at);
  } catch (failure) {
    if (operation !== at) return;
    const text = messageOf(failure, accountTexts.unreachable);
    commit({ error: text });
    throw new Error(text);
  }
}

start();
