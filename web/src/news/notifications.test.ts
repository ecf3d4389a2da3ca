import { describe, expect, it } from "vitest";
import { mergeItems } from "./NotificationInbox";
import { blockingText, initialAudio } from "./DubNotificationPanel";
import { compareIdsDescending, parseInboxPage, parseSubscription, parseSubscriptions, sameTitle } from "./notifications";

const entry = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  anime: { id: "t", title: "Titel", cover: 3, refs: "x" },
  season: 1,
  episode: 1,
  audio: "de",
  available_at: 1_700_000_000_000,
  ...over,
});

describe("ids", () => {
  it.each([
    ["9007199254740993", "9007199254740994", 1],
    ["9", "10", 1],
    ["10", "9", -1],
    ["42", "42", 0],
  ])("%s against %s", (a, b, order) => expect(compareIdsDescending(a, b)).toBe(order));

  it("merges pages by id, highest first, the newer copy winning", () => {
    const a = parseInboxPage({ items: [entry("9007199254740993"), entry("9")], next_cursor: "9" }).items;
    const b = parseInboxPage({ items: [entry("9007199254740994"), entry("9", { read: true })], next_cursor: "9" }).items;
    const merged = mergeItems(a, b);
    expect(merged.map((i) => i.id)).toEqual(["9007199254740994", "9007199254740993", "9"]);
    expect(merged[2].read).toBe(true);
  });
});

describe("parsers", () => {
  it("skips bad inbox items and keeps the rest of the page", () => {
    const page = parseInboxPage({
      items: [entry("1"), entry("2", { available_at: "1700" }), entry("12345678901234567890"), entry("3", { audio: "fr" }), entry("4", { read: "true" })],
      next_cursor: "1",
    });
    expect(page.items.map((i) => i.id)).toEqual(["1", "4"]);
    expect(page.items[0].anime).toMatchObject({ cover: "", refs: {} });
    expect(page.items[1].read).toBe(false);
    expect(() => parseInboxPage({ items: [] })).toThrow("Ungültige Antwort.");
  });

  it("accepts subscriptions by their rules", () => {
    const good = { id: "a".repeat(32), audio: "en", anime: { id: "t" }, error: "", last_checked_at: 5 };
    expect(parseSubscription(good)).toMatchObject({ created_at: 0, last_checked_at: 5, initialized: false, error: null, anime: { refs: {} } });
    expect(parseSubscription({ ...good, id: "A".repeat(32) })).toBeNull();
    expect(parseSubscriptions({ items: [good, { ...good, audio: "fr" }] })).toHaveLength(1);
    expect(() => parseSubscriptions({})).toThrow("Ungültige Abo-Antwort.");
  });

  it("names the same title by AniWorld reference, else by id", () => {
    expect(sameTitle({ id: "a", refs: { aniworld: "x" } }, { id: "b", refs: { aniworld: "x" } })).toBe(true);
    expect(sameTitle({ id: "a", refs: { aniworld: "x" } }, { id: "a", refs: { aniworld: "y" } })).toBe(false);
    expect(sameTitle({ id: "a", refs: {} }, { id: "a", refs: { aniworld: "y" } })).toBe(true);
  });
});

describe("the dub panel's blocking rules", () => {
  it.each([
    ["only an Aniwatch season reference", { id: "t", refs: { aniwatch_s2: "x" } }, "de", "Für deutsche Dubs wird ein AniWorld-Eintrag benötigt.", null, "en"],
    ["a leading zero season key", { id: "t", refs: { aniwatch_s02: "x" } }, "de", "Für deutsche Dubs wird ein AniWorld-Eintrag benötigt.", "Für diesen Titel ist keine Quelle bekannt.", "de"],
    ["a series", { id: "t", media_type: "series", refs: { aniworld: "x" } }, "en", "Nur für Anime verfügbar.", "Nur für Anime verfügbar.", "en"],
    ["an AniWorld title", { id: "t", refs: { aniworld: "x" } }, "en", null, null, "en"],
  ])("%s", (_name, title, preferred, de, en, start) => {
    expect(blockingText(title, "de")).toBe(de);
    expect(blockingText(title, "en")).toBe(en);
    expect(initialAudio(title, preferred)).toBe(start);
  });
});
