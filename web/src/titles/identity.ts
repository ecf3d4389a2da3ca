// A title's outside identity: its MyAnimeList and AniList ids from the AniList
// GraphQL endpoint, and AniSkip's relation rules, which map an episode of a
// later season to the MyAnimeList entry and episode its skip times are kept
// under. The failure texts are English on purpose: callers treat any failure
// as "no mapping yet" and never show it.
import { cacheGet, cachePut } from "../cache/kvCache";
import { ANILIST_GRAPHQL_URL, ANISKIP_API_URL } from "../config/outsideHosts";
import { readCappedText } from "../http/cappedBody";
import { withTimeLimit } from "../http/timeLimit";
import type { AnimeRecord, SeasonRecord } from "./records";
import { titleKey } from "./titleKey";

export interface AnimeIdentity {
  mal_id: number;
  anilist_id?: number;
}

export interface RelationRule {
  from: { start: number; end?: number };
  to: { malId: number; start: number; end?: number };
}

export interface MalEpisode {
  malId: number;
  episode: number;
}

export const IDENTITY_FAILED = "AniList identity lookup failed.";
export const RELATIONS_FAILED = "AniSkip relation lookup failed.";

const IDENTITY_CAP = 1_000_000;
const RELATIONS_CAP = 256_000;
const IDENTITY_LIMIT_MS = 7_000;
const RELATIONS_LIMIT_MS = 6_000;
const IDENTITY_FRESH_MS = 2_592_000_000;
const NO_IDENTITY_FRESH_MS = 21_600_000;
const RULES_FRESH_MS = 604_800_000;
const NO_RULES_FRESH_MS = 86_400_000;
const MAX_NAMES = 6;
const MAX_RULES = 128;
const FORMATS: ReadonlySet<unknown> = new Set(["TV", "TV_SHORT", "ONA", "OVA"]);

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => !!value && typeof value === "object" && !Array.isArray(value);
const isPositiveSafeInteger = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) > 0;

function freshAt(at: unknown, lifetime: number, now: number): boolean {
  return typeof at === "number" && Number.isFinite(at) && at <= now && now - at < lifetime;
}

// --- Identity ------------------------------------------------------------------

function identityQuery(count: number): string {
  const declarations = Array.from({ length: count }, (_, i) => `$q${i}:String!`).join(",");
  const pages = Array.from(
    { length: count },
    (_, i) =>
      `q${i}:Page(page:1,perPage:10){media(search:$q${i},type:ANIME,isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA]){id idMal format seasonYear title{english romaji native} synonyms}}`,
  ).join("");
  return `query(${declarations}){${pages}}`;
}

function identityNames(record: AnimeRecord, extraNames: readonly unknown[]): { names: string[]; keys: string[] } {
  const names: string[] = [];
  const keys: string[] = [];
  for (const raw of [record.title, ...extraNames]) {
    if (names.length === MAX_NAMES) break;
    if (typeof raw !== "string") continue;
    const name = raw.replace(/\s+/g, " ").trim().slice(0, 200);
    const key = titleKey(name);
    if (!key || keys.includes(key)) continue;
    names.push(name);
    keys.push(key);
  }
  return { names, keys };
}

function cachedIdentity(value: unknown, now: number): { identity: AnimeIdentity | null } | undefined {
  if (!isObject(value)) return undefined;
  const { identity, at } = value;
  if (identity === null) return freshAt(at, NO_IDENTITY_FRESH_MS, now) ? { identity: null } : undefined;
  if (!isObject(identity) || !isPositiveSafeInteger(identity.mal_id) || !freshAt(at, IDENTITY_FRESH_MS, now)) return undefined;
  if (identity.anilist_id !== undefined && !isPositiveSafeInteger(identity.anilist_id)) return undefined;
  return { identity: identityOf(identity.mal_id, identity.anilist_id as number | undefined) };
}

function identityOf(malId: number, anilistId?: number): AnimeIdentity {
  return anilistId === undefined ? { mal_id: malId } : { mal_id: malId, anilist_id: anilistId };
}

