import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPerformanceMode } from "../../performance/performanceMode";
import { progressiveBudgets } from "../../performance/progressive";
import { AnimeCard } from "./AnimeCard";
import { CoverImage } from "./CoverImage";
import { MediaCatalogCard } from "./MediaCatalogCard";
import { Poster } from "./Poster";
import { ProgressiveList } from "./ProgressiveList";
import type { ProgressEntry } from "./progress";
import { TitleArtwork } from "./TitleArtwork";
import { ToggleSetting } from "./ToggleSetting";

// The cover loader answers from this table; every mount of the hook is counted.
const covers = vi.hoisted(() => ({
  states: new Map<string, { src: string; loading: boolean; error: boolean }>(),
  mounts: [] as string[],
}));
vi.mock("../../covers/coverLoader", async () => {
  const { useState } = await import("react");
  return {
    useCoverImage(address: string) {
      useState(() => covers.mounts.push(address));
      return covers.states.get(address) ?? { src: "", loading: false, error: address !== "" };
    },
  };
});
vi.mock("../../titles/artwork", () => ({
  validArtworkUrl: (text: unknown, kind?: string) =>
    typeof text === "string" && /^https:\/\/art\.test\/(poster|background)\//.test(text) && (!kind || text.startsWith(`https://art.test/${kind}/`)) ? text : undefined,
  validArtworkSource: (value: unknown) =>
    value && typeof value === "object" && (value as { name?: unknown }).name === "Quelle" ? { name: "Quelle", url: "u" } : undefined,
}));

beforeEach(() => {
  covers.states.clear();
  covers.mounts.length = 0;
});
afterEach(() => {
  cleanup();
  act(() => void applyPerformanceMode("full"));
});

const ready = (src: string) => ({ src, loading: false, error: false });
const failed = { src: "", loading: false, error: true };

describe("cover image", () => {
  function probe(url: string) {
    return render(<CoverImage url={url}>{({ src, state, onError }) => <img data-state={state} src={src || undefined} onError={onError} alt="" />}</CoverImage>);
  }

  it("never offers a source that failed to display", () => {
    covers.states.set("https://c.test/a.jpg", ready("https://c.test/a.jpg"));
    const { container } = probe("https://c.test/a.jpg");
    const img = container.querySelector("img")!;
    expect(img.dataset.state).toBe("ready");
    fireEvent.error(img);
    expect(container.querySelector("img")!.dataset.state).toBe("error");
    expect(container.querySelector("img")!.getAttribute("src")).toBeNull();
  });

  it("tries once more on every online event after an error, not before", () => {
    covers.states.set("https://c.test/b.jpg", failed);
    const { container, rerender } = probe("https://c.test/b.jpg");
    expect(covers.mounts).toEqual(["https://c.test/b.jpg"]);
    act(() => void window.dispatchEvent(new Event("online")));
    expect(covers.mounts).toHaveLength(2);
    covers.states.set("https://c.test/b.jpg", ready("data:image/png;base64,AA"));
    act(() => void window.dispatchEvent(new Event("online")));
    expect(covers.mounts).toHaveLength(3);
    expect(container.querySelector("img")!.dataset.state).toBe("ready");
    act(() => void window.dispatchEvent(new Event("online")));
    expect(covers.mounts).toHaveLength(3);
    // An empty address is an error too, but there is nothing to retry.
    rerender(<CoverImage url="">{({ state }) => <i data-state={state} />}</CoverImage>);
    act(() => void window.dispatchEvent(new Event("online")));
    expect(covers.mounts.filter((address) => address === "")).toHaveLength(1);
  });
});

