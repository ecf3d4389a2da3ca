import { describe, expect, it } from "vitest";
import {
  currentProgress,
  formatPlaybackTime,
  languageBadges,
  mediaKind,
  nextUnwatchedEpisode,
  progressKey,
  progressPercent,
  resumeTarget,
  seasonLabel,
  titleInitials,
  type ProgressEntry,
  type ProgressMap,
} from "./progress";

const day = 86_400_000;
const now = 1_800_000_000_000;

function entry(season: number, episode: number, fields: Partial<ProgressEntry>): ProgressEntry {
  return { anime_id: "a", season, episode, position: 0, duration: 0, audio: "de", completed: false, updated_at: now, ...fields };
}
function map(...entries: ProgressEntry[]): ProgressMap {
  return Object.fromEntries(entries.map((e) => [progressKey(e.anime_id, e.season, e.episode), e]));
}
const episodes = (...numbers: number[]) => numbers.map((number) => ({ number, title: `Folge ${number}`, languages: [] }));
const show = { id: "a", title: "Show", seasons: [{ number: 2, episodes: episodes(1, 2) }, { number: 1, episodes: episodes(1, 2, 3, 4, 5, 6, 7) }] };
const target = (ref: ReturnType<typeof resumeTarget>) => ref && `${ref.season}:${ref.episode.number}`;

describe("which entry represents a title and what plays next", () => {
  const cases: Array<[string, ProgressMap, string | undefined, string | undefined]> = [
    ["older completion before a started episode",
      map(entry(1, 3, { completed: true, position: 1400, duration: 1400, updated_at: now - day }), entry(1, 5, { position: 300, duration: 1400, updated_at: now - 7 * day })),
      "1:5", "1:5"],
    ["newer completion after a started episode",
      map(entry(1, 5, { completed: true, position: 1400, duration: 1400, updated_at: now }), entry(1, 3, { position: 300, duration: 1400, updated_at: now - 7 * day })),
      "1:5", "1:6"],
    ["newest empty record yields the started one",
      map(entry(1, 7, { updated_at: now }), entry(1, 4, { position: 10, duration: 1400, updated_at: now - day })),
      "1:4", "1:4"],
    ["marked watched without playing yields the started one",
      map(entry(1, 6, { completed: true, updated_at: now }), entry(1, 2, { position: 10, duration: 1400, updated_at: now - day })),
      "1:2", "1:2"],
    ["last episode of the last season completed starts it again",
      map(entry(2, 2, { completed: true, position: 10, duration: 10 })), "2:2", "2:2"],
    ["completed episode no longer listed in the last season",
      map(entry(2, 9, { completed: true, position: 10, duration: 10 })), "2:9", "1:1"],
    ["no progress starts the lowest season above 0", {}, undefined, "1:1"],
    ["started episode of a later season",
      map(entry(1, 7, { completed: true, position: 5, duration: 5, updated_at: now - day }), entry(2, 1, { position: 5, duration: 50 })), "2:1", "2:1"],
  ];
  it.each(cases)("%s", (_name, progress, current, resume) => {
    const found = currentProgress(progress, "a");
    expect(found && `${found.season}:${found.episode}`).toBe(current);
    expect(target(resumeTarget(show, progress))).toBe(resume);
  });

  it("skips completed episodes when looking for the next one", () => {
    const progress = map(entry(1, 5, { completed: true, position: 1, duration: 1 }), entry(1, 6, { completed: true, position: 1, duration: 1, updated_at: now - day }));
    expect(target(nextUnwatchedEpisode(show, progress))).toBe("1:7");
  });

  it("plays a film again and starts season 0 when it is the only one", () => {
    const film = { id: "a", media_type: "film", seasons: [{ number: 0, episodes: episodes(1) }] };
    expect(nextUnwatchedEpisode(film, map(entry(0, 1, { completed: true, position: 1, duration: 1 })))).toBeUndefined();
    expect(target(resumeTarget(film, map(entry(0, 1, { completed: true, position: 1, duration: 1 }))))).toBe("0:1");
    expect(target(resumeTarget(film, {}))).toBe("0:1");
    expect(resumeTarget({ id: "a", seasons: [] }, {})).toBeUndefined();
  });
});

describe("formatting helpers", () => {
  it.each([
    [3725, "1:02:05"], [65, "1:05"], [59.9, "0:59"], [-5, "0:00"], [undefined, "0:00"], [Number.NaN, "0:00"], [0, "0:00"],
  ])("formatPlaybackTime(%s) = %s", (value, text) => expect(formatPlaybackTime(value)).toBe(text));

  it.each([
    [{ position: 30, duration: 0, completed: false }, 0],
    [{ position: 0, duration: 0, completed: true }, 100],
    [{ position: 700, duration: 600, completed: false }, 100],
    [{ position: 150, duration: 600, completed: false }, 25],
    [undefined, 0],
  ])("progressPercent(%j) = %s", (value, percent) => expect(progressPercent(value)).toBe(percent));

  it.each([[0, "Film"], [3, "Staffel 3"], [undefined, "Staffel 1"]])("seasonLabel(%s)", (value, text) =>
    expect(seasonLabel(value)).toBe(text));

  it.each([["series", "series"], ["film", "film"], ["anime", "anime"], [undefined, "anime"], ["music", "anime"]])(
    "mediaKind(%s)", (type, kind) => expect(mediaKind({ media_type: type })).toBe(kind));

  it.each([
    [["Japanese", "de-sub"], ["JP"]],
    [["jp", "en"], ["EN"]],
    [[" DE-Dub ", "english-dub"], ["DE", "EN"]],
    [["deutsch", "ja"], ["DE"]],
    [["de-sub", "en-sub"], []],
    [[], []],
  ])("languageBadges(%j)", (values, badges) => expect(languageBadges(values)).toEqual(badges));

  it.each([["one piece film", "OP"], ["  ", "T"], ["", "T"], [undefined, "T"], ["élan", "É"], ["a  b c", "AB"]])(
    "titleInitials(%j) = %s", (title, initials) => expect(titleInitials(title)).toBe(initials));
});
