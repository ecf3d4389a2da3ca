// The authorised request to the account server that the calendar and the
// notifications share. A request belongs to the sign-in it started under: an
// account change aborts it at once, and its answer is never applied afterwards.
import { expireSession, getCredentials, getProfileKey, subscribeAccount } from "../account/accountStore";

export const ACCOUNT_API_LIMIT_MS = 15_000;

export const accountApiTexts = {
  signIn: "Mit persönlichem Tovel-Konto anmelden.",
  aborted: "Anfrage wurde abgebrochen.",
  again: "Bitte erneut anmelden.",
} as const;

export class AccountApiError extends Error {
  readonly status: number;
  constructor(message: string, status = 0) {
    super(message);
    this.name = "AccountApiError";
    this.status = status;
  }
}

export interface AccountApiOptions {
  method?: string;
  body?: unknown;
  signal?: AbortSignal;
}

export async function accountApiRequest<T = unknown>(path: string, options: AccountApiOptions = {}): Promise<T> {
  const credentials = getCredentials();
  if (!credentials) throw new AccountApiError(accountApiTexts.signIn);
  const profile = getProfileKey();
  const current = () => {
    const now = getCredentials();
    return getProfileKey() === profile && now !== null && now.serverUrl === credentials.serverUrl && now.token === credentials.token;
  };
  const controller = new AbortController();
  const abort = () => controller.abort();
  const timer = setTimeout(abort, ACCOUNT_API_LIMIT_MS);
  const unsubscribe = subscribeAccount(() => {
    if (!current()) abort();
  });
  options.signal?.addEventListener("abort", abort);
  if (options.signal?.aborted) abort();
  try {
    const headers: Record<string, string> = { Authorization: `Bearer ${credentials.token}` };
    const init: RequestInit = { method: options.method ?? "GET", headers, cache: "no-store", signal: controller.signal };
    if (options.body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(options.body);
    }
    let response: Response;
    try {
      response = await fetch(credentials.serverUrl + path, init);
    } catch (error) {
      if (controller.signal.aborted) throw new AccountApiError(accountApiTexts.aborted);
      throw error;
    }
    if (!current() || controller.signal.aborted) throw new AccountApiError(accountApiTexts.aborted);
    if (response.status === 401) {
      expireSession(credentials);
      throw new AccountApiError(accountApiTexts.again, 401);
    }
    if (response.status < 200 || response.status > 299) throw new AccountApiError(`HTTP ${response.status}`, response.status);
    let parsed: T;
    try {
      parsed = (await response.json()) as T;
    } catch (error) {
      if (controller.signal.aborted) throw new AccountApiError(accountApiTexts.aborted);
      throw error;
    }
    if (!current() || controller.signal.aborted) throw new AccountApiError(accountApiTexts.aborted);
    return parsed;
  } finally {
    clearTimeout(timer);
    unsubscribe();
    options.signal?.removeEventListener("abort", abort);
  }
}
