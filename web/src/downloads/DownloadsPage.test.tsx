import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DownloadOrder } from "./downloadQueue";
import { downloadSummary, formatDownloadSize, mergeDownloadRows } from "./downloadRows";
import { DownloadsPage, type DownloadsPageProps } from "./DownloadsPage";
import type { DownloadItem } from "./nativeList";

const removals = vi.hoisted(() => ({ file: vi.fn(async (_id: string) => {}), cancel: vi.fn(async (_id: string) => {}), resume: vi.fn(async () => {}) }));
vi.mock("./downloadQueue", async (original) => ({
  ...(await original<typeof import("./downloadQueue")>()),
  removeDownloadFile: removals.file,
  cancelDownloadOrder: removals.cancel,
  resumePendingOrders: removals.resume,
}));

afterEach(cleanup);

const anime = (extra: Record<string, unknown> = {}) => ({ id: "aniworld:kaze", title: "Kaze", cover: "", description: "", refs: {}, ...extra });
let n = 0;
const file = (extra: Partial<DownloadItem> = {}): DownloadItem => ({
  id: (++n).toString(16).padStart(32, "0"),
  anime: anime(),
  season: 1,
  episode: 1,
  audio: "de",
  status: "ready",
  progress: 100,
  downloadedBytes: 0,
  totalBytes: 734_003_200,
  error: "",
  createdAt: 0,
  ...extra,
});
const order = (extra: Partial<DownloadOrder> = {}): DownloadOrder => ({
  id: `order-${++n}`,
  anime: anime(),
  season: 1,
  episode: 1,
  audio: "de",
  status: "queued",
  progress: 0,
  error: "",
  ...extra,
});

function page(items: DownloadItem[], queue: DownloadOrder[], extra: Partial<DownloadsPageProps> = {}) {
  const props: DownloadsPageProps = {
    items,
    queue,
    kind: "anime",
    summary: downloadSummary(items, queue),
    onKind: vi.fn(),
    loading: false,
    error: "",
    onPlay: vi.fn(),
    onOpenTitle: vi.fn(),
    onRetry: vi.fn(),
    onNotice: vi.fn(),
    ...extra,
  };
  render(<DownloadsPage {...props} />);
  return props;
}

const rowText = () => [...document.querySelectorAll(".download-row")].map((row) => [row.getAttribute("data-download-status"), row.textContent]);

