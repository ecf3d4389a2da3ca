// Rows of the downloads page: native files and queue orders merged into one
// line per download, the per-kind summary and the size texts.
import { mediaTypeOf } from "./downloadProfile";
import { isActiveStatus, type DownloadOrder } from "./downloadQueue";
import type { DownloadItem } from "./nativeList";

export type DownloadKind = "anime" | "series" | "film";
export const DOWNLOAD_KINDS: readonly DownloadKind[] = ["anime", "series", "film"];
export const downloadKindLabels: Record<DownloadKind, string> = { anime: "Anime", series: "Serien", film: "Filme" };

export interface DownloadRowEntry {
  key: string;
  anime: DownloadItem["anime"];
  season: number;
  episode: number;
  episodeTitle?: string;
  audio: "de" | "en";
  file?: DownloadItem;
  queued?: DownloadOrder;
}

export type DownloadSummary = Record<DownloadKind, { total: number; failed: number; active: number }>;

export function downloadKind(anime: { media_type?: unknown }): DownloadKind {
  const type = mediaTypeOf(anime);
  return type === "series" || type === "film" ? type : "anime";
}

export function downloadRowKey(entry: { anime: { id?: unknown; media_type?: unknown }; season: number; episode: number; audio: string }): string {
  return [mediaTypeOf(entry.anime), entry.anime.id, entry.season, entry.episode, entry.audio].join("|");
}

const fromFile = (file: DownloadItem): DownloadRowEntry => ({
  key: file.id,
  anime: file.anime,
  season: file.season,
  episode: file.episode,
  ...(file.episodeTitle !== undefined ? { episodeTitle: file.episodeTitle } : {}),
  audio: file.audio,
  file,
});

// The root asks for the summary several times per drawing and the page for the
// rows of the same lists: the last answer is kept for the same two lists.
let lastMerge: { items: readonly DownloadItem[]; orders: readonly DownloadOrder[]; rows: DownloadRowEntry[] } | null = null;

export function mergeDownloadRows(items: readonly DownloadItem[], orders: readonly DownloadOrder[]): DownloadRowEntry[] {
  if (lastMerge && lastMerge.items === items && lastMerge.orders === orders) return lastMerge.rows;
  const rows = mergeRows(items, orders);
  lastMerge = { items, orders, rows };
  return rows;
}

function mergeRows(items: readonly DownloadItem[], orders: readonly DownloadOrder[]): DownloadRowEntry[] {
  const rows = new Map<string, DownloadRowEntry>();
  for (const file of items) rows.set(downloadRowKey(file), fromFile(file));
  const byFileId = new Map<string, string>();
  for (const [rowKey, row] of rows) if (row.file) byFileId.set(row.file.id, rowKey);
  for (const order of orders) {
    const rowKey = (order.downloadId !== undefined ? byFileId.get(order.downloadId) : undefined) ?? downloadRowKey(order);
    const row = rows.get(rowKey);
    if (row) {
      if (row.file?.status !== "ready" && order.status !== "ready") rows.set(rowKey, { ...row, queued: order });
    } else if (order.status !== "ready") {
      rows.set(rowKey, {
        key: `queue-${order.id}`,
        anime: order.anime,
        season: order.season,
        episode: order.episode,
        ...(order.episodeTitle !== undefined ? { episodeTitle: order.episodeTitle } : {}),
        audio: order.audio,
        queued: order,
      });
    }
  }
  return [...rows.values()];
}

/** "ready" when the file is, else the order's status, else the file's. */
export function rowStatus(row: DownloadRowEntry): string {
  if (row.file?.status === "ready") return "ready";
  return row.queued?.status ?? row.file?.status ?? "error";
}

let lastSummary: { rows: DownloadRowEntry[]; summary: DownloadSummary } | null = null;

export function downloadSummary(items: readonly DownloadItem[], orders: readonly DownloadOrder[]): DownloadSummary {
  const rows = mergeDownloadRows(items, orders);
  if (lastSummary?.rows === rows) return lastSummary.summary;
  const summary: DownloadSummary = {
    anime: { total: 0, failed: 0, active: 0 },
    series: { total: 0, failed: 0, active: 0 },
    film: { total: 0, failed: 0, active: 0 },
  };
  for (const row of rows) {
    const entry = summary[downloadKind(row.anime)];
    const status = rowStatus(row);
    entry.total += 1;
    if (status === "error") entry.failed += 1;
    if (isActiveStatus(status)) entry.active += 1;
  }
  lastSummary = { rows, summary };
  return summary;
}

const germanWhole = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 0 });
const germanTenth = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 1 });

/** MB below 1024 MiB (decided on the unrounded value), else GB with at most one fraction digit. */
export function formatDownloadSize(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "";
  const mebibytes = bytes / 1_048_576;
  if (mebibytes >= 1024) return `${germanTenth.format(mebibytes / 1024)} GB`;
  return `${germanWhole.format(Math.max(1, Math.round(mebibytes)))} MB`;
}
