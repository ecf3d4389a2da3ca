import { describe, expect, it } from "vitest";
import type { ProgressEntry } from "../screens/shared/progress";
import { changeMalId, malIdField, MANUAL_MAL_IDS_KEY, overrideFor, readManualMalIds, withOverrides, writeManualMalIds } from "./malOverrides";
import { sameEntry, undoStep, type ProgressUndo } from "./progressUndo";

const TITLE = { id: "aniworld:glockenwald", mal_id: 100, mal_ids: { "1": 100, "2": 200 }, seasons: [{ number: 1 }, { number: 2 }] };

function storageWith(text: string | null): Storage {
  const data = new Map<string, string>();
  if (text !== null) data.set(MANUAL_MAL_IDS_KEY, text);
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  } as unknown as Storage;
}

describe("manual MAL overrides", () => {
  it.each([
    ["not JSON", "{oops", {}],
    ["an array", "[1]", {}],
    ["mixed values", '{"a:1": 5, "a:2": 0, "a:3": "7", "a:4": -1, "a:5": 2.5}', { "a:1": 5 }],
  ])("reading %s", (_name, text, expected) => {
    expect(readManualMalIds(storageWith(text))).toEqual(expected);
  });

  it("a bare title id applies to season 1 only, an exact key wins", () => {
    const map = { [TITLE.id]: 11, [`${TITLE.id}:2`]: 22 };
    expect(overrideFor(map, TITLE.id, 1)).toBe(11);
    expect(overrideFor(map, TITLE.id, 2)).toBe(22);
    expect(overrideFor({ [TITLE.id]: 11 }, TITLE.id, 2)).toBe(0);
    expect(overrideFor({ [TITLE.id]: 11, [`${TITLE.id}:1`]: 12 }, TITLE.id, 1)).toBe(12);
  });

  it("merges overrides into a copy of mal_ids; the stored override wins over mal_id in the field", () => {
    const merged = withOverrides(TITLE, { [TITLE.id]: 111 });
    expect(merged.mal_ids).toEqual({ "1": 111, "2": 200 });
    expect(TITLE.mal_ids["1"]).toBe(100);
    expect(malIdField(merged, 1)).toBe("111");
    expect(malIdField({ id: "x", mal_id: 9 }, 1)).toBe("9");
    expect(malIdField({ id: "x", mal_id: 9 }, 2)).toBe("");
  });

  it.each([
    ["a number for season 2", 2, "345", { [`${TITLE.id}:2`]: 345 }, { "1": 100, "2": 345 }, 100],
    ["0 for season 2 deletes it", 2, "0", {}, { "1": 100 }, 100],
    ["text for season 2 deletes it", 2, "abc", {}, { "1": 100 }, 100],
    ["a number for season 1 also sets mal_id", 1, " 77 ", { [TITLE.id]: 6, [`${TITLE.id}:1`]: 77 }, { "1": 77, "2": 200 }, 77],
    ["empty for season 1 removes mal_id and the bare key", 1, "", {}, { "2": 200 }, undefined],
  ])("%s", (_name, season, text, map, malIds, malId) => {
    const start = season === 2 ? { [`${TITLE.id}:2`]: 5 } : { [TITLE.id]: 6 };
    const result = changeMalId(start, TITLE, season, text);
    expect(result.map).toEqual(map);
    expect(result.title.mal_ids).toEqual(malIds);
    expect(result.title.mal_id).toBe(malId);
  });

  it("a refused write reports false", () => {
    const full = { setItem: () => { throw new DOMException("full", "QuotaExceededError"); } } as unknown as Storage;
    expect(writeManualMalIds(full, { a: 1 })).toBe(false);
    expect(writeManualMalIds(storageWith(null), { a: 1 })).toBe(true);
  });
});

const entry = (over: Partial<ProgressEntry> = {}): ProgressEntry => ({
  anime_id: "t",
  season: 1,
  episode: 2,
  position: 100,
  duration: 1400,
  audio: "de",
  completed: false,
  updated_at: 1_000,
  ...over,
});

describe("progress undo", () => {
  it.each([
    ["two absent entries", undefined, undefined, true],
    ["one absent", entry(), undefined, false],
    ["only updated_at differs", entry(), entry({ updated_at: 5 }), true],
    ["position differs", entry(), entry({ position: 101 }), false],
    ["audio differs", entry(), entry({ audio: "en" }), false],
  ])("sameEntry: %s", (_name, a, b, expected) => {
    expect(sameEntry(a, b)).toBe(expected);
  });

  const record = (over: Partial<ProgressUndo> = {}): ProgressUndo => ({
    key: "t:1:2",
    before: entry({ completed: false }),
    after: entry({ completed: true, updated_at: 2_000 }),
    appliedAt: 2_000,
    message: "Als gesehen markiert.",
    ...over,
  });

  it.each([
    ["unchanged since: restores before", record(), entry({ completed: true, updated_at: 2_000 }), { kind: "restore", entry: entry() }],
    ["played on in between: conflict", record(), entry({ completed: true, position: 300, updated_at: 3_000 }), { kind: "conflict" }],
    ["same fields but written later: conflict", record(), entry({ completed: true, updated_at: 2_001 }), { kind: "conflict" }],
    ["reset still absent: restores the entry", record({ after: undefined, before: entry() }), undefined, { kind: "restore", entry: entry() }],
    ["reset but re-created: conflict", record({ after: undefined }), entry(), { kind: "conflict" }],
    ["no before: clears", record({ before: undefined }), entry({ completed: true, updated_at: 2_000 }), { kind: "clear" }],
  ])("%s", (_name, r, current, expected) => {
    expect(undoStep(r, current)).toEqual(expected);
  });
});
