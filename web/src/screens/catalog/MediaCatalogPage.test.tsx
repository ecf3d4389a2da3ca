import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnimeRecord } from "../../titles/records";
import { title } from "../testing/titles";
import { appendPage, catalogKey, catalogMemory, firstPage } from "./catalogRules";
import { MediaCatalogPage, type MediaCatalogPageProps } from "./MediaCatalogPage";

vi.mock("../../sources/homeFeed", () => ({ queryMediaCatalog: vi.fn() }));
vi.mock("../../covers/coverLoader", () => ({ useCoverImage: () => ({ src: "", loading: false, error: true }) }));

const films = (from: number, count: number): AnimeRecord[] =>
  Array.from({ length: count }, (_, i) => title(`f${from + i}`, { media_type: "film" }));

function props(loadPage: MediaCatalogPageProps["loadPage"], extra: Partial<MediaCatalogPageProps> = {}): MediaCatalogPageProps {
  return {
    kind: "film",
    view: "discover",
    query: "",
    library: [],
    continueItems: [],
    progress: {},
    onOpen: vi.fn(),
    onResume: vi.fn(),
    onClearSearch: vi.fn(),
    onDiscover: vi.fn(),
    onLibrary: vi.fn(),
    loadPage,
    ...extra,
  };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  catalogMemory.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("catalog paging rules", () => {
  const full = firstPage(films(0, 20), 1);
  it.each([
    ["a full new page", 2, films(20, 20), false, 40],
    ["a short page", 2, films(20, 5), true, 25],
    ["a page of repeats", 2, films(0, 20), true, 20],
    ["page 100", 100, films(20, 20), true, 40],
    ["a page of 20 with repeats counted before removal", 2, [...films(0, 10), ...films(20, 10)], false, 30],
  ])("%s", (_name, page, answer, done, count) => {
    const next = appendPage(full, page, answer, 2);
    expect(next.done).toBe(done);
    expect(next.items.length).toBe(count);
  });

  it("keys memory by kind, NUL and the folded query", () => {
    expect(catalogKey("series", "  Nebel ")).toBe("series\u0000nebel");
  });
});

describe("catalog page", () => {
  it("asks once, 320 ms after the last change of the query", async () => {
    const load = vi.fn().mockResolvedValue(films(0, 3));
    const view = render(<MediaCatalogPage {...props(load, { query: "ne" })} />);
    await act(() => vi.advanceTimersByTimeAsync(200));
    view.rerender(<MediaCatalogPage {...props(load, { query: "nebel" })} />);
    await act(() => vi.advanceTimersByTimeAsync(319));
    expect(load).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(load).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledWith("film", "nebel", 1);
    expect(screen.getByText("3 Titel gefunden")).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Filme: „nebel“");
  });

  it("offers more after 20 titles and stops when a page repeats them", async () => {
    const load = vi.fn(async (_k: string, _q: string, page: number) => (page === 1 ? films(0, 20) : films(0, 20)));
    render(<MediaCatalogPage {...props(load)} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Mehr laden" }));
    await settle();
    expect(load).toHaveBeenLastCalledWith("film", "", 2);
    expect(screen.queryByRole("button", { name: "Mehr laden" })).toBeNull();
    expect(document.querySelectorAll(".mc-grid .anime-card").length).toBe(20);
  });

  it("keeps remembered titles when the source answers nothing", async () => {
    const first = render(<MediaCatalogPage {...props(vi.fn().mockResolvedValue(films(0, 4)))} />);
    await settle();
    first.unmount();
    render(<MediaCatalogPage {...props(vi.fn().mockResolvedValue([]))} />);
    expect(document.querySelectorAll(".mc-grid .anime-card").length).toBe(4);
    await settle();
    expect(screen.getByText("Aktualisierung fehlgeschlagen: Die Quelle hat gerade keine Titel geliefert.")).toBeTruthy();
    expect(document.querySelectorAll(".mc-grid .anime-card").length).toBe(4);
  });

  it.each([
    ["with remembered titles", true, "Offline · du siehst zuletzt geladene Titel."],
    ["without", false, "Du bist offline"],
  ])("offline %s", async (_name, remembered, text) => {
    if (remembered) catalogMemory.set(catalogKey("film", ""), firstPage(films(0, 2), 1));
    render(<MediaCatalogPage {...props(vi.fn().mockRejectedValue(new Error("Netzwerkfehler")))} />);
    act(() => {
      window.dispatchEvent(new Event("offline"));
    });
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    act(() => {
      window.dispatchEvent(new Event("online"));
    });
    expect(screen.queryByText(text)).toBeNull();
  });

  it("says why the first page failed, by kind", async () => {
    render(<MediaCatalogPage {...props(vi.fn().mockRejectedValue(new Error("")), { kind: "series" })} />);
    await settle();
    expect(screen.getByText("Serien konnten nicht geladen werden")).toBeTruthy();
    expect(screen.getByText("Der Katalog konnte nicht geladen werden.")).toBeTruthy();
  });
});
