// The stored forms of the profile bank: the saved form of a title, the
// canonical bank written to the journal record and to the native bank file,
// the rejected surprise titles, and the settings normalisers.
//
// Pure and deterministic: an unchanged bank gives an unchanged canonical value,
// which the native revision rule relies on. Only keys the native bank rules
// allow are emitted; their byte limits are not applied here (a title too long
// for the native copy still reaches the journal record).
import { normalizeAccent, normalizeAppearance, type AccentId, type Appearance } from "../appearance/appearance";
import { normalizePerformanceMode, type PerformanceSetting } from "../performance/performanceMode";
import { artworkCover, validArtworkSource, validArtworkUrl } from "../titles/artwork";
import type { AnimeRecord, ArtworkSource, AudioLanguage, MediaType } from "../titles/records";
import { titleKey } from "../titles/titleKey";

export interface LibraryEntry {
  id: string;
  title: string;
  cover: string;
  description: string;
  refs: Record<string, string>;
  backdrop?: string;
  artwork_source?: ArtworkSource;
  media_type?: MediaType;
  mal_id?: number;
  mal_ids?: Record<string, number>;
  year?: string;
  genres?: string[];
  tags?: string[];
  anilist_id?: number;
  audio_available?: AudioLanguage[];
}

export interface ProgressEntry {
  anime_id: string;
  season: number;
  episode: number;
  position: number;
  duration: number;
  audio: AudioLanguage;
  completed: boolean;
  updated_at: number;
}

export interface BankSettings {
  audio?: "auto" | AudioLanguage;
  autoplay?: boolean;
  skipIntro?: boolean;
  universalSearch?: boolean;
  surpriseRejected?: string[];
  appearance?: Appearance;
  accent?: AccentId;
  performance?: PerformanceSetting;
  diagnostics?: boolean;
}

/** Settings after `canonicalBank`: the six normalised values are always there. */
export type CanonicalSettings = BankSettings &
  Required<Pick<BankSettings, "universalSearch" | "surpriseRejected" | "appearance" | "accent" | "performance" | "diagnostics">>;

export type BankEventKind = "library" | "progress" | "settings";

export interface BankEvent {
  id: string;
  kind: BankEventKind;
  key: string;
  created_at: unknown;
  data: LibraryEntry | ProgressEntry | BankSettings | null;
}

export interface ProfileBank {
  profile_key: string;
  device_id: string;
  library: LibraryEntry[];
  progress: Record<string, ProgressEntry>;
  settings: CanonicalSettings;
  events: BankEvent[];
  quarantined?: BankEvent[];
  saved_at: number;
  server_revision?: number;
  local_revision: number;
  server_reset_pending?: true;
}

type Loose = Record<string, unknown>;

const REF_NAME = /^(?:aniworld|aniwatch|aniwatch_s[0-9]+|filmo|serienstream|burningseries)$/;
const MEDIA_TYPES: ReadonlySet<unknown> = new Set(["anime", "series", "film"]);
const EVENT_KINDS: ReadonlySet<unknown> = new Set(["library", "progress", "settings"]);
const PROGRESS_KEYS = ["anime_id", "season", "episode", "position", "duration", "audio", "completed", "updated_at"] as const;

const REJECTED_MAX = 512;
const REJECTED_TEXT_MAX = 500;
const REJECTED_BUDGET = 24_000;

function asObject(value: unknown): Loose {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Loose) : {};
}

function isPositiveSafeInteger(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) > 0;
}

// --- Settings values ---------------------------------------------------------

/** A boolean setting (`autoplay`, `skipIntro`, `universalSearch`): a boolean, else the default. */
export function normalizeBooleanSetting(value: unknown, fallback = true): boolean {
  return typeof value === "boolean" ? value : fallback;
}

/** `diagnostics`: the default when undefined, otherwise true only for exactly true. */
export function normalizeDiagnostics(value: unknown, fallback = true): boolean {
  return value === undefined ? fallback : value === true;
}

/** The rejected surprise titles as normalised keys, newest kept first within 512 texts and the budget. */
export function normalizeRejected(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  const kept: string[] = [];
  const seen = new Set<string>();
  let budget = REJECTED_BUDGET;
  for (let i = list.length - 1; i >= 0 && kept.length < REJECTED_MAX; i--) {
    const item = list[i];
    if (typeof item !== "string") continue;
    const key = titleKey(item);
    if (!key || key.length > REJECTED_TEXT_MAX || seen.has(key)) continue;
    const cost = rejectedCost(key);
    if (cost > budget) continue;
    seen.add(key);
    kept.push(key);
    budget -= cost;
  }
  return kept.reverse();
}

// Its JSON text with every character from U+007F up counted as an escape of six, plus a comma.
function rejectedCost(text: string): number {
  const json = JSON.stringify(text);
  let cost = 1;
  for (let i = 0; i < json.length; i++) cost += json.charCodeAt(i) >= 0x7f ? 6 : 1;
  return cost;
}

