// The release calendar's data: ISO weeks on calendar dates, the accepted form
// of a week answer, the request and the profile-scoped cache.
import { getProfileKey } from "../account/accountStore";
import { cacheGet, cachePut } from "../cache/kvCache";
import type { AnimeRecord } from "../titles/records";
import { accountApiRequest } from "./accountApi";

export type Tone = "dub" | "sub" | "unknown";

/** The title of an entry, as the details dialog opens it. */
export type CalendarAnime = AnimeRecord;

export interface CalendarItem {
  anime: CalendarAnime;
  id: string;
  season: number;
  episode: number;
  date: string;
  time: string | null;
  time_approximate: boolean;
  kind: "dub" | "sub" | "unknown";
  audio: "de" | "en" | null;
  language: string;
  source_url: string;
  status: "scheduled";
}

export interface CalendarWeek {
  week: string;
  items: CalendarItem[];
  timezone: string;
  source_timezone: string | null;
  time_note: string;
  available_weeks: string[];
  fetched_at: number | null;
  stale: boolean;
  errors: string[];
}

export const MAX_CALENDAR_ITEMS = 5_000;
export const WEEK = /^\d{4}-W\d{2}$/;
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;
export const calendarTexts = { invalid: "Ungültige Kalenderantwort." } as const;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";

/** Cuts to a number of code points, so no surrogate pair is split. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join("");
}

function parseItem(value: unknown): CalendarItem | null {
  if (!isObject(value)) return null;
  const anime = value.anime;
  if (!isObject(anime) || !isText(anime.id) || anime.id === "" || !isText(anime.title) || anime.title === "") return null;
  if (!isText(value.id) || value.id === "") return null;
  if (!Number.isInteger(value.season) || (value.season as number) < 0) return null;
  if (!Number.isInteger(value.episode) || (value.episode as number) < 1) return null;
  if (!isText(value.date) || !DATE.test(value.date)) return null;
  if (!("time" in value) || !(value.time === null || (isText(value.time) && TIME.test(value.time)))) return null;
  const kind = value.kind === "dub" || value.kind === "sub" ? value.kind : "unknown";
  const audio = value.audio === "de" || value.audio === "en" ? value.audio : null;
  if (kind === "dub" && audio === null) return null;
  const refs: Record<string, string> = {};
  if (isObject(anime.refs)) for (const [key, ref] of Object.entries(anime.refs)) if (isText(ref)) refs[key] = ref;
  const language = isText(value.language) ? cutText(value.language, 40) : "";
  return {
    anime: {
      ...(anime as Partial<AnimeRecord>),
      id: cutText(anime.id, 300),
      title: cutText(anime.title, 500),
      cover: isText(anime.cover) && anime.cover.length <= 2_700_000 ? anime.cover : "",
      description: isText(anime.description) ? cutText(anime.description, 5000) : "",
      refs,
    },
    id: cutText(value.id, 100),
    season: value.season as number,
    episode: value.episode as number,
    date: value.date,
    time: value.time as string | null,
    time_approximate: value.time_approximate !== false,
    kind,
    audio: kind === "dub" ? audio : null,
    language: language === "" ? "unknown" : language,
    source_url: isText(value.source_url) ? cutText(value.source_url, 2000) : "",
    status: "scheduled",
  };
}

export function parseCalendarWeek(value: unknown): CalendarWeek {
  if (!isObject(value)) throw new Error(calendarTexts.invalid);
  const week = isText(value.week) ? value.week.slice(0, 2000) : "";
  if (!WEEK.test(week) || !Array.isArray(value.items)) throw new Error(calendarTexts.invalid);
  const items: CalendarItem[] = [];
  for (const entry of value.items.slice(0, MAX_CALENDAR_ITEMS)) {
    const item = parseItem(entry);
    if (item) items.push(item);
  }
  const timezone = isText(value.timezone) ? cutText(value.timezone, 60) : "";
  const weeks = Array.isArray(value.available_weeks) ? value.available_weeks.filter((w): w is string => isText(w) && WEEK.test(w)) : [];
  return {
    week,
    items,
    timezone: timezone === "" ? "Europe/Berlin" : timezone,
    source_timezone: isText(value.source_timezone) ? cutText(value.source_timezone, 60) : null,
    time_note: isText(value.time_note) ? cutText(value.time_note, 500) : "",
    available_weeks: [...new Set(weeks)].sort(),
    fetched_at: typeof value.fetched_at === "number" && Number.isFinite(value.fetched_at) ? value.fetched_at : null,
    stale: value.stale === true,
    errors: Array.isArray(value.errors) ? value.errors.filter(isText).slice(0, 10).map((e) => cutText(e, 300)) : [],
  };
}

// ---------------------------------------------------------------- dates (UTC calendar dates)

const DAY_MS = 86_400_000;
const toUtc = (date: string) => Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10)));
const fromUtc = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export function addDays(date: string, days: number): string {
  return fromUtc(toUtc(date) + days * DAY_MS);
}

/** Monday 0 to Sunday 6. */
export function weekdayIndex(date: string): number {
  return (new Date(toUtc(date)).getUTCDay() + 6) % 7;
}

