// The account server's management paths: the account's facts, the password
// change and signing out every other sign-in, with the bearer of the current
// sign-in. A 401 expires the local sign-in through the account store.
import { expireSession, type Credentials } from "../account/accountStore";
import { TimeLimitError, withTimeLimit } from "../http/timeLimit";

export type ManagementKind =
  | "session"
  | "wrong_password"
  | "rate_limited"
  | "invalid"
  | "offline"
  | "server"
  | "bad_response"
  | "aborted";

export const managementTexts: Record<ManagementKind, string> = {
  wrong_password: "Das aktuelle Passwort stimmt nicht.",
  session: "Deine Sitzung ist abgelaufen. Bitte melde dich erneut an – deine lokalen Daten bleiben erhalten.",
  rate_limited: "Zu viele Versuche.",
  invalid: "Passwörter müssen 1–128 Zeichen haben.",
  offline: "Keine Verbindung zum Server. Bitte später erneut versuchen.",
  server: "Der Server antwortet gerade nicht. Bitte später erneut versuchen.",
  bad_response: "Der Server hat unerwartet geantwortet.",
  aborted: "",
};

export class AccountManagementError extends Error {
  readonly kind: ManagementKind;
  readonly retryAfter: number;
  readonly status: number;
  constructor(kind: ManagementKind, status = 0, retryAfter = 0) {
    super(kind);
    this.name = "AccountManagementError";
    this.kind = kind;
    this.status = status;
    this.retryAfter = retryAfter;
  }
}

export function errorKind(error: unknown): ManagementKind {
  return error instanceof AccountManagementError ? error.kind : "server";
}

export interface AccountDetails {
  user: { id: string; username: string };
  created_at: number;
  expires_at: number;
  active_sessions: number;
}

export interface RevokeResult {
  ok: true;
  revoked_sessions: number;
}

const REQUEST_LIMIT_MS = 15_000;
const MAX_PASSWORD_CODE_POINTS = 128;

/** Seconds to wait from a Retry-After header: digits or an HTTP date, 1…3600; else 30. */
export function parseRetryAfter(header: string | null | undefined, now = Date.now()): number {
  const value = (header ?? "").trim();
  const clamp = (seconds: number) => Math.min(3600, Math.max(1, seconds));
  if (/^[0-9]+$/.test(value)) return clamp(Number(value));
  if (value !== "") {
    const at = Date.parse(value);
    if (Number.isFinite(at)) return clamp(Math.ceil((at - now) / 1000));
  }
  return 30;
}

export async function accountManagementRequest(
  connection: Credentials,
  path: string,
  init: { method: "GET" | "POST"; body?: unknown },
  signal?: AbortSignal,
): Promise<unknown> {
  const callerAborted = () => signal?.aborted === true;
  try {
    return await withTimeLimit(REQUEST_LIMIT_MS, async (limit) => {
      const both = signal ? AbortSignal.any([limit, signal]) : limit;
      let response: Response;
      try {
        response = await fetch(connection.serverUrl.replace(/\/+$/, "") + path, {
          method: init.method,
          headers: {
            Authorization: `Bearer ${connection.token}`,
            ...(init.body !== undefined ? { "Content-Type": "application/json" } : {}),
          },
          body: init.body !== undefined ? JSON.stringify(init.body) : undefined,
          cache: "no-store",
          credentials: "omit",
          referrerPolicy: "no-referrer",
          signal: both,
        });
      } catch (error) {
        if (callerAborted()) throw new AccountManagementError("aborted");
        throw error;
      }
      if (!response.ok) return response;
      try {
        return { parsed: await response.json() };
      } catch {
        throw new AccountManagementError(callerAborted() ? "aborted" : "bad_response", response.status);
      }
    }).then((outcome) => (outcome instanceof Response ? refused(connection, outcome, callerAborted()) : outcome.parsed));
  } catch (error) {
    if (error instanceof AccountManagementError) throw error;
    throw new AccountManagementError(callerAborted() ? "aborted" : error instanceof TimeLimitError ? "server" : "offline");
  }
}

/** The kind of a refused answer; a 401 expires this sign-in unless the caller gave up. */
function refused(connection: Credentials, response: Response, callerAborted: boolean): never {
  const status = response.status;
  if (status === 401) {
    if (!callerAborted) expireSession(connection);
    throw new AccountManagementError("session", 401);
  }
  if (status === 403) throw new AccountManagementError("wrong_password", 403);
  if (status === 429) throw new AccountManagementError("rate_limited", 429, parseRetryAfter(response.headers.get("Retry-After")));
  if (status === 400 || status === 422) throw new AccountManagementError("invalid", status);
  throw new AccountManagementError("server", status);
}

const positiveTime = (value: unknown) => typeof value === "number" && Number.isFinite(value) && value > 0;
const count = (value: unknown) => Number.isSafeInteger(value) && (value as number) >= 0;

export async function fetchAccountDetails(connection: Credentials, signal?: AbortSignal): Promise<AccountDetails> {
  const answer = (await accountManagementRequest(connection, "/api/auth/account", { method: "GET" }, signal)) as Record<string, unknown> | null;
  const user = answer?.user as Record<string, unknown> | undefined;
  if (
    !answer ||
    typeof answer !== "object" ||
    !user ||
    typeof user.id !== "string" ||
    user.id === "" ||
    typeof user.username !== "string" ||
    !positiveTime(answer.created_at) ||
    !positiveTime(answer.expires_at) ||
    !count(answer.active_sessions)
  ) {
    throw new AccountManagementError("bad_response", 200);
  }
  return {
    user: { id: user.id, username: user.username },
    created_at: answer.created_at as number,
    expires_at: answer.expires_at as number,
    active_sessions: answer.active_sessions as number,
  };
}

function revokeResult(answer: unknown): RevokeResult {
  const value = answer as Record<string, unknown> | null;
  if (!value || value.ok !== true || !count(value.revoked_sessions)) throw new AccountManagementError("bad_response", 200);
  return { ok: true, revoked_sessions: value.revoked_sessions as number };
}

const passwordValid = (password: string) => password !== "" && [...password].length <= MAX_PASSWORD_CODE_POINTS;

export async function changePassword(
  connection: Credentials,
  current: string,
  next: string,
  signal?: AbortSignal,
): Promise<RevokeResult> {
  if (!passwordValid(current) || !passwordValid(next)) throw new AccountManagementError("invalid");
  const answer = await accountManagementRequest(
    connection,
    "/api/auth/password",
    { method: "POST", body: { current_password: current, new_password: next } },
    signal,
  );
  return revokeResult(answer);
}

export async function signOutOtherSessions(connection: Credentials, current: string, signal?: AbortSignal): Promise<RevokeResult> {
  if (!passwordValid(current)) throw new AccountManagementError("invalid");
  const answer = await accountManagementRequest(
    connection,
    "/api/auth/logout-others",
    { method: "POST", body: { current_password: current } },
    signal,
  );
  return revokeResult(answer);
}

/** The hint under the repeat field: no verdict while the repeat is still a beginning of the new one. */
export function repeatHint(next: string, repeat: string): string {
  if (next === "" || repeat === "") return "\u00a0";
  if (next === repeat) return "Stimmt überein.";
  if (next.startsWith(repeat)) return "\u00a0";
  return "Stimmt noch nicht mit dem neuen Passwort überein.";
}

export const codePoints = (text: string) => [...text].length;
