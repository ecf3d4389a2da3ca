// "Meine Liste": the progress summary of a title, the text folding, and the
// filter and sort of the saved titles.
import type { AnimeRecord } from "../../titles/records";
import type { ProgressEntry, ProgressMap } from "../shared/progress";

export type ProgressFilter = "all" | "started" | "unseen";
export type LibrarySort = "saved" | "title" | "recent";

export interface ProgressSummary {
  latest: number;
  unfinished: boolean;
}

const isPlaceholder = (entry: ProgressEntry) => !entry.completed && entry.position <= 0 && entry.duration <= 0;

/** Summaries per title id; titles with only empty placeholders have none. */
export function progressSummaries(progress: ProgressMap | null | undefined): Map<string, ProgressSummary> {
  const out = new Map<string, ProgressSummary>();
  for (const entry of Object.values(progress ?? {})) {
    if (!entry || isPlaceholder(entry)) continue;
    const summary = out.get(entry.anime_id) ?? { latest: 0, unfinished: false };
    if (entry.position > 0) summary.latest = Math.max(summary.latest, entry.updated_at ?? 0);
    if (!entry.completed && (entry.position > 0 || entry.duration > 0)) summary.unfinished = true;
    out.set(entry.anime_id, summary);
  }
  return out;
}

/** German lower case, canonical decomposition without its marks, trimmed. */
export const foldLibraryText = (text: string) =>
  text.toLocaleLowerCase("de").normalize("NFD").replace(/[\u0300-\u036f]/g, "").trim();

const collator = new Intl.Collator("de", { numeric: true, sensitivity: "base" });

export function filterLibrary(
  items: readonly AnimeRecord[],
  options: { search: string; filter: ProgressFilter; sort: LibrarySort; summaries: Map<string, ProgressSummary>; withNext: ReadonlySet<string> },
): AnimeRecord[] {
  const needle = foldLibraryText(options.search);
  let list = items.filter((item) => !needle || foldLibraryText(item.title ?? "").includes(needle));
  if (options.filter === "unseen") list = list.filter((item) => !options.summaries.has(item.id));
  if (options.filter === "started") list = list.filter((item) => options.summaries.get(item.id)?.unfinished || options.withNext.has(item.id));
  if (options.sort === "title") list = [...list].sort((a, b) => collator.compare(a.title ?? "", b.title ?? ""));
  if (options.sort === "recent") {
    const latest = (item: AnimeRecord) => options.summaries.get(item.id)?.latest ?? 0;
    list = [...list].sort((a, b) => latest(b) - latest(a));
  }
  return list;
}

export const savedCountText = (count: number) => `${count} gespeicherte${count === 1 ? "r" : ""} Titel`;
