import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AnimeRecord } from "../titles/records";
import { catalogLanguageHint, planDownloadLanguages, preferredAudioHint, useDownloadActions, type DownloadActions, type PlanEpisode } from "./downloadActions";
import { EpisodeDownloadButton } from "./EpisodeDownloadButton";

const stores = vi.hoisted(() => ({
  enqueue: vi.fn(async (_request: unknown) => {}),
  native: { supported: true, items: [] as unknown[], loading: false, error: "" },
  queue: { supported: true, items: [] as unknown[], error: "" },
}));
vi.mock("./downloadQueue", () => ({ enqueueDownloads: stores.enqueue, useDownloadQueue: () => stores.queue }));
vi.mock("./nativeList", () => ({ useNativeDownloads: () => stores.native }));

beforeEach(() => {
  stores.enqueue.mockReset();
  stores.native = { supported: true, items: [], loading: false, error: "" };
  stores.queue = { supported: true, items: [], error: "" };
});
afterEach(cleanup);

const ep = (number: number, languages: string[] = [], title = ""): PlanEpisode => ({ number, title, languages });
const show = (media_type?: "film" | "series", episodes = [ep(1), ep(2)]): AnimeRecord =>
  ({ id: "t1", title: "Kaze", cover: "", description: "", refs: {}, ...(media_type ? { media_type } : {}), seasons: [{ number: 1, episodes }] }) as AnimeRecord;

let actions: DownloadActions;
function Host({ title, setting = "auto", notice }: { title: AnimeRecord; setting?: string; notice: (text: string) => void }) {
  actions = useDownloadActions(title, 1, setting, notice);
  return (
    <div>
      <button type="button">Auslöser</button>
      {actions.dialog}
    </div>
  );
}

function host(title: AnimeRecord, setting = "auto") {
  const notice = vi.fn();
  render(<Host title={title} setting={setting} notice={notice} />);
  return notice;
}

describe("language plan and hints", () => {
  it("sorts episodes by what the catalog names", () => {
    const plan = planDownloadLanguages([ep(1), ep(2, ["de-dub"]), ep(3, ["en-dub"]), ep(4, ["ja-sub"])], "auto");
    expect(plan.preferred).toBe("de");
    expect([plan.direct, plan.needsConsent, plan.unavailable].map((list) => list.map((e) => e.number))).toEqual([[1, 2], [3], [4]]);
    expect(planDownloadLanguages([ep(2, ["de-dub"])], "en").needsConsent).toHaveLength(1);
  });

  it.each([
    [[], "Tonspur wird beim Start geprüft"],
    [["JP"], "Katalog: Japanisch · DE/EN wird beim Start geprüft"],
    [["DE", "EN"], "Katalog: Deutsch · Englisch"],
  ])("catalogLanguageHint(%j)", (codes, text) => expect(catalogLanguageHint(codes)).toBe(text));

  it.each([
    ["en", "Bevorzugt: Englisch"],
    ["de", "Bevorzugt: Deutsch"],
    ["auto", "Bevorzugt: Deutsch oder zuletzt gehörte Tonspur"],
  ])("preferredAudioHint(%s)", (setting, text) => expect(preferredAudioHint(setting)).toBe(text));
});

describe("requests and notices", () => {
  it.each([
    ["one episode", show(), [ep(1)], "1 Folge wurde zur Download-Warteschlange hinzugefügt. Den Stand siehst du unter „Meine Liste“ › „Downloads“."],
    ["two episodes, one skipped", show(), [ep(1), ep(2), ep(3, ["ja-sub"])], "2 Folgen wurden zur Download-Warteschlange hinzugefügt. Den Stand siehst du unter „Meine Liste“ › „Downloads“. Ausgelassen: 1 ohne deutsche oder englische Katalogangabe."],
    ["a film", show("film", [ep(1)]), [ep(1)], "Der Film wurde zur Download-Warteschlange hinzugefügt. Den Stand siehst du unter „Meine Liste“ › „Downloads“."],
    ["nothing for a film", show("film", [ep(1, ["ja-sub"])]), [ep(1, ["ja-sub"])], "Der Katalog nennt für diesen Film keine deutsche oder englische Synchronisation zum Herunterladen."],
    ["nothing for a season", show(), [ep(1, ["ja-sub"]), ep(2, ["jp"])], "Nichts zum Herunterladen: 2 ohne deutsche oder englische Katalogangabe."],
  ])("%s", async (_name, title, episodes, text) => {
    const notice = host(title);
    await act(async () => actions.request(episodes));
    expect(notice).toHaveBeenLastCalledWith(text);
  });

  it("skips queued and ready episodes, and reports a failure after a first group", async () => {
    stores.queue.items = [{ anime: show(), season: 1, episode: 1, audio: "de", status: "queued", progress: 0, error: "" }];
    stores.native.items = [{ id: "x", anime: show(), season: 1, episode: 2, audio: "de", status: "ready", progress: 100, error: "" }];
    const notice = host(show());
    await act(async () => actions.request([ep(1), ep(2)]));
    expect(notice).toHaveBeenLastCalledWith("Alle Folgen sind bereits heruntergeladen oder in der Warteschlange.");
    await act(async () => actions.request([ep(1)]));
    expect(notice).toHaveBeenLastCalledWith("Diese Folge ist bereits heruntergeladen oder in der Warteschlange.");
    expect(actions.stateOf(1, 2)).toMatchObject({ status: "ready", storedAudios: ["de"] });
    expect(actions.hasDownloads).toBe(true);
  });

  it("ranks ready over failed, and the preferred audio among equals", () => {
    stores.native.items = [{ id: "x", anime: show(), season: 1, episode: 1, audio: "de", status: "ready", progress: 100, error: "" }];
    stores.queue.items = [
      { anime: show(), season: 1, episode: 1, audio: "en", status: "error", progress: 0, error: "e" },
      { anime: show(), season: 1, episode: 2, audio: "en", status: "error", progress: 0, error: "en" },
      { anime: show(), season: 1, episode: 2, audio: "de", status: "error", progress: 0, error: "de" },
    ];
    host(show(), "de");
    expect(actions.stateOf(1, 1)?.status).toBe("ready");
    expect(actions.stateOf(1, 2)?.error).toBe("de");
  });

  it.each([
    ["an error object", new Error("Für Downloads bitte anmelden."), "Für Downloads bitte anmelden."],
    ["a plain native text", "Download-Anfrage ungültig.", "Der Download konnte nicht angefragt werden."],
  ])("shows %s as its notice", async (_name, failure, text) => {
    stores.enqueue.mockRejectedValueOnce(failure);
    const notice = host(show());
    await act(async () => actions.request([ep(1)]));
    expect(notice).toHaveBeenLastCalledWith(text);
  });
});