/** The unique identity the answer's candidates agree on, or null. */
function identityFromAnswer(answer: unknown, year: string, keys: readonly string[]): AnimeIdentity | null {
  if (!isObject(answer) || !isObject(answer.data) || (Array.isArray(answer.errors) && answer.errors.length > 0))
    throw new Error("AniList identity response is incomplete.");
  const wanted = new Set(keys);
  const byMal = new Map<number, Set<number>>();
  for (const page of Object.values(answer.data)) {
    const media = isObject(page) && Array.isArray(page.media) ? page.media : [];
    for (const candidate of media) {
      if (!isObject(candidate) || !FORMATS.has(candidate.format) || String(candidate.seasonYear) !== year) continue;
      if (!isPositiveSafeInteger(candidate.idMal) || !isPositiveSafeInteger(candidate.id)) continue;
      const titles = isObject(candidate.title) ? [candidate.title.english, candidate.title.romaji, candidate.title.native] : [];
      const synonyms = Array.isArray(candidate.synonyms) ? candidate.synonyms : [];
      const matches = [...titles, ...synonyms].some((name) => typeof name === "string" && wanted.has(titleKey(name)));
      if (!matches) continue;
      const ids = byMal.get(candidate.idMal) ?? new Set<number>();
      ids.add(candidate.id);
      byMal.set(candidate.idMal, ids);
    }
  }
  if (byMal.size !== 1) return null;
  const [[malId, anilistIds]] = byMal;
  return identityOf(malId, anilistIds.size === 1 ? [...anilistIds][0] : undefined);
}

async function askAniList(names: readonly string[]): Promise<unknown> {
  const variables = Object.fromEntries(names.map((name, i) => [`q${i}`, name]));
  return withTimeLimit(IDENTITY_LIMIT_MS, async (signal) => {
    const response = await fetch(ANILIST_GRAPHQL_URL, {
      method: "POST",
      headers: { Accept: "application/json", "Content-Type": "application/json" },
      body: JSON.stringify({ query: identityQuery(names.length), variables }),
      signal,
    });
    if (!response.ok) {
      void response.body?.cancel().catch(() => undefined);
      throw new Error(`AniList HTTP ${response.status}`);
    }
    const text = await readCappedText(response, IDENTITY_CAP, {
      tooLarge: "Identity response exceeds the size limit.",
      noBody: "Identity response body is unavailable.",
    });
    return JSON.parse(text) as unknown;
  });
}

/** The title's MyAnimeList id (and AniList id when unique), or null when no unique match exists. */
export async function lookupAnimeIdentity(record: AnimeRecord, extraNames: readonly string[] = []): Promise<AnimeIdentity | null> {
  if (record.media_type !== undefined && record.media_type !== "anime") return null;
  if (isPositiveSafeInteger(record.mal_id))
    return identityOf(record.mal_id, isPositiveSafeInteger(record.anilist_id) ? record.anilist_id : undefined);
  const year = record.year;
  if (typeof year !== "string" || !/^(?:19|20)\d{2}$/.test(year)) return null;
  const { names, keys } = identityNames(record, extraNames);
  if (names.length === 0) return null;
  const cacheKey = `anime-identity:v1:${year}:${[...keys].sort().join("|")}`;
  const cached = cachedIdentity(await cacheGet(cacheKey), Date.now());
  if (cached) return cached.identity;
  let identity: AnimeIdentity | null;
  try {
    identity = identityFromAnswer(await askAniList(names), year, keys);
  } catch {
    throw new Error(IDENTITY_FAILED);
  }
  await cachePut(cacheKey, { identity, at: Date.now() });
  return identity;
}

// --- Relation rules -----------------------------------------------------------

function validBound(value: unknown): value is number {
  return isPositiveSafeInteger(value);
}

function validEnd(end: unknown, start: number): boolean {
  return end === undefined || (isPositiveSafeInteger(end) && end >= start);
}

/** A fresh copy of a valid rule, else nothing. */
function validRule(value: unknown): RelationRule | undefined {
  if (!isObject(value) || !isObject(value.from) || !isObject(value.to)) return undefined;
  const { from, to } = value;
  if (!validBound(from.start) || !validEnd(from.end, from.start)) return undefined;
  if (!isPositiveSafeInteger(to.malId) || !validBound(to.start) || !validEnd(to.end, to.start)) return undefined;
  const rule: RelationRule = { from: { start: from.start }, to: { malId: to.malId, start: to.start } };
  if (from.end !== undefined) rule.from.end = from.end as number;
  if (to.end !== undefined) rule.to.end = to.end as number;
  return rule;
}

function validRules(list: readonly unknown[]): RelationRule[] {
  const rules: RelationRule[] = [];
  for (const item of list) {
    const rule = validRule(item);
    if (rule) rules.push(rule);
    if (rules.length === MAX_RULES) break;
  }
  return rules;
}