describe("artwork credit", () => {
  const source = { name: "Quelle", url: "u" };
  const cases: Array<[string, object, Array<[string, ReturnType<typeof ready>]>, string | undefined, string]> = [
    ["banner shown", { backdrop: "https://art.test/background/x", cover: "https://c.test/p.jpg", artwork_source: source },
      [["https://art.test/background/x", ready("data:b")]], "Quelle", "ready"],
    ["accepted poster shown", { cover: "https://art.test/poster/x", artwork_source: source },
      [["https://art.test/poster/x", ready("data:p")]], "Quelle", "none"],
    ["ordinary cover shown", { cover: "https://c.test/p.jpg", artwork_source: source },
      [["https://c.test/p.jpg", ready("https://c.test/p.jpg")]], undefined, "none"],
    ["banner refused as background", { backdrop: "https://art.test/poster/x", artwork_source: source }, [], undefined, "none"],
    ["invalid source", { backdrop: "https://art.test/background/x", artwork_source: { name: "Fremd" } },
      [["https://art.test/background/x", ready("data:b")]], undefined, "ready"],
    ["banner still loading", { backdrop: "https://art.test/background/x", artwork_source: source },
      [["https://art.test/background/x", { src: "", loading: true, error: false }]], undefined, "loading"],
  ];
  it.each(cases)("%s", (_name, anime, states, credit, bannerState) => {
    for (const [address, state] of states) covers.states.set(address, state);
    const seen: Array<[string | undefined, string]> = [];
    render(<TitleArtwork anime={anime}>{(art) => (seen.push([art.credit, art.bannerState]), null)}</TitleArtwork>);
    expect(seen.at(-1)).toEqual([credit, bannerState]);
  });
});

const entry = (fields: Partial<ProgressEntry>): ProgressEntry =>
  ({ anime_id: "a", season: 1, episode: 4, position: 60, duration: 120, audio: "de", completed: false, updated_at: 1, ...fields });

describe("title cards", () => {
  it.each([
    [{}, "2019"],
    [{ subtitle: "Neu" }, "Neu"],
    [{ progress: entry({ completed: true }) }, "Staffel 1 · Folge 4 · gesehen"],
    [{ progress: entry({ season: 0, episode: 1 }) }, "Film · Folge 1"],
    [{ kindLabel: true }, "Serie · 2019"],
    [{ kindLabel: true, anime: { title: "X" } }, "Anime"],
    [{ anime: { title: "X" } }, "Anime"],
  ])("anime card %j reads %s", (props, subtitle) => {
    render(<AnimeCard anime={{ title: "Nachtzug", year: "2019", media_type: "series" }} {...props} />);
    expect(document.querySelector(".card-subtitle")!.textContent).toBe(subtitle);
  });

  it("sets the kind and the action label only when asked", () => {
    render(<AnimeCard anime={{ title: "N", media_type: "film" }} kindLabel actionLabel="N abspielen" progress={entry({})} />);
    const card = screen.getByRole("button", { name: "N abspielen" });
    expect(card.dataset.mediaKind).toBe("film");
    expect((card.querySelector(".poster-progress i") as HTMLElement).style.width).toBe("50%");
  });

  it.each([
    [{ nextEpisode: { season: 2, episode: 3 }, progress: entry({}) }, "Staffel 2 · Folge 3", "Nachtzug"],
    [{ kind: "film", progress: entry({ completed: true }) }, "Film · gesehen", "Nachtzug"],
    [{ progress: entry({ season: 0 }) }, "Film · angefangen", "Nachtzug"],
    [{ progress: entry({}) }, "Staffel 1 · Folge 4", "Nachtzug"],
    [{ saved: true }, "2019 · Drama", "Nachtzug, gespeichert"],
    [{ action: "Weiterschauen", saved: true, anime: { title: "Nachtzug" } }, "Serie", "Nachtzug: Weiterschauen"],
    [{ kind: "film", anime: { title: "Nachtzug" } }, "Film", "Nachtzug"],
  ] as const)("catalog card %j reads %s", (props, subtitle, label) => {
    render(<MediaCatalogCard anime={{ title: "Nachtzug", year: "2019", genres: ["Drama"] }} kind="series" {...(props as object)} />);
    expect(screen.getByRole("button").getAttribute("aria-label")).toBe(label);
    expect(document.querySelector(".card-subtitle")!.textContent).toBe(subtitle);
  });

  it("shows the initials while a poster loads or after it failed, and defers in lite mode", () => {
    covers.states.set("https://c.test/wait.jpg", { src: "", loading: true, error: false });
    const { container, rerender } = render(<Poster url="https://c.test/wait.jpg" title="one piece film" />);
    expect(container.firstElementChild!.getAttribute("data-cover")).toBe("loading");
    expect(container.textContent).toBe("OP");
    act(() => void applyPerformanceMode("lite"));
    const observed: Element[] = [];
    vi.stubGlobal("IntersectionObserver", class { observe(el: Element) { observed.push(el); } disconnect() {} });
    // A poster that was shown stays shown; a new one waits for the viewport.
    rerender(<Poster url="https://c.test/wait.jpg" title="one piece film" />);
    expect(container.firstElementChild!.getAttribute("data-cover")).toBe("loading");
    rerender(<Poster key="new" url="https://c.test/other.jpg" title="" />);
    expect(container.firstElementChild!.getAttribute("data-cover")).toBe("deferred");
    expect(container.textContent).toBe("T");
    expect(observed).toEqual([container.firstElementChild]);
    rerender(<Poster key="new" url="https://c.test/other.jpg" title="" eager />);
    expect(container.firstElementChild!.getAttribute("data-cover")).toBe("error");
    vi.unstubAllGlobals();
  });
});

