import { afterEach, describe, expect, it, vi } from "vitest";
import {
  anilistMessage,
  connectionText,
  failureText,
  filterEntries,
  MAX_TIMER_MS,
  moreLabel,
  sortEntries,
  timerAt,
} from "./anilistMessage";

describe("anilistMessage", () => {
  it.each([
    ["", ""],
    ["AniList-Anfragelimit erreicht. Bitte später versuchen.", "AniList-Anfragelimit erreicht. Bitte später versuchen."],
    ["Ungültiges AniList-Token.", "Ungültiges AniList-Token."],
    ["Bitte erneut bei Tovel anmelden.", "Bitte erneut bei Tovel anmelden."],
    ["Das Token ist zu lang.", "Das Token ist zu lang."],
    ["Eigene AniList-Client-Daten hinterlegen oder persönliches Token verwenden.", "Eigene AniList-Client-Daten hinterlegen oder persönliches Token verwenden."],
    ["OAuth-Adresse fehlt.", "OAuth-Adresse fehlt."],
    ["Native Verbindung nicht verfügbar.", "Native Verbindung nicht verfügbar."],
    ["Failed to fetch", connectionText],
    ["Browser konnte nicht geöffnet werden.", connectionText],
    ["anilist lower case", connectionText],
  ])("%s", (message, shown) => {
    expect(anilistMessage(message)).toBe(shown);
  });

  it("a plain-text rejection has no failure text: the step's default shows", () => {
    expect(failureText("Browser konnte nicht geöffnet werden.", "AniList-Seite konnte nicht geöffnet werden.")).toBe(
      "AniList-Seite konnte nicht geöffnet werden.",
    );
    expect(failureText(new Error("AniList-Adresse nicht freigegeben."), "x")).toBe("AniList-Adresse nicht freigegeben.");
  });
});

describe("list tools", () => {
  const entry = (title: string, status: string, mapped = true) => ({ title, status, mapped });
  const list = [
    entry("Zoë", "COMPLETED"),
    entry("Ärger im Dorf", "CURRENT", false),
    entry("Apfelbaum", "CURRENT"),
    entry("Mond", "DROPPED"),
    entry("Berg", "PLANNING"),
    entry("Café Éclair", "REPEATING"),
  ];

  it("orders by status, then by title in German collation", () => {
    expect(sortEntries(list).map((item) => item.title)).toEqual(["Apfelbaum", "Ärger im Dorf", "Café Éclair", "Berg", "Zoë", "Mond"]);
  });

  it.each([
    ["ALL", "", 6],
    ["CURRENT", "", 2],
    ["UNMAPPED", "", 1],
    ["PAUSED", "", 6], // no entry has it any more: back to ALL
    ["ALL", "eclair", 1], // accents stripped on both sides
    ["ALL", "ÄRGER", 1],
    ["CURRENT", "berg", 0],
  ])("filter %s with search %j passes %i", (filter, search, count) => {
    expect(filterEntries(list, filter, search)).toHaveLength(count);
  });

  it("pages by 24", () => {
    expect(moreLabel(24, 30)).toBe("Weitere 6 anzeigen (24 von 30)");
    expect(moreLabel(24, 100)).toBe("Weitere 24 anzeigen (24 von 100)");
  });
});

describe("timerAt", () => {
  afterEach(() => vi.useRealTimers());
  it("re-arms in steps below the timer limit instead of firing at once", () => {
    vi.useFakeTimers();
    const now = () => Date.now();
    const run = vi.fn();
    const spy = vi.spyOn(globalThis, "setTimeout");
    timerAt(Date.now() + 30 * 86_400_000, run, now); // 30 days: over 2^31 − 1 ms
    expect(spy.mock.calls[0][1]).toBe(MAX_TIMER_MS);
    vi.advanceTimersByTime(MAX_TIMER_MS);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(30 * 86_400_000 - MAX_TIMER_MS);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
