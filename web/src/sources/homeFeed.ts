// What the screens call to fill themselves: the home feed, one page of the
// series or film catalog, and the search across all sections. The local
// sources behind them are loaded only when needed.
import { loadHome, loadMediaCatalog, searchTitles, type HomeFeed } from "../server/serverClient";
import type { AnimeRecord } from "../titles/records";
import { codePointLength, cutCodePoints, isRecord, messageOf } from "./text";

export type { HomeFeed, HomeSection } from "../server/serverClient";

/** The account server's feed, else the one built locally. */
export async function loadHomeFeed(audio: string = "auto", genre?: string | null, page: number = 1): Promise<HomeFeed> {
  try {
    return await loadHome(audio, genre ?? undefined, page);
  } catch {
    const { localHomeFeed } = await import("./localHomeFeed");
    return localHomeFeed(audio, genre, page);
  }
}

export async function queryMediaCatalog(type: string, query: unknown = "", page: unknown = 1): Promise<AnimeRecord[]> {
  if (type !== "series" && type !== "film") throw new Error("Unbekannter Medientyp.");
  if (typeof query !== "string" || codePointLength(query) > 200) throw new Error("Suchtext ist ungültig.");
  if (typeof page !== "number" || !Number.isInteger(page) || page < 1 || page > 100) throw new Error("Seite ist ungültig.");
  const records = await loadMediaCatalog(type, query.trim(), page);
  return Array.isArray(records) ? records.filter((record) => isRecord(record) && record.media_type === type) : [];
}

export interface UniversalSearchResult {
  items: AnimeRecord[];
  errors: string[];
  complete: boolean;
}

export interface SearchOptions {
  signal?: AbortSignal;
  onPartial?: (snapshot: UniversalSearchResult) => void;
}

type SectionType = "anime" | "series" | "film";

const SECTIONS: readonly { type: SectionType; label: string; run: (q: string) => Promise<unknown> }[] = [
  { type: "anime", label: "Anime", run: (q) => searchTitles(q) },
  { type: "series", label: "Serien", run: (q) => queryMediaCatalog("series", q, 1) },
  { type: "film", label: "Filme", run: (q) => queryMediaCatalog("film", q, 1) },
];

const NOT_A_LIST = "Die Quelle lieferte keine gültige Trefferliste.";
const UNREACHABLE = "Quelle ist nicht erreichbar.";
const ENTRY_LIMIT = 50;

const typeOf = (entry: AnimeRecord): string => entry.media_type ?? "anime";

function sectionEntries(answer: unknown, type: SectionType): AnimeRecord[] {
  if (!Array.isArray(answer)) throw new Error(NOT_A_LIST);
  return answer.slice(0, ENTRY_LIMIT).filter((entry): entry is AnimeRecord => {
    if (!isRecord(entry) || typeof entry.id !== "string" || entry.id.length < 1 || entry.id.length > 200) return false;
    return (entry.media_type ?? "anime") === type;
  });
}

function errorLine(label: string, error: unknown): string {
  // eslint-disable-next-line no-control-regex
  const message = messageOf(error, UNREACHABLE).replace(/[\u0000-\u001f\u007f]/g, " ");
  return `${label}: ${cutCodePoints(message, 300)}`;
}

/** Anime, series and films at once; partial snapshots as sections settle. */
export function searchAllSections(query: unknown, options: SearchOptions = {}): Promise<UniversalSearchResult> {
  if (typeof query !== "string" || codePointLength(query) > 200) {
    return Promise.reject(new Error("Suchtext darf höchstens 200 Zeichen enthalten."));
  }
  const q = query.trim();
  const { signal, onPartial } = options;
  if (signal?.aborted) return Promise.resolve({ items: [], errors: [], complete: false });
  if (!q) return Promise.resolve({ items: [], errors: [], complete: true });

  const entries: (AnimeRecord[] | null)[] = SECTIONS.map(() => null);
  const failures: (string | null)[] = SECTIONS.map(() => null);
  let settled = 0;
  let finished = false;

  const snapshot = (complete: boolean): UniversalSearchResult => {
    const seen = new Set<string>();
    const items: AnimeRecord[] = [];
    for (const list of entries) {
      for (const entry of list ?? []) {
        const key = `${typeOf(entry)}\u0000${entry.id}`;
        if (seen.has(key)) continue;
        seen.add(key);
        items.push(entry);
      }
    }
    return { items, errors: failures.filter((f): f is string => f !== null), complete };
  };

  return new Promise((resolve) => {
    const finish = (complete: boolean) => {
      if (finished) return;
      finished = true;
      signal?.removeEventListener("abort", onAbort);
      resolve(snapshot(complete));
    };
    const onAbort = () => finish(false);
    signal?.addEventListener("abort", onAbort, { once: true });

    SECTIONS.forEach((section, i) => {
      Promise.resolve()
        .then(() => section.run(q))
        .then(
          (answer) => {
            if (!finished) entries[i] = sectionEntries(answer, section.type);
          },
          (error) => {
            if (!finished) failures[i] = errorLine(section.label, error);
          },
        )
        .catch((error) => {
          if (!finished) failures[i] = errorLine(section.label, error);
        })
        .then(() => {
          if (finished) return;
          settled += 1;
          const complete = settled === SECTIONS.length;
          try {
            onPartial?.(snapshot(complete));
          } catch {
            // a failing listener does not stop the search
          }
          if (complete) finish(true);
        });
    });
  });
}