describe("consent dialog", () => {
  it("asks, focuses Abbrechen, and loads only the preferred audio on request", async () => {
    const notice = host(show());
    screen.getByRole("button", { name: "Auslöser" }).focus();
    act(() => actions.request([ep(1, ["de-dub"]), ep(2, ["en-dub"]), ep(3, ["en-dub"])]));
    const dialog = screen.getByRole("dialog", { name: "2 Folgen auf Englisch anfragen?" });
    expect(dialog.className).toBe("choice-dialog download-consent");
    expect(dialog.querySelector("p")?.textContent).toBe(
      "1 Folge wird auf Deutsch angefragt. Für 2 Folgen nennt der Katalog Englisch statt Deutsch. Die gewählte Tonspur wird vor dem Download geprüft; Katalogangaben können veraltet sein.",
    );
    expect(document.activeElement?.textContent).toBe("Abbrechen");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Nur Deutsch laden" })));
    expect(stores.enqueue).toHaveBeenCalledTimes(1);
    expect(stores.enqueue.mock.calls[0][0]).toMatchObject({ audio: "de", episodes: [{ number: 1 }] });
    expect(notice).toHaveBeenLastCalledWith(
      "1 Folge wurde zur Download-Warteschlange hinzugefügt. Den Stand siehst du unter „Meine Liste“ › „Downloads“. Ausgelassen: 2 laut Katalog auf Englisch und nicht geladen.",
    );
    expect(document.activeElement?.textContent).toBe("Auslöser");
  });

  it("catches Escape before any other handler, and closes on a press on the scrim", async () => {
    host(show("film", [ep(1, ["en-dub"])]));
    act(() => actions.request([ep(1, ["en-dub"])]));
    const dialog = screen.getByRole("dialog", { name: "Auf Englisch herunterladen?" });
    expect(dialog.querySelector("p")?.textContent).toMatch(/^Der Katalog nennt für diesen Film Englisch, aber keine Tonspur auf Deutsch\./);
    expect(screen.getByRole("button", { name: "Auf Englisch laden" })).toBeTruthy();
    const other = vi.fn();
    window.addEventListener("keydown", other, true);
    const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(event));
    window.removeEventListener("keydown", other, true);
    expect(other).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => actions.request([ep(1, ["en-dub"])]));
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.mouseDown(document.querySelector(".modal-scrim")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("episode button", () => {
  const state = (status: string, progress = 0, error = "") => ({ status, progress, error, audio: "de" as const, storedAudios: [] });
  it.each([
    [state("ready"), "ready", "Folge 3 ist heruntergeladen", "info"],
    [state("queued"), "queued", "Folge 3 wartet in der Warteschlange", "info"],
    [state("resolving"), "resolving", "Folge 3 wird vorbereitet", "info"],
    [state("downloading", 41.5), "downloading", "Folge 3 wird heruntergeladen (42 %)", "info"],
    [state("error", 0, "Kaputt"), "error", "Folge 3: Download fehlgeschlagen, erneut versuchen", "request"],
    [null, "none", "Folge 3 herunterladen", "request"],
  ])("%#: %s", (value, attribute, name, press) => {
    const onRequest = vi.fn();
    const onInfo = vi.fn();
    render(<EpisodeDownloadButton state={value} name="Folge 3" onRequest={onRequest} onInfo={onInfo} />);
    const button = screen.getByRole("button", { name });
    expect(button.getAttribute("data-download-state")).toBe(attribute);
    fireEvent.click(button);
    expect((press === "info" ? onInfo : onRequest).mock.calls).toHaveLength(1);
  });

  it("does not request while busy and says so", () => {
    const onRequest = vi.fn();
    render(<EpisodeDownloadButton state={null} name="Folge 1" onRequest={onRequest} onInfo={vi.fn()} busy />);
    const button = screen.getByRole("button", { name: "Folge 1 herunterladen" });
    expect(button.getAttribute("aria-busy")).toBe("true");
    fireEvent.click(button);
    expect(onRequest).not.toHaveBeenCalled();
  });
});
