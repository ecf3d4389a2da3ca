// Opening and ending intervals of one episode: the account server first, then
// the AniSkip API, each answer checked, and cached with a short life when empty.
import { cacheGet, cachePut } from "../cache/kvCache";
import { ANISKIP_API_URL } from "../config/outsideHosts";
import { declaresMoreThan, readCappedText } from "../http/cappedBody";
import { withTimeLimit } from "../http/timeLimit";
import { serverFetch } from "../server/serverClient";

export type SkipType = "op" | "ed";

export interface SkipInterval {
  type: SkipType;
  start: number;
  end: number;
}

export const skipTexts = {
  invalid: "Ungültige Intro-Zeitmarken.",
  badAniSkip: "AniSkip liefert eine ungültige Antwort.",
  badServer: "Der Server liefert ungültige Intro-Zeitmarken.",
  tooLarge: "AniSkip-Antwort ist zu groß.",
  contradictory404: "AniSkip liefert eine widersprüchliche 404-Antwort.",
  unavailable: "Intro-Zeitmarken sind gerade nicht erreichbar.",
  status: (status: number) => `AniSkip antwortet mit ${status}.`,
} as const;

/** A failure of this module, with a German text that may be shown. */
class SkipError extends Error {}

const MAX_DURATION = 172_800;
const MAX_EXAMINED = 100;
const SKIP_CAP = 512_000;
const ANISKIP_LIMIT_MS = 5_000;
const USABLE_MS = 604_800_000;
const FRESH_WITH_INTERVALS_MS = 86_400_000;
const FRESH_WITHOUT_MS = 300_000;

type Loose = Record<string, unknown>;
const isObject = (value: unknown): value is Loose => !!value && typeof value === "object" && !Array.isArray(value);

export function validSkipDuration(duration: unknown): duration is number {
  return typeof duration === "number" && Number.isFinite(duration) && duration > 0 && duration <= MAX_DURATION;
}

export function validSkipKey(malId: unknown, episode: unknown, duration: unknown): boolean {
  return (
    Number.isSafeInteger(malId) && (malId as number) >= 1 && (malId as number) <= 99_999_999 &&
    Number.isSafeInteger(episode) && (episode as number) >= 1 && (episode as number) <= 99_999 &&
    validSkipDuration(duration)
  );
}

/** Of the first 100 entries, the well-formed op/ed intervals inside the episode, once each, by start then end. */
export function normalizeSkipIntervals(list: unknown, duration: number): SkipInterval[] {
  if (!validSkipDuration(duration) || !Array.isArray(list)) throw new SkipError(skipTexts.invalid);
  const seen = new Set<string>();
  const intervals: SkipInterval[] = [];
  for (const item of list.slice(0, MAX_EXAMINED)) {
    if (!isObject(item) || (item.type !== "op" && item.type !== "ed")) continue;
    const { start, end } = item;
    if (typeof start !== "number" || typeof end !== "number" || !Number.isFinite(start) || !Number.isFinite(end)) continue;
    if (!(start >= 0 && start < end && end <= duration)) continue;
    const key = `${item.type}:${start}:${end}`;
    if (seen.has(key)) continue;
    seen.add(key);
    intervals.push({ type: item.type, start, end });
  }
  return intervals.sort((a, b) => a.start - b.start || a.end - b.end);
}

export function parseAniSkipTimes(answer: unknown, duration: number): { found: boolean; intervals: SkipInterval[] } {
  if (!isObject(answer) || typeof answer.found !== "boolean" || !Array.isArray(answer.results))
    throw new SkipError(skipTexts.badAniSkip);
  if (!answer.found) return { found: false, intervals: [] };
  const raw = answer.results.slice(0, MAX_EXAMINED).flatMap((result) => {
    if (!isObject(result) || !isObject(result.interval)) return [];
    return [{ type: result.skipType, start: result.interval.startTime, end: result.interval.endTime }];
  });
  return { found: true, intervals: normalizeSkipIntervals(raw, duration) };
}

