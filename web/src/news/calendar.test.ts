import { describe, expect, it } from "vitest";
import { berlinToday, isoWeekOf, parseCalendarWeek, weekDays, weekLabel } from "./calendar";

describe("ISO weeks on calendar dates", () => {
  it.each([
    ["Tuesday 31 Dec 2024 belongs to week 1 of 2025", "2024-12-31", "2025-W01"],
    ["Friday 1 Jan 2021 belongs to week 53 of 2020", "2021-01-01", "2020-W53"],
    ["a Sunday", "2026-12-20", "2026-W51"],
    ["the Monday after the spring DST change", "2026-03-30", "2026-W14"],
    ["the Sunday of the autumn DST change", "2026-10-25", "2026-W43"],
  ])("%s", (_name, date, week) => expect(isoWeekOf(date)).toBe(week));

  it("labels week 53 with the year of its last day", () => {
    expect(weekDays("2020-W53")).toEqual(["2020-12-28", "2020-12-29", "2020-12-30", "2020-12-31", "2021-01-01", "2021-01-02", "2021-01-03"]);
    expect(weekLabel("2020-W53")).toBe("KW 53 · 28.12.–03.01.2021");
    expect(weekLabel("2025-W53")).toBe("2025-W53");
    expect(weekDays("2026-W14")).toHaveLength(7);
  });

  it.each([
    ["Sunday 23:30 UTC in winter is Monday in Berlin", Date.UTC(2026, 11, 20, 23, 30), "2026-12-21"],
    ["Saturday 22:30 UTC in summer is Sunday in Berlin", Date.UTC(2026, 6, 4, 22, 30), "2026-07-05"],
    ["21:59 UTC in summer is still the same day", Date.UTC(2026, 6, 4, 21, 59), "2026-07-04"],
  ])("%s", (_name, now, date) => expect(berlinToday(now)).toBe(date));
});

const item = (over: Record<string, unknown> = {}) => ({
  anime: { id: "t", title: "Titel", cover: "c" },
  id: "e1",
  season: 1,
  episode: 2,
  date: "2026-12-14",
  time: "18:30",
  kind: "dub",
  audio: "de",
  language: "de-dub",
  ...over,
});

describe("parseCalendarWeek", () => {
  it("considers the first 5,000 of 6,000 entries", () => {
    const items = Array.from({ length: 6000 }, (_, i) => item({ id: `e${i}` }));
    const week = parseCalendarWeek({ week: "2026-W51", items });
    expect(week.items).toHaveLength(5000);
    expect(week.items.at(-1)?.id).toBe("e4999");
  });

  it.each([
    ["a missing time drops", (() => {
      const { time: _t, ...rest } = item();
      return rest;
    })(), false],
    ["a null time keeps", item({ time: null }), true],
    ["a dub without audio drops", item({ audio: undefined }), false],
    ["a sub without audio keeps", item({ kind: "sub", audio: undefined, language: "de-sub" }), true],
    ["24:00 drops", item({ time: "24:00" }), false],
    ["season 0 keeps", item({ season: 0 }), true],
    ["episode 0 drops", item({ episode: 0 }), false],
    ["an empty title drops", item({ anime: { id: "t", title: "" } }), false],
  ])("%s", (_name, entry, kept) => {
    expect(parseCalendarWeek({ week: "2026-W51", items: [entry] }).items).toHaveLength(kept ? 1 : 0);
  });

  it("cuts texts by code points without refusing them", () => {
    const week = parseCalendarWeek({
      week: "2026-W51",
      items: [item({ id: "😀".repeat(150), language: "x".repeat(50), anime: { id: "t", title: "𝔸".repeat(600), cover: 5 } })],
      timezone: "",
      available_weeks: ["2026-W52", "bad", "2026-W50", "2026-W52"],
      errors: Array(12).fill("e"),
      stale: "yes",
    });
    const [entry] = week.items;
    expect(Array.from(entry.id)).toHaveLength(100);
    expect(entry.id.endsWith("😀")).toBe(true);
    expect(Array.from(entry.anime.title)).toHaveLength(500);
    expect(entry.anime.cover).toBe("");
    expect(entry.language).toHaveLength(40);
    expect(entry.time_approximate).toBe(true);
    expect(week).toMatchObject({ timezone: "Europe/Berlin", available_weeks: ["2026-W50", "2026-W52"], stale: false, fetched_at: null });
    expect(week.errors).toHaveLength(10);
  });

  it.each([null, [], { week: "2026-51", items: [] }, { week: "2026-W51" }])("refuses %j", (value) => {
    expect(() => parseCalendarWeek(value)).toThrow("Ungültige Kalenderantwort.");
  });
});

describe("calendarService.cacheFor", () => {
  it("answers one cache per profile, so the views do not reload on every render of the root", async () => {
    const { calendarService } = await import("./calendar");
    const first = calendarService.cacheFor("account:a");
    expect(calendarService.cacheFor("account:a")).toBe(first);
    expect(calendarService.cacheFor("account:b")).not.toBe(first);
  });
});
