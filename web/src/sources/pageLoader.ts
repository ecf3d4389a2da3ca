// Provider pages through the native `fetch_source` (page mode), cached in the
// key-value cache as {html, at}: fresh for 15 min, answered after a failure
// for 7 days. Identical addresses share one pending load.
import { cacheGet, cachePut } from "../cache/kvCache";
import { fetchSource } from "../host/native";
import { asError, isRecord } from "./text";

export const PAGE_FRESH_MS = 900_000;
export const PAGE_STALE_MS = 604_800_000;

const FETCH_FAILED = "Quellenabruf fehlgeschlagen.";
const CHALLENGE_MARKS = /cf-chl-|<title>just a moment|<title>access denied/i;

export function isChallengePage(text: string): boolean {
  return CHALLENGE_MARKS.test(text);
}

/** Age of a cache entry's `at`, or null when it has none or lies in the future. */
export function entryAge(entry: unknown, now = Date.now()): number | null {
  if (!isRecord(entry)) return null;
  const at = entry.at;
  if (typeof at !== "number" || !Number.isFinite(at) || at > now) return null;
  return now - at;
}

/** A field of a cache entry younger than `maxAge`, else undefined. */
export function freshField(entry: unknown, field: string, maxAge: number): unknown {
  const age = entryAge(entry);
  if (age === null || age >= maxAge || !isRecord(entry) || !(field in entry)) return undefined;
  return entry[field];
}

/** The page text of one `fetch_source` call; the command's own message is the failure. */
export async function fetchPageText(address: string): Promise<string> {
  let answer: unknown;
  try {
    answer = await fetchSource(address, false);
  } catch (error) {
    throw asError(error, FETCH_FAILED);
  }
  const html = isRecord(answer) ? answer.html : undefined;
  return typeof html === "string" ? html : "";
}

export interface PageLoaderRules {
  /** Cache key prefix, followed by the page address. */
  prefix: string;
  accepts(text: string): boolean;
  refusal: string;
}

export type PageLoader = (address: string) => Promise<string>;

export function createPageLoader(rules: PageLoaderRules): PageLoader {
  const pending = new Map<string, Promise<string>>();

  async function load(address: string): Promise<string> {
    const key = rules.prefix + address;
    const cached = await cacheGet(key);
    const html = isRecord(cached) && typeof cached.html === "string" ? cached.html : null;
    const age = html === null ? null : entryAge(cached);
    if (html !== null && age !== null && age < PAGE_FRESH_MS) return html;
    try {
      const text = await fetchPageText(address);
      // A refused page never replaces a good entry.
      if (!rules.accepts(text)) throw new Error(rules.refusal);
      // The write goes on behind the answer (cachePut never rejects).
      void cachePut(key, { html: text, at: Date.now() });
      return text;
    } catch (error) {
      const staleAge = html === null ? null : entryAge(cached);
      if (html !== null && staleAge !== null && staleAge < PAGE_STALE_MS) return html;
      throw error;
    }
  }

  return (address: string) => {
    let shared = pending.get(address);
    if (!shared) {
      shared = load(address).finally(() => pending.delete(address));
      pending.set(address, shared);
    }
    return shared;
  };
}
