// Invented titles for the pages' tests.
import type { AnimeRecord, SeasonRecord } from "../../titles/records";
import type { ProgressEntry } from "../shared/progress";

export function title(id: string, extra: Partial<AnimeRecord> = {}): AnimeRecord {
  return { id, title: `Titel ${id}`, cover: "", description: "", refs: {}, ...extra } as AnimeRecord;
}

export function seasons(...counts: Array<[number, number]>): SeasonRecord[] {
  return counts.map(([number, episodes]) => ({
    number,
    episodes: Array.from({ length: episodes }, (_, index) => ({ number: index + 1, title: "", languages: [], url: "" })),
  }));
}

export function entry(anime_id: string, season: number, episode: number, fields: Partial<ProgressEntry> = {}): ProgressEntry {
  return { anime_id, season, episode, position: 0, duration: 0, audio: "de", completed: false, updated_at: 1, ...fields };
}

export const progressOf = (...entries: ProgressEntry[]) =>
  Object.fromEntries(entries.map((e) => [`${e.anime_id}:${e.season}:${e.episode}`, e]));