export function parseServerSkips(answer: unknown, duration: number): { intervals: SkipInterval[]; error: boolean } {
  if (!isObject(answer) || !Array.isArray(answer.intervals) || (answer.error !== undefined && typeof answer.error !== "string"))
    throw new SkipError(skipTexts.badServer);
  return { intervals: normalizeSkipIntervals(answer.intervals, duration), error: typeof answer.error === "string" && answer.error !== "" };
}

export function readCachedSkips(value: unknown, duration: number, now: number): { intervals: SkipInterval[]; fresh: boolean } | null {
  if (!isObject(value) || !Array.isArray(value.intervals)) return null;
  const { at } = value;
  if (typeof at !== "number" || !Number.isFinite(at) || at > now || now - at > USABLE_MS) return null;
  let intervals: SkipInterval[];
  try {
    intervals = normalizeSkipIntervals(value.intervals, duration);
  } catch {
    return null;
  }
  if (value.intervals.length > 0 && intervals.length === 0) return null;
  const age = now - at;
  return { intervals, fresh: age < (intervals.length > 0 ? FRESH_WITH_INTERVALS_MS : FRESH_WITHOUT_MS) };
}

/** The answer's JSON, read under the 512,000-byte cap. */
export async function readSkipJson(response: Response): Promise<unknown> {
  if (declaresMoreThan(response, SKIP_CAP)) {
    void response.body?.cancel().catch(() => undefined);
    throw new SkipError(skipTexts.tooLarge);
  }
  const text = await readCappedText(response, SKIP_CAP, { tooLarge: skipTexts.tooLarge });
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new SkipError(skipTexts.badAniSkip);
  }
}

const threeDecimals = (duration: number) => duration.toFixed(3);

async function askAniSkip(malId: number, episode: number, duration: number): Promise<SkipInterval[]> {
  const address = `${ANISKIP_API_URL}/v2/skip-times/${malId}/${episode}?types[]=op&types[]=ed&episodeLength=${threeDecimals(duration)}`;
  return withTimeLimit(ANISKIP_LIMIT_MS, async (signal) => {
    const response = await fetch(address, { headers: { Accept: "application/json" }, signal });
    if (!response.ok && response.status !== 404) {
      void response.body?.cancel().catch(() => undefined);
      throw new SkipError(skipTexts.status(response.status));
    }
    const parsed = parseAniSkipTimes(await readSkipJson(response), duration);
    if (response.status === 404 && parsed.found) throw new SkipError(skipTexts.contradictory404);
    return parsed.intervals;
  });
}

/** The opening and ending intervals of one episode (empty when none are known). */
export async function loadSkips(malId: number, episode: number, duration: number): Promise<SkipInterval[]> {
  if (!validSkipKey(malId, episode, duration)) return [];
  const cacheKey = `skips:v2:${malId}:${episode}:${threeDecimals(duration)}`;
  const cached = readCachedSkips(await cacheGet(cacheKey), duration, Date.now());
  if (cached?.fresh) return cached.intervals;

  let serverFallback: SkipInterval[] = [];
  try {
    const query = new URLSearchParams({ mal_id: String(malId), episode: String(episode), duration: String(duration) });
    const answer = parseServerSkips(await serverFetch(`/api/skips?${query}`), duration);
    if (!answer.error) {
      await cachePut(cacheKey, { intervals: answer.intervals, at: Date.now() });
      return answer.intervals;
    }
    serverFallback = answer.intervals;
  } catch {
    // a guest, an unreachable server or a malformed answer: AniSkip is next
  }

  try {
    const intervals = await askAniSkip(malId, episode, duration);
    await cachePut(cacheKey, { intervals, at: Date.now() });
    return intervals;
  } catch (error) {
    if (cached && cached.intervals.length > 0) return cached.intervals;
    if (serverFallback.length > 0) return serverFallback;
    throw new Error(error instanceof SkipError ? error.message : skipTexts.unavailable);
  }
}
