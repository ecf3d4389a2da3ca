import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPerformanceMode } from "../../performance/performanceMode";
import type { HomeFeed } from "../../sources/homeFeed";
import { title } from "../testing/titles";
import { HomePage, type HomePageProps } from "./HomePage";
import { continueLine, feedMemory, foldChip, heroChips, plainDescription } from "./homeRules";
import { railKeyTarget, railStep } from "./FeedRail";

vi.mock("../../sources/homeFeed", () => ({ loadHomeFeed: vi.fn() }));

const feedOf = (...sections: Array<[string, number]>): HomeFeed => ({
  sections: sections.map(([id, count]) => ({ id, title: `Reihe ${id}`, items: Array.from({ length: count }, (_, i) => title(`${id}-${i}`)) })),
  categories: [{ id: "action", label: "Action" }],
  errors: [],
});

function props(load: HomePageProps["loadFeed"], extra: Partial<HomePageProps> = {}): HomePageProps {
  return {
    audio: "de",
    library: [],
    continueItems: [],
    onOpen: vi.fn(),
    onResume: vi.fn(),
    onLibrary: vi.fn(),
    onExplore: vi.fn(),
    fallback: [],
    fallbackLoading: false,
    onNeedFallback: vi.fn(),
    loadFeed: load,
    ...extra,
  };
}

const flush = () => act(async () => {});

