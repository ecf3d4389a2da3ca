import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnimeRecord } from "../titles/records";

const searchAllSections = vi.fn();
const searchTitles = vi.fn();
vi.mock("../sources/homeFeed", () => ({ searchAllSections: (...args: unknown[]) => searchAllSections(...args) }));
vi.mock("../server/serverClient", () => ({
  searchTitles: (...args: unknown[]) => searchTitles(...args),
  loadDiscover: vi.fn(async () => []),
  loadCachedDetails: vi.fn(async () => undefined),
}));

const { useAnimeSearch, useUniversalSearch } = await import("./useSearches");

const title = (id: string): AnimeRecord => ({ id, title: id, cover: "", description: "", refs: {} });

interface Pending {
  query: string;
  signal: AbortSignal;
  onPartial: (r: unknown) => void;
  resolve: (r: unknown) => void;
}

beforeEach(() => {
  vi.useFakeTimers();
  searchAllSections.mockReset();
  searchTitles.mockReset();
});
afterEach(() => vi.useRealTimers());

describe("search across sections", () => {
  it("shows the incomplete state at once, searches 320 ms after the last change and never shows an older query", async () => {
    const pending: Pending[] = [];
    searchAllSections.mockImplementation(
      (query: string, options: { signal: AbortSignal; onPartial: (r: unknown) => void }) =>
        new Promise((resolve) => pending.push({ query, signal: options.signal, onPartial: options.onPartial, resolve })),
    );
    const { result, rerender } = renderHook(({ q }) => useUniversalSearch(q, true, 0), { initialProps: { q: "Glo" } });
    expect(result.current).toEqual({ query: "Glo", items: [], errors: [], complete: false, error: "" });
    await act(() => vi.advanceTimersByTimeAsync(319));
    expect(searchAllSections).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(pending.map((p) => p.query)).toEqual(["Glo"]);

    rerender({ q: "  Glockenwald  " });
    expect(pending[0].signal.aborted).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(320));
    expect(pending.map((p) => p.query)).toEqual(["Glo", "Glockenwald"]);
    // The older request answers late: nothing of it is shown.
    await act(async () => {
      pending[0].onPartial({ items: [title("old")], errors: [], complete: false });
      pending[0].resolve({ items: [title("old")], errors: [], complete: true });
    });
    expect(result.current).toMatchObject({ query: "Glockenwald", items: [], complete: false });
    await act(async () => pending[1].onPartial({ items: [title("a")], errors: ["Serien: weg"], complete: false }));
    expect(result.current).toMatchObject({ items: [title("a")], errors: ["Serien: weg"], complete: false });
    await act(async () => pending[1].resolve({ items: [title("a"), title("b")], errors: [], complete: true }));
    expect(result.current).toEqual({ query: "Glockenwald", items: [title("a"), title("b")], errors: [], complete: true, error: "" });
  });

  it("cuts the query to 200 characters, resets on a blank query and shows a failure as text", async () => {
    searchAllSections.mockRejectedValueOnce(new Error("Quelle ist nicht erreichbar."));
    const { result, rerender } = renderHook(({ q }) => useUniversalSearch(q, true, 0), { initialProps: { q: "x".repeat(250) } });
    await act(() => vi.advanceTimersByTimeAsync(320));
    expect(searchAllSections.mock.calls[0][0]).toHaveLength(200);
    expect(result.current).toEqual({ query: "x".repeat(200), items: [], errors: [], complete: true, error: "Quelle ist nicht erreichbar." });
    rerender({ q: "   " });
    expect(result.current).toEqual({ query: "", items: [], errors: [], complete: true, error: "" });
  });
});

describe("anime search", () => {
  it("applies only the answer of the current query", async () => {
    const answers: Record<string, (r: AnimeRecord[]) => void> = {};
    searchTitles.mockImplementation((q: string) => new Promise((resolve) => (answers[q] = resolve)));
    const { result, rerender } = renderHook(({ q }) => useAnimeSearch(q, true, 0), { initialProps: { q: "Glo" } });
    expect(result.current.loading).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(320));
    rerender({ q: "Glockenwald" });
    await act(() => vi.advanceTimersByTimeAsync(320));
    await act(async () => answers.Glo([title("old")]));
    expect(result.current).toEqual({ results: [], loading: true, error: "" });
    await act(async () => answers.Glockenwald([title("new")]));
    expect(result.current).toEqual({ results: [title("new")], loading: false, error: "" });
  });
});