describe("progressive list", () => {
  const callbacks: Array<(entries: Array<{ isIntersecting: boolean }>) => void> = [];
  beforeEach(() => {
    callbacks.length = 0;
    vi.stubGlobal("IntersectionObserver", class {
      constructor(callback: (entries: Array<{ isIntersecting: boolean }>) => void) { callbacks.push(callback); }
      observe() {}
      disconnect() {}
    });
  });
  afterEach(() => vi.unstubAllGlobals());
  const items = Array.from({ length: 40 }, (_, index) => `Titel ${index}`);
  const list = (extra: object = {}) => (
    <ProgressiveList items={items} budget={progressiveBudgets.grid} render={(item) => <button type="button">{item}</button>} className="anime-grid" label="Liste" role="list" {...extra} />
  );

  it("draws everything in full mode", () => {
    render(list());
    expect(screen.getAllByRole("button", { name: /^Titel/ })).toHaveLength(40);
    expect(screen.queryByText("Weitere anzeigen")).toBeNull();
  });

  it("grows by a click, moving focus to the first new item, and near the viewport", () => {
    act(() => void applyPerformanceMode("lite"));
    render(list());
    const grid = screen.getByRole("list", { name: "Liste" });
    expect([grid.children.length, grid.dataset.progressive]).toEqual([18, "partial"]);
    const more = screen.getByRole("button", { name: /Weitere anzeigen/ });
    expect(more.querySelector("small")!.textContent).toBe("22 Titel");
    fireEvent.click(more);
    expect(grid.children.length).toBe(36);
    expect(document.activeElement!.textContent).toBe("Titel 18");
    act(() => callbacks.at(-1)!([{ isIntersecting: false }]));
    expect(grid.children.length).toBe(36);
    act(() => callbacks.at(-1)!([{ isIntersecting: true }]));
    expect([grid.children.length, grid.dataset.progressive]).toEqual([40, undefined]);
    expect(screen.queryByText("Weitere anzeigen")).toBeNull();
  });

  it("grows when focus comes within the lead of the end", () => {
    act(() => void applyPerformanceMode("lite"));
    render(list());
    const grid = screen.getByRole("list", { name: "Liste" });
    act(() => (grid.children[10] as HTMLElement).focus());
    expect(grid.children.length).toBe(18);
    act(() => (grid.children[11] as HTMLElement).focus());
    expect(grid.children.length).toBe(36);
  });
});

describe("switch row", () => {
  it("reports the opposite value and hides its state word from assistive technology", () => {
    const onChange = vi.fn();
    render(<ToggleSetting title="Autoplay" copy="Nächste Folge" checked={false} onChange={onChange} />);
    const toggle = screen.getByRole("switch", { name: "Autoplay" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(toggle.querySelector(".toggle-state")!.getAttribute("aria-hidden")).toBe("true");
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(true);
  });
});