describe("rows", () => {
  it.each([
    ["ready", [file({ episodeTitle: "Anfang" })], [], "ready", "Staffel 1 · Folge 1 · AnfangDeutsch · 700 MB · Bereit"],
    ["downloading", [file({ status: "downloading", progress: 41.6, downloadedBytes: 3_145_728, totalBytes: 10_485_760, audio: "en" })], [], "downloading", "Staffel 1 · Folge 1Englisch · 42 % · 3 MB von 10 MB"],
    ["downloading without a size", [], [order({ status: "downloading", progress: 5 })], "downloading", "Staffel 1 · Folge 1Deutsch · 5 %"],
    ["queued", [], [order()], "queued", "Staffel 1 · Folge 1Deutsch · Wartet in der Warteschlange"],
    ["pending", [], [order({ needsResume: true })], "queued", "Staffel 1 · Folge 1Deutsch · Ausstehend · Fortsetzen bestätigen"],
    ["resolving", [], [order({ status: "resolving" })], "resolving", "Staffel 1 · Folge 1Deutsch · Quelle wird vorbereitet …"],
    ["cancelled", [], [order({ status: "cancelled" })], "cancelled", "Staffel 1 · Folge 1Deutsch · AbgebrochenErneut versuchen"],
    ["failed order", [], [order({ status: "error", error: "Download unterbrochen oder fehlgeschlagen. Erneut versuchen." })], "error", "Staffel 1 · Folge 1Deutsch · Download unterbrochen oder fehlgeschlagen. Erneut versuchen.Erneut versuchen"],
    ["failed file", [file({ status: "error", error: "" })], [], "error", "Staffel 1 · Folge 1Deutsch · Der Download ist fehlgeschlagen. Öffne den Titel und starte den Download dort erneut.Titel öffnen"],
    ["film", [file({ anime: anime({ media_type: "film" }), season: 0, episodeTitle: "Ignoriert" })], [], "ready", "FilmDeutsch · 700 MB · Bereit"],
    ["season 0 of a series", [file({ anime: anime({ media_type: "series" }), season: 0 })], [], "ready", "Film · Folge 1Deutsch · 700 MB · Bereit"],
  ])("%s", (_name, items, queue, status, text) => {
    page(items as DownloadItem[], queue as DownloadOrder[], { kind: (items[0] ?? queue[0])?.anime.media_type === "film" ? "film" : (items[0]?.anime.media_type as never) ?? "anime" });
    expect(rowText()).toEqual([[status, text]]);
  });

  it("names buttons and the progress bar for assistive technology", () => {
    page([file(), file({ episode: 2, status: "downloading", progress: 10 })], []);
    expect(screen.getByRole("button", { name: "Kaze, Staffel 1 · Folge 1 abspielen (Deutsch, heruntergeladen)" })).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Kaze, Staffel 1 · Folge 2 wird heruntergeladen" }).getAttribute("aria-valuenow")).toBe("10");
    expect(screen.getByRole("button", { name: "Download entfernen: Kaze, Staffel 1 · Folge 1" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Download abbrechen: Kaze, Staffel 1 · Folge 2" })).toBeTruthy();
  });

  it("merges: a ready order without a file makes no row, one beside a ready file does not attach, two files of one key give one row", () => {
    const ready = file();
    const rows = mergeDownloadRows([ready, file({ id: "f".repeat(32) })], [order({ status: "ready" }), order({ episode: 5, status: "ready" }), order({ status: "error" })]);
    expect(rows).toHaveLength(1);
    expect(rows[0].file?.id).toBe("f".repeat(32));
    expect(rows[0].queued).toBeUndefined();
  });

  it("shows the group line, the pending note and the running note", () => {
    page([file(), file({ episode: 2, totalBytes: 0, downloadedBytes: 1_048_576 })], [order({ episode: 3, needsResume: true }), order({ episode: 4, status: "downloading" })]);
    expect(document.querySelector(".download-group-head small")?.textContent).toBe("4 Downloads · 701 MB · 2 noch nicht fertig");
    expect(screen.getByText(/^1 ausstehende Aufträge\. Quellen werden neu geprüft/)).toBeTruthy();
    expect(screen.getByText(/^Wartende Downloads laufen nacheinander/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ausstehende fortsetzen" }));
    expect(removals.resume).toHaveBeenCalledWith("anime");
  });
});

describe("page states", () => {
  it.each([
    ["anime", "Öffne einen Titel und wähle dort „Ganze Staffel herunterladen“ oder das Download-Symbol einer Folge. Gespeicherte Anime erscheinen dann hier."],
    ["film", "Öffne einen Titel und wähle dort „Film herunterladen“. Gespeicherte Filme erscheinen dann hier."],
  ])("empty state for %s", (kind, text) => {
    page([], [], { kind: kind as never });
    expect(screen.getByText("Noch keine Downloads")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("the other-kinds box counts failures, sums and work in the other kinds", () => {
    const series = anime({ id: "s", title: "Serie", media_type: "series" });
    const film = anime({ id: "f", title: "Film", media_type: "film" });
    const items = [file({ anime: series, status: "error" }), file({ anime: series, episode: 2 }), file({ anime: film, season: 0 })];
    const queue = [order({ anime: film, season: 0, episode: 1, status: "downloading" }), order({ anime: series, episode: 3, status: "error" })];
    const props = page([], [], { summary: downloadSummary(items, queue) });
    const box = screen.getByRole("alert", { name: "Downloads in anderen Bereichen" });
    expect(box.querySelector("b")?.textContent).toBe("2 Downloads in Serien fehlgeschlagen");
    expect(box.querySelector("small")?.textContent).toBe(
      "Diese Liste zeigt nur Anime. Serien: 3 Downloads, 2 fehlgeschlagen · Filme: 1 Download.",
    );
    fireEvent.click(within(box).getByRole("button", { name: "Downloads in Filme anzeigen" }));
    expect(props.onKind).toHaveBeenCalledWith("film");
  });

  it("the load error offers a retry, disabled while loading", () => {
    page([], [], { error: "Download-Liste ist ungültig.", loading: true });
    expect(screen.getByText("Downloads konnten nicht geladen werden")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Erneut versuchen" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText("Downloads werden gelesen …")).toBeNull();
  });
});

describe("confirmation", () => {
  it("moves the focus to Behalten, closes on Escape without letting the key go on, and returns the focus", () => {
    page([file()], []);
    const ask = screen.getByRole("button", { name: "Download entfernen: Kaze, Staffel 1 · Folge 1" });
    fireEvent.click(ask);
    const group = screen.getByRole("group", { name: "Download entfernen: Kaze, Staffel 1 · Folge 1" });
    expect(group.textContent).toContain("Staffel 1 · Folge 1 wird von diesem Gerät gelöscht. Merkliste und Fortschritt bleiben erhalten.");
    expect(document.activeElement?.textContent).toBe("Behalten");
    const outer = vi.fn();
    document.addEventListener("keydown", outer);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    document.removeEventListener("keydown", outer);
    expect(outer).not.toHaveBeenCalled();
    expect(screen.queryByRole("group")).toBeNull();
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Download entfernen: Kaze, Staffel 1 · Folge 1");
  });

  it.each([
    ["a file", [file()], [], "Entfernen", "file"],
    ["a running order", [], [order({ status: "downloading" })], "Download abbrechen", "cancel"],
  ])("removes %s, and shows the fallback for a plain native failure", async (_name, items, queue, button, which) => {
    const spy = which === "file" ? removals.file : removals.cancel;
    spy.mockRejectedValueOnce("Download gesperrt.");
    const props = page(items as DownloadItem[], queue as DownloadOrder[]);
    fireEvent.click(screen.getByRole("button", { name: /^Download (entfernen|abbrechen):/ }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: button })));
    expect(props.onNotice).toHaveBeenCalledWith("Der Download konnte nicht entfernt werden.");
    expect(screen.getByRole("group")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: button })));
    expect(spy).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("group")).toBeNull();
  });
});

it.each([
  [0, ""],
  [-5, ""],
  [Number.NaN, ""],
  [1, "1 MB"],
  [1023.6 * 1_048_576, "1.024 MB"],
  [1024 * 1_048_576, "1 GB"],
  [1_610_612_736, "1,5 GB"],
])("formatDownloadSize(%s) = %j", (bytes, text) => {
  expect(formatDownloadSize(bytes)).toBe(text);
});
