import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPerformanceMode } from "../../performance/performanceMode";
import type { AnimeRecord } from "../../titles/records";
import { currentProgress, resumeTarget } from "../shared/progress";
import { entry, progressOf, seasons, title } from "../testing/titles";
import { DetailsDialog, type DetailsDialogProps } from "./DetailsDialog";
import { detailsMetaLine, downloadAllLabel, downloadAllNote, episodeMinimum, playLabel, validMalText, type EpisodeDownloadState } from "./detailsRules";

// Outside the installed app the real downloads service answers "unsupported".
vi.mock("../../app/screens", async () => import("../../downloads"));
vi.mock("../../covers/coverLoader", () => ({ useCoverImage: () => ({ src: "", loading: false, error: true }) }));

afterEach(cleanup);
beforeEach(() => applyPerformanceMode("full"));

const anime = title("a", { title: "Sternenfluss", seasons: seasons([1, 4], [2, 6]) });
const film = title("f", { title: "Der Glockenturm", media_type: "film", year: "2021", seasons: seasons([1, 1]) });
const specials = title("s", { title: "Nachtzug", seasons: seasons([0, 3]) });

function dialog(details: AnimeRecord | null, extra: Partial<DetailsDialogProps> = {}): DetailsDialogProps {
  return {
    details,
    loading: false,
    error: "",
    season: 1,
    activeSeason: details?.seasons?.[0] ?? null,
    progress: {},
    onClose: vi.fn(),
    onSeason: vi.fn(),
    onPlay: vi.fn(),
    onWatched: vi.fn(),
    ...extra,
  };
}

describe("details labels", () => {
  const label = (details: AnimeRecord, progress: ReturnType<typeof progressOf>) =>
    playLabel(details.media_type === "film" ? "film" : "anime", currentProgress(progress, details.id), resumeTarget(details, progress));
  it.each([
    ["no progress", anime, progressOf(), "Erste Folge"],
    ["episode 4 of season 2 started", anime, progressOf(entry("a", 2, 4, { position: 200, duration: 1400 })), "Weiterschauen"],
    ["E4 completed with E5 listed", anime, progressOf(entry("a", 2, 4, { completed: true })), "Folge 5 starten"],
    ["a film without progress", film, progressOf(), "Film ansehen"],
    ["a started film", film, progressOf(entry("f", 1, 1, { position: 60, duration: 6000 })), "Fortsetzen"],
  ])("%s", (_name, details, progress, text) => expect(label(details, progress)).toBe(text));

  it.each([
    [anime, "2 Staffeln · 10 Folgen"],
    [specials, "Filme · 3 Folgen"],
    [title("x", { seasons: seasons([1, 1]) }), "1 Staffel · 1 Folge"],
  ])("meta line %#", (details, text) => expect(detailsMetaLine(details)).toBe(text));

  it.each([
    ["", true],
    ["5114", true],
    ["1234567890", true],
    ["0", false],
    ["05", false],
    ["12345678901", false],
    ["12a", false],
  ])("MAL text %j valid: %s", (text, valid) => expect(validMalText(text)).toBe(valid));

  const state = (status: EpisodeDownloadState["status"], progress = 0): EpisodeDownloadState => ({ status, progress });
  it.each([
    ["a film, nothing yet", true, 1, [undefined], "Film herunterladen", ""],
    ["a film downloading", true, 1, [state("downloading", 41.6)], "Film herunterladen", "Wird heruntergeladen · 42 %"],
    ["a film that failed", true, 1, [state("error")], "Film herunterladen", "Fehlgeschlagen · erneut versuchen"],
    ["a film ready", true, 1, [state("ready")], "Film heruntergeladen", ""],
    ["films of season 0", false, 0, [state("ready"), undefined], "Alle Filme herunterladen", "2 Folgen · 1 gespeichert"],
    ["a season at work", false, 2, [state("ready"), state("queued"), state("resolving")], "Ganze Staffel herunterladen", "Staffel 2 · 3 Folgen · 1 gespeichert · 2 in Arbeit"],
    ["a season all ready", false, 1, [state("ready")], "Staffel heruntergeladen", "Staffel 1 · 1 Folge"],
  ])("download-all: %s", (_name, film, season, states, label, note) => {
    const allReady = states.length > 0 && states.every((s) => s?.status === "ready");
    expect(downloadAllLabel(film, season, allReady)).toBe(label);
    expect(downloadAllNote(film, season, states)).toBe(note);
  });

  it("shows at least index + 3 episodes around the target", () => {
    const list = Array.from({ length: 60 }, (_, i) => ({ number: i + 1 }));
    expect(episodeMinimum(list, 1, { target: { season: 1, episode: 31 } })).toBe(33);
    expect(episodeMinimum(list, 1, { target: { season: 2, episode: 31 }, active: 2 })).toBe(4);
  });
});

