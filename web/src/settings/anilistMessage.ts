// Which texts of the AniList link the panel shows as they are; anything else
// (a failed request's own text above all) reads as the connection text.
const SHOWN_PREFIXES = [
  "AniList",
  "Ungültig",
  "Bitte",
  "Das Token",
  "Die Client",
  "Das Client",
  "Client-",
  "Eigene",
  "Mit persönlichem",
  "Konto wurde",
  "OAuth-Adresse",
  "Einige",
  "Diese App-Version",
  "Native ",
];

export const connectionText = "Keine Verbindung zum Tovel-Server – AniList ist gerade nicht erreichbar.";

export function anilistMessage(message: string): string {
  if (message === "") return "";
  return SHOWN_PREFIXES.some((prefix) => message.startsWith(prefix)) ? message : connectionText;
}

/**
 * The failure text of a rejection: an Error's message; a plain-text rejection
 * (the desktop host's own failures) counts as none, so the step's default shows.
 */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? anilistMessage(error.message) || fallback : fallback;
}

/** setTimeout takes at most 2^31 − 1 ms; longer waits re-arm in steps. */
export const MAX_TIMER_MS = 2_147_483_647;

export function timerAt(at: number, run: () => void, now: () => number = Date.now): () => void {
  let timer: ReturnType<typeof setTimeout>;
  const arm = () => {
    const left = at - now();
    if (left <= 0) return run();
    timer = setTimeout(arm, Math.min(left, MAX_TIMER_MS));
  };
  arm();
  return () => clearTimeout(timer);
}

const fold = (text: string) =>
  text
    .toLocaleLowerCase("de-DE")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "");

export const STATUS_ORDER = ["CURRENT", "REPEATING", "PLANNING", "PAUSED", "COMPLETED", "DROPPED"] as const;
export const statusLabels: Record<string, string> = {
  CURRENT: "Schaue ich",
  REPEATING: "Schaue erneut",
  PLANNING: "Geplant",
  PAUSED: "Pausiert",
  COMPLETED: "Abgeschlossen",
  DROPPED: "Abgebrochen",
};
export const formatLabels: Record<string, string> = {
  TV: "TV",
  TV_SHORT: "TV-Kurzserie",
  MOVIE: "Film",
  SPECIAL: "Special",
  OVA: "OVA",
  ONA: "ONA",
  MUSIC: "Musik",
};

export const PAGE_SIZE = 24;
export const TOOLS_FROM = 9;

interface ListEntry {
  title: string;
  status: string;
  mapped: boolean;
}

const collator = new Intl.Collator("de-DE");

export function sortEntries<T extends ListEntry>(entries: readonly T[]): T[] {
  return [...entries].sort(
    (a, b) =>
      STATUS_ORDER.indexOf(a.status as (typeof STATUS_ORDER)[number]) - STATUS_ORDER.indexOf(b.status as (typeof STATUS_ORDER)[number]) ||
      collator.compare(a.title, b.title),
  );
}

/** The chosen filter, falling back to ALL when it no longer has entries. */
export function effectiveFilter(entries: readonly ListEntry[], filter: string): string {
  if (filter === "ALL") return filter;
  if (filter === "UNMAPPED") return entries.some((entry) => !entry.mapped) ? filter : "ALL";
  return entries.some((entry) => entry.status === filter) ? filter : "ALL";
}

export function filterEntries<T extends ListEntry>(entries: readonly T[], filter: string, search: string): T[] {
  const chosen = effectiveFilter(entries, filter);
  const needle = fold(search.slice(0, 120));
  return entries.filter(
    (entry) =>
      (chosen === "ALL" || (chosen === "UNMAPPED" ? !entry.mapped : entry.status === chosen)) &&
      (needle === "" || fold(entry.title).includes(needle)),
  );
}

export function moreLabel(shown: number, total: number): string {
  const next = Math.min(PAGE_SIZE, total - shown);
  return `Weitere ${next} anzeigen (${shown} von ${total})`;
}
