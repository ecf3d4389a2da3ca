// The series and film catalogs: their kinds, the titles remembered per kind
// and query, and the paging rules.
import type { AnimeRecord } from "../../titles/records";

export type CatalogKind = "series" | "film";

export const catalogKinds = {
  series: {
    noun: "Serien",
    singular: "Serie",
    theme: "series",
    empty: "Die Serienquelle liefert gerade keine Übersicht. Suche oben direkt nach einer Serie.",
    hint: "Staffeln und Folgen stammen direkt von der Quelle. Ob eine Folge abspielbar ist, zeigt sich erst beim Start.",
  },
  film: {
    noun: "Filme",
    singular: "Film",
    theme: "movies",
    empty: "Die Filmquelle liefert gerade keine Übersicht. Suche oben direkt nach einem Film.",
    hint: "Titel, Jahr und Genres stammen direkt von der Quelle. Ob ein Film abspielbar ist, zeigt sich erst beim Start.",
  },
} as const;

export const CATALOG_PAGE_SIZE = 20;
export const CATALOG_LAST_PAGE = 100;
export const CATALOG_QUERY_DELAY_MS = 320;

export interface CatalogEntry {
  items: AnimeRecord[];
  page: number;
  done: boolean;
  at: number;
}

/** Kind, a NUL and the trimmed query in lower case. */
export const catalogKey = (kind: CatalogKind, query: string) => `${kind}\u0000${query.trim().toLowerCase()}`;

/** The catalog pages loaded in this page life. */
export const catalogMemory = new Map<string, CatalogEntry>();

export function withoutRepeats(items: readonly AnimeRecord[], seen = new Set<string>()): AnimeRecord[] {
  const out: AnimeRecord[] = [];
  for (const item of items) {
    if (!item || typeof item.id !== "string" || seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
  }
  return out;
}

/** The entry after a further page. "Fewer than 20" counts what the page brought,
 * before its repeats are removed; a page of repeats ends paging by adding nothing. */
export function appendPage(entry: CatalogEntry, page: number, answer: readonly AnimeRecord[], now: number): CatalogEntry {
  const added = withoutRepeats(answer, new Set(entry.items.map((item) => item.id)));
  const done = added.length === 0 || answer.length < CATALOG_PAGE_SIZE || page >= CATALOG_LAST_PAGE;
  return { items: [...entry.items, ...added], page, done, at: now };
}

export function firstPage(answer: readonly AnimeRecord[], now: number): CatalogEntry {
  return { items: withoutRepeats(answer), page: 1, done: answer.length < CATALOG_PAGE_SIZE, at: now };
}

export const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);
