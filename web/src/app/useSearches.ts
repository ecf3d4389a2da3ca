// The root's searches and lists: the anime search, the search across all
// sections, the discover list and the next-episode hints of continue items.
// Every result is checked against the request it answers; stale ones are
// dropped, never shown.
import { useEffect, useRef, useState } from "react";
import { loadCachedDetails, loadDiscover, searchTitles } from "../server/serverClient";
import { searchAllSections } from "../sources/homeFeed";
import type { AnimeRecord } from "../titles/records";

export const SEARCH_DELAY_MS = 320;
const QUERY_LIMIT = 200;
const searchFailed = "Die Suche ist fehlgeschlagen.";

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

export interface AnimeSearchState {
  results: AnimeRecord[];
  loading: boolean;
  error: string;
}

const emptyAnimeSearch: AnimeSearchState = { results: [], loading: false, error: "" };

/** `searchTitles` 320 ms after the last change of the query (universal search off). */
export function useAnimeSearch(query: string, enabled: boolean, retry: number): AnimeSearchState {
  const [state, setState] = useState<AnimeSearchState>(emptyAnimeSearch);
  const current = useRef("");
  useEffect(() => {
    const trimmed = query.trim();
    current.current = enabled ? trimmed : "";
    if (!enabled || trimmed === "") {
      setState(emptyAnimeSearch);
      return;
    }
    setState((previous) => ({ ...previous, loading: true }));
    const timer = setTimeout(() => {
      searchTitles(trimmed).then(
        (results) => {
          if (current.current === trimmed) setState({ results, loading: false, error: "" });
        },
        (error: unknown) => {
          if (current.current === trimmed) setState({ results: [], loading: false, error: messageOf(error, searchFailed) });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, enabled, retry]);
  return state;
}

export interface UniversalSearchState {
  query: string;
  items: AnimeRecord[];
  errors: string[];
  complete: boolean;
  error: string;
}

export const initialUniversalSearch: UniversalSearchState = { query: "", items: [], errors: [], complete: true, error: "" };

/** `searchAllSections` 320 ms after the last change, with partial results (universal search on). */
export function useUniversalSearch(query: string, enabled: boolean, retry: number): UniversalSearchState {
  const [state, setState] = useState<UniversalSearchState>(initialUniversalSearch);
  const request = useRef(0);
  useEffect(() => {
    const number = ++request.current;
    const controller = new AbortController();
    const q = Array.from(query.trim()).slice(0, QUERY_LIMIT).join("");
    if (!enabled || q === "") {
      setState(initialUniversalSearch);
      return () => controller.abort();
    }
    setState({ query: q, items: [], errors: [], complete: false, error: "" });
    const live = () => number === request.current && !controller.signal.aborted;
    const apply = (result: { items: AnimeRecord[]; errors: string[]; complete: boolean }) => {
      if (live()) setState({ query: q, items: result.items, errors: result.errors, complete: result.complete, error: "" });
    };
    const timer = setTimeout(() => {
      searchAllSections(q, { signal: controller.signal, onPartial: apply }).then(apply, (error: unknown) => {
        if (live()) setState({ query: q, items: [], errors: [], complete: true, error: messageOf(error, searchFailed) });
      });
    }, SEARCH_DELAY_MS);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [query, enabled, retry]);
  return state;
}

export interface DiscoverState {
  items: AnimeRecord[];
  loading: boolean;
  error: string;
}

/** `loadDiscover` once wanted, and again on every retry. */
export function useDiscoverList(wanted: boolean, retry: number): DiscoverState {
  const [state, setState] = useState<DiscoverState>({ items: [], loading: false, error: "" });
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    setState((previous) => ({ ...previous, loading: true, error: "" }));
    loadDiscover().then(
      (items) => live && setState({ items, loading: false, error: "" }),
      (error: unknown) =>
        live && setState({ items: [], loading: false, error: messageOf(error, "Entdeckungen konnten nicht geladen werden.") }),
    );
    return () => {
      live = false;
    };
  }, [wanted, retry]);
  return state;
}

const HINT_LIMIT = 40;

function usableDetails(title: AnimeRecord, details: AnimeRecord | undefined): details is AnimeRecord {
  if (!details || details.id !== title.id || !Array.isArray(details.seasons)) return false;
  return details.seasons.every(
    (season) =>
      Number.isInteger(season.number) &&
      Array.isArray(season.episodes) &&
      season.episodes.every((episode) => Number.isInteger(episode?.number)),
  );
}

/**
 * Looks up cached details of completed saved titles so their continue items can
 * name the next episode; results for inputs that changed meanwhile are dropped.
 */
export function useContinueHints(
  candidates: AnimeRecord[],
  onFound: (titles: AnimeRecord[]) => void,
): void {
  const generation = useRef(0);
  const key = candidates.map((title) => title.id).join("\n");
  useEffect(() => {
    const mine = ++generation.current;
    const wanted = candidates.slice(0, HINT_LIMIT);
    if (wanted.length === 0) return;
    void Promise.all(wanted.map((title) => loadCachedDetails(title).catch(() => undefined))).then((answers) => {
      if (mine !== generation.current) return;
      const found = answers.filter((details, index): details is AnimeRecord => usableDetails(wanted[index], details));
      if (found.length > 0) onFound(found);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}