// --- Titles --------------------------------------------------------------------

function cleanTexts(value: unknown[]): string[] {
  const out: string[] = [];
  for (const item of value) {
    if (typeof item !== "string" || item.length > 80) continue;
    const text = item.trim();
    if (text && !out.includes(text)) out.push(text);
    if (out.length === 32) break;
  }
  return out;
}

function refsOf(value: unknown, canonical: boolean): Record<string, string> {
  const refs: Record<string, string> = {};
  for (const [name, ref] of Object.entries(asObject(value))) {
    if (!REF_NAME.test(name) || typeof ref !== "string" || ref.length < 1 || ref.length > 1000) continue;
    if (canonical && /[#?@]/.test(ref)) continue;
    refs[name] = ref;
  }
  return refs;
}

function entryOf(input: unknown, canonical: boolean): LibraryEntry {
  const title = asObject(input);
  const cover = artworkCover(title.cover);
  const entry: Loose = {
    id: title.id,
    title: title.title,
    cover: typeof cover === "string" ? (canonical ? canonicalCover(cover) : cover) : "",
    description: typeof title.description === "string" ? title.description : "",
    refs: refsOf(title.refs, canonical),
  };
  const backdrop = validArtworkUrl(title.backdrop, "background");
  if (backdrop !== undefined) entry.backdrop = backdrop;
  const source = validArtworkSource(title.artwork_source);
  if (source) entry.artwork_source = source;
  if (MEDIA_TYPES.has(title.media_type)) entry.media_type = title.media_type;
  if (title.mal_id) entry.mal_id = title.mal_id;
  if (title.mal_ids) entry.mal_ids = title.mal_ids;
  if (title.year) entry.year = title.year;
  if (Array.isArray(title.genres)) entry.genres = cleanTexts(title.genres);
  if (Array.isArray(title.tags)) entry.tags = cleanTexts(title.tags);
  if (isPositiveSafeInteger(title.anilist_id)) entry.anilist_id = title.anilist_id;
  if (Array.isArray(title.audio_available)) {
    const audio: AudioLanguage[] = [];
    for (const language of title.audio_available)
      if ((language === "de" || language === "en") && !audio.includes(language)) audio.push(language);
    entry.audio_available = audio;
  }
  return entry as unknown as LibraryEntry;
}

/** The saved form of a title: its artwork cleaned, only the stored keys, seasons dropped. */
export function libraryEntryOf(title: AnimeRecord | LibraryEntry | Loose): LibraryEntry {
  return entryOf(title, false);
}

// --- The cover rule of the native bank ----------------------------------------

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const LEADING_SCHEME = /^[\u0000-\u0020]*([A-Za-z][A-Za-z0-9+.-]*):/;
const EDGE_BLANKS = /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g;
const TABS_AND_BREAKS = /[\t\n\r]/g;
const COVER_QUERY = /^\?format=(?:jpg|png|webp)$/;

/**
 * The cover when the native bank rule accepts it, else "". A cover the native
 * rule refuses fails the whole native write, so where the two parsers could
 * disagree the picture is given up: a scheme written with a tab or line break
 * inside, a host that would need IDNA conversion or carries escapes, and text
 * that is not valid Unicode.
 */
export function canonicalCover(cover: string): string {
  if (cover === "") return "";
  // A bank holds thousands of covers and changes one at a time: remember the
  // verdicts of ordinary-sized ones.
  if (cover.length > COVER_REMEMBERED_LENGTH) return coverKept(cover) ? cover : "";
  const known = coverVerdicts.get(cover);
  if (known !== undefined) return known ? cover : "";
  const kept = coverKept(cover);
  if (coverVerdicts.size >= COVER_VERDICTS_MAX) coverVerdicts.clear();
  coverVerdicts.set(cover, kept);
  return kept ? cover : "";
}

const COVER_VERDICTS_MAX = 50_000;
const COVER_REMEMBERED_LENGTH = 4_000;
const coverVerdicts = new Map<string, boolean>();

function coverKept(cover: string): boolean {
  if (LONE_SURROGATE.test(cover)) return false;
  const scheme = LEADING_SCHEME.exec(cover)?.[1].toLowerCase();
  if (scheme !== "http" && scheme !== "https") return false;
  let url: URL;
  try {
    url = new URL(cover);
  } catch {
    return false;
  }
  if (url.username !== "" || url.password !== "") return false;
  const text = cover.replace(EDGE_BLANKS, "").replace(TABS_AND_BREAKS, "");
  // The browser hides an empty query or fragment ("…?", "…#"); the native rule refuses both.
  if (text.includes("#")) return false;
  if (text.includes("?") && !COVER_QUERY.test(url.search)) return false;
  if (!plainAsciiHost(text.slice(text.indexOf(":") + 1))) return false;
  return true;
}

// The authority as written, after the scheme: letters, digits, dots, hyphens
// and underscores, a port, an IPv6 literal. Escapes, code points above ASCII,
// punycode labels and punctuation that the engines' parsers treat differently
// (Chromium escapes a blank in a host where the URL rules refuse it) give the
// picture up, so both sides read the same host.
const PLAIN_AUTHORITY = /^[A-Za-z0-9._:@[\]-]*$/;
const PUNYCODE_LABEL = /(?:^|[.@])xn--/i;

function plainAsciiHost(rest: string): boolean {
  const start = rest.search(/[^/\\]/);
  if (start < 0) return true;
  const tail = rest.slice(start);
  const end = tail.search(/[/\\?#]/);
  const authority = end < 0 ? tail : tail.slice(0, end);
  return PLAIN_AUTHORITY.test(authority) && !PUNYCODE_LABEL.test(authority);
}

// --- The canonical bank ----------------------------------------------------------

function canonicalEntry(entry: unknown): LibraryEntry {
  return entryOf(entry, true);
}

function reducedProgress(value: unknown): ProgressEntry {
  const source = asObject(value);
  const entry: Loose = {};
  for (const key of PROGRESS_KEYS) if (source[key] !== undefined) entry[key] = source[key];
  return entry as unknown as ProgressEntry;
}

function putDefined(target: Loose, key: string, value: unknown): void {
  if (value !== undefined) target[key] = value;
}

function canonicalSettings(value: unknown): CanonicalSettings {
  const source = asObject(value);
  const settings: Loose = {};
  putDefined(settings, "audio", source.audio);
  putDefined(settings, "autoplay", source.autoplay);
  putDefined(settings, "skipIntro", source.skipIntro);
  return Object.assign(settings, {
    universalSearch: normalizeBooleanSetting(source.universalSearch, true),
    surpriseRejected: normalizeRejected(source.surpriseRejected),
    appearance: normalizeAppearance(source.appearance),
    accent: normalizeAccent(source.accent),
    performance: normalizePerformanceMode(source.performance),
    diagnostics: normalizeDiagnostics(source.diagnostics),
  });
}

// A settings event carries the nine settings; what it lacks or holds wrongly
// takes the bank's current (canonical) value.
function eventSettings(value: unknown, current: CanonicalSettings): BankSettings {
  const source = asObject(value);
  const settings: Loose = {};
  putDefined(settings, "audio", source.audio);
  putDefined(settings, "autoplay", source.autoplay);
  putDefined(settings, "skipIntro", source.skipIntro);
  settings.universalSearch = normalizeBooleanSetting(source.universalSearch, current.universalSearch);
  settings.surpriseRejected = Array.isArray(source.surpriseRejected)
    ? normalizeRejected(source.surpriseRejected)
    : current.surpriseRejected;
  settings.appearance = normalizeAppearance(source.appearance, current.appearance);
  settings.accent = normalizeAccent(source.accent, current.accent);
  settings.performance = normalizePerformanceMode(source.performance, current.performance);
  settings.diagnostics = normalizeDiagnostics(source.diagnostics, current.diagnostics);
  return settings as BankSettings;
}

function canonicalEvents(list: unknown, current: CanonicalSettings): BankEvent[] {
  if (!Array.isArray(list)) return [];
  const events: BankEvent[] = [];
  for (const item of list) {
    const event = asObject(item);
    if (!EVENT_KINDS.has(event.kind)) continue;
    const kind = event.kind as BankEventKind;
    const raw = event.data;
    let data: BankEvent["data"] = null;
    if (raw !== null && raw !== undefined) {
      if (kind === "library") data = canonicalEntry(raw);
      else if (kind === "progress") data = reducedProgress(raw);
      else data = eventSettings(raw, current);
    }
    events.push({ id: event.id as string, kind, key: event.key as string, created_at: event.created_at, data });
  }
  return events;
}

/** The bank in the form the journal record and the native bank file hold. */
export function canonicalBank(bank: unknown, profileKey: string): ProfileBank {
  const source = asObject(bank);
  const library = Array.isArray(source.library) ? source.library.map(canonicalEntry) : [];
  const progress: Record<string, ProgressEntry> = {};
  for (const [key, value] of Object.entries(asObject(source.progress))) progress[key] = reducedProgress(value);
  const settings = canonicalSettings(source.settings);
  const result: Loose = {
    profile_key: profileKey,
    device_id: source.device_id,
    library,
    progress,
    settings,
    events: canonicalEvents(source.events, settings),
  };
  if (source.quarantined !== undefined) result.quarantined = canonicalEvents(source.quarantined, settings);
  result.saved_at = source.saved_at ?? 0;
  if (Number.isSafeInteger(source.server_revision)) result.server_revision = source.server_revision;
  result.local_revision = source.local_revision ?? 0;
  if (source.server_reset_pending === true) result.server_reset_pending = true;
  return result as unknown as ProfileBank;
}
