// One catalog of a kind and query: remembered titles at once, the first page
// asked again (after 320 ms with a query), further pages on request.
import { useCallback, useEffect, useRef, useState } from "react";
import { queryMediaCatalog } from "../../sources/homeFeed";
import type { AnimeRecord } from "../../titles/records";
import {
  appendPage,
  catalogKey,
  catalogMemory,
  CATALOG_QUERY_DELAY_MS,
  firstPage,
  messageOf,
  type CatalogEntry,
  type CatalogKind,
} from "./catalogRules";

export type CatalogLoader = (kind: CatalogKind, query: string, page: number) => Promise<AnimeRecord[]>;

const defaultLoader: CatalogLoader = (kind, query, page) => queryMediaCatalog(kind, query, page);

export interface CatalogState {
  entry: CatalogEntry | null;
  loading: boolean;
  loadingMore: boolean;
  error: string;
  moreError: string;
}

function useOffline(): boolean {
  const [offline, setOffline] = useState(() => typeof navigator !== "undefined" && navigator.onLine === false);
  useEffect(() => {
    const on = () => setOffline(false);
    const off = () => setOffline(true);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return offline;
}

export function useCatalog(kind: CatalogKind, query: string, active: boolean, load: CatalogLoader = defaultLoader) {
  const key = catalogKey(kind, query);
  const trimmed = query.trim();
  const [retry, setRetry] = useState(0);
  const [state, setState] = useState<CatalogState>(() => ({ entry: catalogMemory.get(key) ?? null, loading: active, loadingMore: false, error: "", moreError: "" }));
  const request = useRef(0);
  const offline = useOffline();

  useEffect(() => {
    if (!active) return;
    const mine = ++request.current;
    const remembered = catalogMemory.get(key) ?? null;
    setState({ entry: remembered, loading: true, loadingMore: false, error: "", moreError: "" });
    const timer = setTimeout(
      () => {
        Promise.resolve()
          .then(() => load(kind, trimmed, 1))
          .then(
            (answer) => {
              if (mine !== request.current) return;
              const titles = Array.isArray(answer) ? answer : [];
              const before = catalogMemory.get(key);
              if (titles.length === 0 && before && before.items.length > 0) {
                setState((s) => ({ ...s, entry: before, loading: false, error: "Die Quelle hat gerade keine Titel geliefert." }));
                return;
              }
              const entry = firstPage(titles, Date.now());
              catalogMemory.set(key, entry);
              setState((s) => ({ ...s, entry, loading: false }));
            },
            (error) => {
              if (mine !== request.current) return;
              setState((s) => ({ ...s, loading: false, error: messageOf(error, "Der Katalog konnte nicht geladen werden.") }));
            },
          );
      },
      trimmed ? CATALOG_QUERY_DELAY_MS : 0,
    );
    return () => clearTimeout(timer);
  }, [kind, key, trimmed, retry, active, load]);

  const loadMore = useCallback(() => {
    const entry = state.entry;
    if (!entry || entry.done || state.loadingMore || state.loading) return;
    const mine = request.current;
    const page = entry.page + 1;
    setState((s) => ({ ...s, loadingMore: true, moreError: "" }));
    Promise.resolve()
      .then(() => load(kind, trimmed, page))
      .then(
        (answer) => {
          if (mine !== request.current) return;
          const next = appendPage(entry, page, Array.isArray(answer) ? answer : [], Date.now());
          catalogMemory.set(key, next);
          setState((s) => ({ ...s, entry: next, loadingMore: false }));
        },
        (error) => {
          if (mine !== request.current) return;
          setState((s) => ({ ...s, loadingMore: false, moreError: messageOf(error, "Weitere Titel konnten nicht geladen werden.") }));
        },
      );
  }, [state.entry, state.loadingMore, state.loading, kind, trimmed, key, load]);

  return { ...state, key, offline, retry: () => setRetry((n) => n + 1), loadMore };
}
