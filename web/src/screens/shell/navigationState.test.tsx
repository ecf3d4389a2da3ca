import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mediaSectionStorageKey, readMediaSection, storeMediaSection, useMediaSection } from "./mediaSection";
import { useNavigationState, type NavigationOptions } from "./navigationState";

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(window, "scrollTo").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("stored media section", () => {
  const throwing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); } } as unknown as Storage;
  it.each([["music", "anime"], ["", "anime"], [null, "anime"], ["series", "series"], ["movies", "movies"]])(
    "stored %j reads as %s", (stored, section) => {
      if (stored !== null) localStorage.setItem(mediaSectionStorageKey, stored);
      expect(readMediaSection()).toBe(section);
      const { result } = renderHook(() => useMediaSection());
      expect(result.current[0]).toBe(section);
    });

  it("falls back on a throwing storage and ignores a failing write", () => {
    expect(readMediaSection(throwing)).toBe("anime");
    expect(() => storeMediaSection("series", throwing)).not.toThrow();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => { throw new Error("full"); });
    const { result } = renderHook(() => useMediaSection());
    expect(result.current[0]).toBe("anime");
    act(() => result.current[1]("movies"));
    expect(result.current[0]).toBe("movies");
  });

  it("stores every change as the bare value", () => {
    const { result } = renderHook(() => useMediaSection());
    act(() => result.current[1]("movies"));
    expect(result.current[0]).toBe("movies");
    expect(localStorage.getItem(mediaSectionStorageKey)).toBe("movies");
  });
});

function navigation(options: NavigationOptions = {}) {
  return renderHook((props: NavigationOptions) => useNavigationState(props), { initialProps: options });
}

describe("page changes", () => {
  it("cancels a start first, scrolls to the top at once and remembers the news page", () => {
    const calls: string[] = [];
    (window.scrollTo as unknown as ReturnType<typeof vi.fn>).mockImplementation((arg: ScrollToOptions) => calls.push(`scroll:${arg.behavior}`));
    const { result } = navigation({ onShellPage: () => calls.push("cancel") });
    expect(result.current.page).toBe("home");
    act(() => result.current.onNews());
    expect(result.current.page).toBe("calendar");
    expect(calls).toEqual(["cancel", "scroll:instant"]);
    act(() => result.current.onPage("notifications"));
    act(() => result.current.onPage("home"));
    expect(result.current.lastNewsPage).toBe("notifications");
    act(() => result.current.onNews());
    expect(result.current.page).toBe("notifications");
    expect(result.current.newsActive).toBe(true);
  });

  it("forgets surprise-from-discover and a settings group when leaving those pages", () => {
    const { result } = navigation();
    act(() => result.current.openSurpriseFromDiscover());
    expect([result.current.page, result.current.surpriseFromDiscover]).toEqual(["surprise", true]);
    act(() => result.current.onPage("discover"));
    expect(result.current.surpriseFromDiscover).toBe(false);
    act(() => result.current.requestSettingsGroup("connections"));
    expect(result.current.page).toBe("settings");
    expect(result.current.settingsGroup?.id).toBe("connections");
    act(() => result.current.onPage("home"));
    expect(result.current.settingsGroup).toBeNull();
  });
});

describe("section changes", () => {
  it.each([
    ["anime", "series", "calendar", "home"],
    ["anime", "movies", "surprise", "home"],
    ["series", "anime", "calendar", "calendar"],
    ["anime", "series", "library", "library"],
  ] as const)("%s → %s on %s lands on %s", (from, to, page, landing) => {
    localStorage.setItem(mediaSectionStorageKey, from);
    const { result } = navigation();
    act(() => result.current.openPage(page));
    act(() => result.current.onMediaSection(to));
    expect(result.current.page).toBe(landing);
    expect(result.current.mediaSection).toBe(to);
  });

  it("empties the section query always and the global one unless preserved", () => {
    const { result } = navigation();
    act(() => result.current.search.onChange("frieren"));
    act(() => result.current.setSectionQuery("x"));
    act(() => result.current.onMediaSection("series", { preserveSearch: true }));
    expect([result.current.globalQuery, result.current.sectionQuery]).toEqual(["frieren", ""]);
    act(() => result.current.onMediaSection("anime"));
    expect(result.current.globalQuery).toBe("");
  });

  it("opens a title from elsewhere in its own section and keeps the global query", () => {
    const { result } = navigation();
    act(() => result.current.search.onChange("nacht"));
    act(() => result.current.openPage("calendar"));
    act(() => result.current.openTitleInSection({ media_type: "film" }));
    expect([result.current.mediaSection, result.current.globalQuery, result.current.page]).toEqual(["movies", "nacht", "home"]);
    act(() => result.current.openTitleInSection({ media_type: "series" }));
    expect(result.current.mediaSection).toBe("series");
    act(() => result.current.openTitleInSection({}));
    expect(result.current.mediaSection).toBe("anime");
  });
});

describe("search field forms", () => {
  it("universal search: one global query, every edit opens discover", () => {
    localStorage.setItem(mediaSectionStorageKey, "series");
    const { result } = navigation();
    expect([result.current.search.label, result.current.search.placeholder]).toEqual(["Titel suchen – Anime, Serien und Filme", "Titel suchen"]);
    act(() => result.current.search.onChange("abc"));
    expect([result.current.page, result.current.globalQuery, result.current.sectionQuery]).toEqual(["discover", "abc", ""]);
    act(() => result.current.search.onClear());
    expect(result.current.globalQuery).toBe("");
  });

  it("without universal search the series section edits its own query and stays on home", () => {
    localStorage.setItem(mediaSectionStorageKey, "series");
    const { result, rerender } = navigation({ universalSearch: false });
    expect([result.current.search.label, result.current.search.placeholder]).toEqual(["Serien suchen", "Serien suchen"]);
    act(() => result.current.search.onChange("x".repeat(250)));
    expect(result.current.page).toBe("home");
    expect(result.current.sectionQuery).toHaveLength(200);
    act(() => result.current.openPage("library"));
    act(() => result.current.search.onChange("y"));
    expect(result.current.page).toBe("discover");
    act(() => result.current.onMediaSection("anime"));
    expect(result.current.search.label).toBe("Anime suchen");
    rerender({ universalSearch: true });
    expect(result.current.search.label).toBe("Titel suchen – Anime, Serien und Filme");
  });

  it("clearing and opening the search focus the input, the latter once discover is shown", () => {
    const input = document.createElement("input");
    document.body.append(input);
    const { result } = navigation();
    result.current.search.ref.current = input;
    act(() => result.current.onOpenSearch());
    expect(result.current.page).toBe("discover");
    expect(document.activeElement).toBe(input);
    input.blur();
    act(() => result.current.search.onChange("q"));
    act(() => result.current.search.onClear());
    expect(document.activeElement).toBe(input);
    input.remove();
  });
});
