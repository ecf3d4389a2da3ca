// Pure rules of the home page: genre chips, the feed's readable description,
// the continue line, and the feed remembered per audio setting.
import type { HomeFeed } from "../../sources/homeFeed";
import type { AnimeRecord } from "../../titles/records";
import { seasonLabel, type ProgressEntry } from "../shared/progress";

export interface ContinueItem {
  anime: AnimeRecord;
  progress: ProgressEntry;
  nextEpisode?: { season: number; episode: number } | null;
}

export interface HeroChip {
  kind: "genre" | "tag";
  label: string;
}

type Category = HomeFeed["categories"][number];

/** Compatibility decomposition, accents dropped, lower case, letters and digits only. */
export function foldChip(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, "");
}

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

/** Genres first, then tags; each named as the feed's category when one folds alike; repeats dropped. */
export function heroChips(anime: Pick<AnimeRecord, "genres" | "tags">, categories: readonly Category[] = [], limit = 8): HeroChip[] {
  const byFold = new Map<string, string>();
  for (const category of categories) {
    for (const key of [category.id, category.label]) {
      const folded = foldChip(String(key ?? ""));
      if (folded && !byFold.has(folded)) byFold.set(folded, category.label);
    }
  }
  const seen = new Set<string>();
  const chips: HeroChip[] = [];
  const take = (kind: HeroChip["kind"], list: unknown) => {
    for (const raw of texts(list)) {
      if (chips.length >= limit) return;
      const text = raw.trim();
      if (!text) continue;
      const folded = foldChip(text);
      const label = byFold.get(folded) ?? text;
      const labelFolded = foldChip(label);
      if (seen.has(folded) || seen.has(labelFolded)) continue;
      seen.add(folded);
      seen.add(labelFolded);
      chips.push({ kind, label });
    }
  };
  take("genre", anime.genres);
  take("tag", anime.tags);
  return chips;
}

/** The description as plain text. Parsed into an inert document, so markup in it
 * never runs (an image's error handler included), then white space collapsed. */
export function plainDescription(text: unknown): string {
  if (typeof text !== "string" || !text) return "";
  let plain = text;
  if (/[<&]/.test(text)) {
    if (typeof DOMParser === "function") {
      plain = new DOMParser().parseFromString(text, "text/html").body.textContent ?? "";
    } else {
      plain = text.replace(/<[^>]*>/g, " ");
    }
  }
  return plain.replace(/\s+/g, " ").trim();
}

/** "Staffel 1 · Folge 5", or with a record "… · noch 14 Min.". */
export function continueLine(item: Pick<ContinueItem, "progress" | "nextEpisode">): string {
  if (item.nextEpisode) return `${seasonLabel(item.nextEpisode.season)} · Folge ${item.nextEpisode.episode}`;
  const progress = item.progress;
  if (!progress) return "";
  let line = `${seasonLabel(progress.season)} · Folge ${progress.episode}`;
  if (progress.duration > 0) {
    const minutes = Math.max(1, Math.round((progress.duration - progress.position) / 60));
    line += ` · noch ${minutes} Min.`;
  }
  return line;
}

export const nonEmptySections = (feed: HomeFeed | null | undefined) =>
  Array.isArray(feed?.sections) ? feed.sections.filter((section) => Array.isArray(section?.items) && section.items.length > 0) : [];

/** The last feed with titles per audio setting, for the life of the page. */
export const feedMemory = new Map<string, HomeFeed>();

/** Items of several sections in order, each id once (the first wins). */
export function uniqueById<T extends { id?: unknown }>(lists: readonly (readonly T[])[], seen = new Set<unknown>()): T[] {
  const out: T[] = [];
  for (const list of lists) {
    for (const item of list) {
      if (!item || seen.has(item.id)) continue;
      seen.add(item.id);
      out.push(item);
    }
  }
  return out;
}

export const pluralRows = (count: number) => `${count} ${count === 1 ? "Reihe" : "Reihen"}`;