describe("details dialog", () => {
  it("draws a season with resume hint, badges, catalog notes and the download hint", () => {
    const withAudio = title("a", {
      title: "Sternenfluss",
      seasons: [{ number: 2, episodes: [{ number: 4, title: "Die Brücke", languages: ["de-dub", "ja-sub"] as never, url: "" }, { number: 5, title: "", languages: ["ja-sub"] as never, url: "" }] }],
    });
    render(<DetailsDialog {...dialog(withAudio, { season: 2, activeSeason: withAudio.seasons![0], progress: progressOf(entry("a", 2, 4, { position: 125, duration: 1440 })) })} />);
    expect(document.querySelector(".resume-hint")?.textContent).toBe("Staffel 2 · Folge 4 · bei 2:05 von 24:00");
    expect(screen.getByTitle("Katalogangabe: Deutsche Synchronisation").textContent).toBe("DE");
    expect(screen.getAllByText("Katalog: Deutsch").length).toBe(1);
    expect(screen.getByText("Katalog: Japanisch · DE/EN wird beim Start geprüft")).toBeTruthy();
    expect(screen.getByText("Downloads sind in der installierten App verfügbar.")).toBeTruthy();
    expect(screen.getByText("Folge 4 · Fortsetzen bei 2:05")).toBeTruthy();
  });

  it("shows 33 of 60 episodes in lite mode with the target at index 30", () => {
    applyPerformanceMode("lite");
    vi.stubGlobal("IntersectionObserver", class { observe() {} disconnect() {} });
    const long = title("l", { seasons: seasons([1, 60]) });
    render(<DetailsDialog {...dialog(long, { progress: progressOf(entry("l", 1, 31, { position: 10, duration: 1400 })) })} />);
    expect(document.querySelectorAll("article.episode-row").length).toBe(33);
    vi.unstubAllGlobals();
  });

  it("reports valid MAL texts and marks invalid ones", () => {
    const onMalId = vi.fn();
    render(<DetailsDialog {...dialog(anime, { onMalId, malId: "" })} />);
    const input = screen.getByLabelText("MAL-ID");
    fireEvent.change(input, { target: { value: "05" } });
    expect(onMalId).not.toHaveBeenCalled();
    expect(screen.getByText("Gib eine positive Zahl mit höchstens 10 Ziffern ein oder lasse das Feld leer.")).toBeTruthy();
    fireEvent.change(input, { target: { value: "" } });
    expect(onMalId).toHaveBeenLastCalledWith("");
  });

  it("has no intro correction for series, no season select for films, and closes on Escape and the scrim", () => {
    const onClose = vi.fn();
    const view = render(<DetailsDialog {...dialog(title("r", { media_type: "series", seasons: seasons([1, 2]) }), { onClose })} />);
    expect(document.querySelector(".intro-correction")).toBeNull();
    view.rerender(<DetailsDialog {...dialog(film, { onClose })} />);
    expect(document.querySelector(".season-select")).toBeNull();
    expect(screen.getByRole("button", { name: "Film abspielen" })).toBeTruthy();
    const prevented = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    prevented.preventDefault();
    window.dispatchEvent(prevented);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(document.querySelector(".details-scrim")!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("explains a load failure and an empty season", () => {
    const view = render(<DetailsDialog {...dialog(null, { title: { title: "Sternenfluss" }, error: "Zeitüberschreitung", onRetry: vi.fn() })} />);
    expect(screen.getByText("Details konnten nicht geladen werden")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Erneut versuchen" })).toBeTruthy();
    view.rerender(<DetailsDialog {...dialog(title("e", { seasons: [{ number: 1, episodes: "kaputt" as never }] }))} />);
    expect(screen.getByText("Für diese Staffel sind derzeit keine Folgen bekannt.")).toBeTruthy();
  });
});