async function askAniSkipRules(malId: number): Promise<{ rules: RelationRule[]; found: boolean }> {
  return withTimeLimit(RELATIONS_LIMIT_MS, async (signal) => {
    const response = await fetch(`${ANISKIP_API_URL}/v2/relation-rules/${malId}`, { headers: { Accept: "application/json" }, signal });
    if (!response.ok && response.status !== 404) {
      void response.body?.cancel().catch(() => undefined);
      throw new Error(`AniSkip HTTP ${response.status}`);
    }
    const answer = JSON.parse(
      await readCappedText(response, RELATIONS_CAP, {
        tooLarge: "Relation response exceeds the size limit.",
        noBody: "Relation response body is unavailable.",
      }),
    ) as unknown;
    if (response.status === 404) {
      if (isObject(answer) && answer.found === false && Array.isArray(answer.rules) && answer.rules.length === 0)
        return { rules: [], found: false };
      throw new Error("AniSkip HTTP 404");
    }
    if (!isObject(answer) || typeof answer.found !== "boolean" || !Array.isArray(answer.rules))
      throw new Error("AniSkip relation response is incomplete.");
    if (answer.found && !answer.rules.some(isObject)) throw new Error("AniSkip relation response contains no rules.");
    const rules = validRules(answer.rules);
    return { rules, found: rules.length > 0 };
  });
}

/** AniSkip's valid relation rules for a MyAnimeList id (at most 128). */
export async function loadRelationRules(malId: number): Promise<RelationRule[]> {
  if (!isPositiveSafeInteger(malId) || malId > 99_999_999) throw new Error(RELATIONS_FAILED);
  const cacheKey = `aniskip-rules:v2:${malId}`;
  const cached = await cacheGet(cacheKey);
  if (isObject(cached) && Array.isArray(cached.rules) && typeof cached.found === "boolean") {
    if (freshAt(cached.at, cached.found ? RULES_FRESH_MS : NO_RULES_FRESH_MS, Date.now())) return validRules(cached.rules);
  }
  let result: { rules: RelationRule[]; found: boolean };
  try {
    result = await askAniSkipRules(malId);
  } catch {
    throw new Error(RELATIONS_FAILED);
  }
  await cachePut(cacheKey, { ...result, at: Date.now() });
  return result.rules;
}

// --- Episode mapping ------------------------------------------------------------

function seasonOf(title: Pick<AnimeRecord, "seasons">, number: number): SeasonRecord | undefined {
  return Array.isArray(title.seasons) ? title.seasons.find((season) => season && season.number === number) : undefined;
}

function hasEpisode(title: Pick<AnimeRecord, "seasons">, season: number, episode: number): boolean {
  const record = seasonOf(title, season);
  return !!record && Array.isArray(record.episodes) && record.episodes.some((item) => item && item.number === episode);
}

/** The episode's number counted across seasons 1 … season, when every season numbers its episodes 1, 2, … without gap. */
export function absoluteEpisodeNumber(title: Pick<AnimeRecord, "seasons">, season: number, episode: number): number | null {
  if (!Number.isSafeInteger(season) || season < 1 || season > 100 || !Number.isSafeInteger(episode) || episode < 1) return null;
  if (!hasEpisode(title, season, episode)) return null;
  let before = 0;
  for (let number = 1; number <= season; number++) {
    const record = seasonOf(title, number);
    if (!record || !Array.isArray(record.episodes) || record.episodes.length === 0) return null;
    const numbers = record.episodes.map((item) => item?.number).sort((a, b) => a - b);
    if (!numbers.every((value, index) => value === index + 1)) return null;
    if (number < season) before += numbers.length;
    else if (episode > numbers.length) return null;
  }
  const absolute = before + episode;
  return Number.isSafeInteger(absolute) && absolute <= 100_000 ? absolute : null;
}

function applyRule(rule: RelationRule, absolute: number): MalEpisode | null {
  const valid = validRule(rule);
  if (!valid || absolute < valid.from.start || (valid.from.end !== undefined && absolute > valid.from.end)) return null;
  const episode = valid.to.start + (absolute - valid.from.start);
  if (!Number.isSafeInteger(episode) || episode < 1 || (valid.to.end !== undefined && episode > valid.to.end)) return null;
  return { malId: valid.to.malId, episode };
}

/** The MyAnimeList entry and episode that an episode's skip times are kept under, or null. */
export async function mapEpisodeToMal(title: AnimeRecord, season: number, episode: number): Promise<MalEpisode | null> {
  if (title.media_type !== undefined && title.media_type !== "anime") return null;
  if (!Number.isSafeInteger(season) || season < 1 || season > 100 || !Number.isSafeInteger(episode) || episode < 1) return null;
  if (!hasEpisode(title, season, episode)) return null;
  const seasonMal = isObject(title.mal_ids) ? title.mal_ids[String(season)] : undefined;
  if (isPositiveSafeInteger(seasonMal)) return { malId: seasonMal, episode };
  const base = isPositiveSafeInteger(title.mal_id) ? title.mal_id : (await lookupAnimeIdentity(title))?.mal_id;
  if (!base) return null;
  if (season === 1) return { malId: base, episode };
  const absolute = absoluteEpisodeNumber(title, season, episode);
  if (absolute === null) return null;
  const applied = (await loadRelationRules(base)).map((rule) => applyRule(rule, absolute)).filter((hit) => hit !== null);
  return applied.length === 1 ? applied[0] : null;
}