beforeEach(() => {
  feedMemory.clear();
  applyPerformanceMode("full");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("home rules", () => {
  it.each([
    ["Ação", "acao"],
    ["Sci-Fi", "scifi"],
    ["Ｆａｎｔａｓｙ", "fantasy"],
    ["Slice of Life", "sliceoflife"],
  ])("folds %s to %s", (text, folded) => expect(foldChip(text)).toBe(folded));

  it("gives one chip for genres and tags that fold alike, named as the category", () => {
    const chips = heroChips({ genres: ["action", " Action ", ""], tags: ["ACTION", "Mecha"] }, [{ id: "action", label: "Action" }]);
    expect(chips).toEqual([
      { kind: "genre", label: "Action" },
      { kind: "tag", label: "Mecha" },
    ]);
  });

  it("shows markup of a description as text and never runs it", () => {
    const before = document.querySelectorAll("img").length;
    (window as unknown as { hit?: boolean }).hit = false;
    const text = plainDescription('Ein <b>Held</b>\n\n  zieht aus.<img src=x onerror="window.hit=true">');
    expect(text).toBe("Ein Held zieht aus.");
    expect(document.querySelectorAll("img").length).toBe(before);
    expect((window as unknown as { hit?: boolean }).hit).toBe(false);
  });

  it.each([
    [{ nextEpisode: { season: 2, episode: 5 } }, "Staffel 2 · Folge 5"],
    [{ progress: { season: 1, episode: 3, position: 600, duration: 1440 } }, "Staffel 1 · Folge 3 · noch 14 Min."],
    [{ progress: { season: 0, episode: 1, position: 5990, duration: 6000 } }, "Film · Folge 1 · noch 1 Min."],
    [{ progress: { season: 1, episode: 2, position: 0, duration: 0 } }, "Staffel 1 · Folge 2"],
  ])("continue line %#", (item, line) => expect(continueLine(item as never)).toBe(line));

  it.each([
    ["ArrowRight", 0, 3, 1],
    ["ArrowRight", 2, 3, 2],
    ["ArrowLeft", 0, 3, 0],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["Enter", 0, 3, -1],
  ])("rail key %s from %i of %i → %i", (key, index, count, target) => expect(railKeyTarget(key, index, count)).toBe(target));

  it("scrolls by 85 % of the visible width, at least 200 px", () => {
    expect(railStep(1000)).toBe(850);
    expect(railStep(100)).toBe(200);
  });
});

describe("home feed", () => {
  it("tries three times: at once, 4 s after the first failure, 15 s after the second", async () => {
    vi.useFakeTimers();
    const load = vi.fn().mockResolvedValue(feedOf(["a", 0]));
    render(<HomePage {...props(load)} />);
    await flush();
    expect(load).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Wir versuchen es gleich automatisch erneut.")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(3_999));
    expect(load).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(load).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(load).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(load).toHaveBeenCalledTimes(3);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(load).toHaveBeenCalledTimes(3);
    expect(screen.getByText("Deine Liste und dein Fortschritt bleiben verfügbar.")).toBeTruthy();
  });

  it("keeps a remembered feed through a failed refresh and switches memory with the audio", async () => {
    vi.useFakeTimers();
    const load = vi.fn().mockResolvedValue(feedOf(["de", 3]));
    const view = render(<HomePage {...props(load)} />);
    await flush();
    expect(screen.getByRole("heading", { level: 2, name: "Reihe de" })).toBeTruthy();
    view.unmount();

    const failing = vi.fn().mockRejectedValue(new Error("500"));
    const again = render(<HomePage {...props(failing)} />);
    expect(screen.getByRole("heading", { level: 2, name: "Reihe de" })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(failing).toHaveBeenCalledTimes(3);
    expect(screen.getByRole("heading", { level: 2, name: "Reihe de" })).toBeTruthy();
    expect(screen.queryByText("Die Startseite ist gerade nicht erreichbar.")).toBeNull();

    // No feed remembered for "en": the placeholders, and no rows of "de".
    const pending = vi.fn(() => new Promise<HomeFeed>(() => {}));
    again.rerender(<HomePage {...props(pending, { audio: "en" })} />);
    await flush();
    expect(screen.queryByRole("heading", { level: 2, name: "Reihe de" })).toBeNull();
    expect(screen.getByLabelText("Startseite wird geladen")).toBeTruthy();
  });

  it("drops a pending retry and late answers when the page is left", async () => {
    vi.useFakeTimers();
    const load = vi.fn().mockRejectedValue(new Error("weg"));
    const view = render(<HomePage {...props(load)} />);
    await flush();
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("asks the root once for the fallback while the feed stays empty", async () => {
    vi.useFakeTimers();
    const onNeedFallback = vi.fn();
    render(<HomePage {...props(vi.fn().mockResolvedValue(feedOf()), { onNeedFallback, fallback: [title("f1")] })} />);
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(onNeedFallback).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("heading", { level: 1, name: "Titel f1" })).toBeTruthy();
    expect(screen.getByRole("group", { name: "Für dich entdeckt" })).toBeTruthy();
  });

  it("shows two of six rows in lite mode with the hidden count", async () => {
    applyPerformanceMode("lite");
    // Nothing comes near the viewport by itself.
    vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
    const load = vi.fn().mockResolvedValue(feedOf(["a", 2], ["b", 2], ["c", 2], ["d", 2], ["e", 2], ["f", 2]));
    render(<HomePage {...props(load)} />);
    await flush();
    expect(document.querySelectorAll(".home-rows > section").length).toBe(2);
    expect(document.querySelector(".progressive-more small")?.textContent).toBe("4 Reihen");
    vi.unstubAllGlobals();
  });

  it("opens a row without a category as a section view and returns focus to its button", async () => {
    const load = vi.fn().mockResolvedValue(feedOf(["neu", 3], ["action", 2]));
    render(<HomePage {...props(load)} />);
    await flush();
    expect(screen.getAllByText("Für dich").length + screen.getAllByText("Genre").length).toBe(2);
    const all = screen.getByRole("button", { name: "Alle ansehen: Reihe neu" });
    all.focus();
    fireEvent.click(all);
    expect(screen.getByText("Auswahl")).toBeTruthy();
    expect(screen.queryByText("Mehr laden")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Zurück zur Startseite" }));
    fireEvent.click(screen.getByRole("button", { name: "Zurück zur Startseite" }));
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Alle ansehen: Reihe neu");
  });

  it("pages a genre until a page adds nothing new; older answers are ignored", async () => {
    const pages: Record<number, HomeFeed> = { 1: feedOf(["action", 3]), 2: feedOf(["action", 3]) };
    const load = vi.fn(async (_audio?: string, genre?: string | null, page = 1) => (genre ? pages[page] : feedOf(["top", 2])));
    render(<HomePage {...props(load)} />);
    await flush();
    fireEvent.click(screen.getByText("Action", { selector: "button.feed-chip" }));
    await flush();
    expect(screen.getByRole("heading", { level: 1, name: "Action" })).toBeTruthy();
    fireEvent.click(screen.getByText("Mehr laden"));
    await flush();
    expect(load).toHaveBeenLastCalledWith("de", "action", 2);
    expect(screen.queryByText("Mehr laden")).toBeNull();
    expect(document.querySelectorAll(".feed-genre .anime-card").length).toBe(3);
  });
});