const berlinDate = new Intl.DateTimeFormat("en-CA", { timeZone: "Europe/Berlin", year: "numeric", month: "2-digit", day: "2-digit" });

/** Today's date in Berlin, whatever the device's own time zone. */
export function berlinToday(now: number): string {
  const parts = Object.fromEntries(berlinDate.formatToParts(new Date(now)).map((p) => [p.type, p.value]));
  return `${parts.year}-${parts.month}-${parts.day}`;
}

export function isoWeekOf(date: string): string {
  const thursday = addDays(date, 3 - weekdayIndex(date));
  const year = Number(thursday.slice(0, 4));
  const jan4 = `${year}-01-04`;
  const firstThursday = addDays(jan4, 3 - weekdayIndex(jan4));
  const number = 1 + Math.round((toUtc(thursday) - toUtc(firstThursday)) / (7 * DAY_MS));
  return `${year}-W${String(number).padStart(2, "0")}`;
}

/** The seven dates of a week, Monday first; null when the week text cannot name them. */
export function weekDays(week: string): string[] | null {
  if (!WEEK.test(week)) return null;
  const year = Number(week.slice(0, 4));
  const number = Number(week.slice(6));
  if (number < 1 || number > 53) return null;
  const jan4 = `${year}-01-04`;
  const monday = addDays(jan4, -weekdayIndex(jan4) + (number - 1) * 7);
  const days = Array.from({ length: 7 }, (_, i) => addDays(monday, i));
  return isoWeekOf(days[0]) === week ? days : null;
}

export const dayMonth = (date: string) => `${date.slice(8, 10)}.${date.slice(5, 7)}.`;

export function weekLabel(week: string): string {
  const days = weekDays(week);
  if (!days) return week;
  return `KW ${Number(week.slice(6))} · ${dayMonth(days[0])}–${dayMonth(days[6])}${days[6].slice(0, 4)}`;
}

// ---------------------------------------------------------------- request and cache

export interface WeekRequest {
  week: string | null;
  audio: "de" | "en" | null;
}

export function loadWeek(request: WeekRequest, signal?: AbortSignal): Promise<unknown> {
  const query = new URLSearchParams();
  if (request.week) query.set("week", request.week);
  if (request.audio) query.set("audio", request.audio);
  const text = query.toString();
  return accountApiRequest(`/api/calendar${text ? `?${text}` : ""}`, { signal });
}

export function calendarKey(request: WeekRequest): string {
  return `release-calendar-ui:v1:${request.week ?? "current"}:${request.audio ?? "all"}`;
}

export interface CalendarCache {
  read: (key: string) => Promise<unknown>;
  write: (key: string, value: unknown) => Promise<void>;
}

/** The cache of one profile; silent once another profile is current. */
export function calendarCache(profileKey: string): CalendarCache {
  const live = () => getProfileKey() === profileKey;
  return {
    read: async (key) => (live() ? cacheGet(`${profileKey}:${key}`) : undefined),
    write: async (key, value) => {
      if (live()) await cachePut(`${profileKey}:${key}`, value);
    },
  };
}

// The root asks on every render; one object per profile keeps the views'
// effects from reloading on each of them.
let lastCache: { profileKey: string; cache: CalendarCache } | null = null;

export const calendarService = {
  loadWeek,
  cacheFor(profileKey: string): CalendarCache {
    if (lastCache?.profileKey !== profileKey) lastCache = { profileKey, cache: calendarCache(profileKey) };
    return lastCache.cache;
  },
};

export interface LanguageLabel {
  short: string;
  long: string;
  tone: Tone;
}

const LANGUAGES: Record<string, LanguageLabel> = {
  "de-dub": { short: "DE Dub", long: "Deutsche Synchronisation", tone: "dub" },
  "en-dub": { short: "EN Dub", long: "Englische Synchronisation", tone: "dub" },
  "de-sub": { short: "JP · DE UT", long: "Japanisch mit deutschen Untertiteln – keine Synchronisation", tone: "sub" },
  "en-sub": { short: "JP · EN UT", long: "Japanisch mit englischen Untertiteln – keine Synchronisation", tone: "sub" },
};

export function languageLabel(language: string): LanguageLabel {
  return Object.hasOwn(LANGUAGES, language) ? LANGUAGES[language] : { short: "Sprache unklar", long: "Sprachfassung laut Quelle unbekannt", tone: "unknown" };
}

export const DAY_SHORT = ["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"] as const;
export const DAY_LONG = ["Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"] as const;

export const episodeText = (item: { season: number; episode: number }) =>
  item.season === 0 ? `Film ${item.episode}` : `Staffel ${item.season} · Folge ${item.episode}`;

export const timeText = (item: { time: string | null; time_approximate: boolean }) =>
  item.time === null ? "Uhrzeit offen" : `${item.time_approximate ? "~" : ""}${item.time} Uhr`;

export function fetchTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString("de-DE", { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" });
}

/** Compatibility decomposition, combining marks removed, German lower case. */
export function foldText(text: string): string {
  return text.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").toLocaleLowerCase("de-DE");
}
