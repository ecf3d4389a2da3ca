import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SurpriseInfo } from "../../sources/surprise";
import type { AnimeRecord } from "../../titles/records";
import { title } from "../testing/titles";
import { SurprisePage, type SurpriseSources } from "./SurprisePage";
import { buildStrip, formatScore, formatVotes, REEL_LANDING_MS, withRejected } from "./surpriseRules";

vi.mock("../../sources/surprise", async () => {
  const titleKey = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, "");
  return {
    surpriseCategories: [
      { id: "all", label: "Alles" },
      { id: "action", label: "Action" },
    ],
    surpriseTitleKey: (record: AnimeRecord) => titleKey(record.title),
    pickSurprise: (pool: AnimeRecord[], rejected: string[], current: string | undefined, random: () => number) => {
      const open = pool.filter((r) => !rejected.includes(titleKey(r.title)) && titleKey(r.title) !== current);
      return open.length ? open[Math.floor(random() * open.length)] : undefined;
    },
    loadSurprisePool: vi.fn(),
    loadSurpriseInfo: vi.fn(),
  };
});

const info: SurpriseInfo = { synopsis: "", score: 8, votes: null, url: null, source: null, reason: "Passt zu Action" };

function sources(pool: Record<string, AnimeRecord[] | Promise<AnimeRecord[]>>, infoAnswer: () => Promise<SurpriseInfo> = async () => info): SurpriseSources {
  return { loadPool: vi.fn(async (category: string) => pool[category] ?? []), loadInfo: vi.fn(infoAnswer), random: () => 0 };
}

let reduce = false;
beforeEach(() => {
  reduce = false;
  vi.useFakeTimers();
  window.matchMedia = ((query: string) => ({ matches: reduce && query.includes("reduce"), media: query })) as never;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("surprise rules", () => {
  it("builds 18 posters; a pool of one fills with the pick itself", () => {
    const pick = title("p");
    const strip = buildStrip([pick], pick, null, () => 0.5);
    expect(strip.length).toBe(18);
    expect(strip.every((item) => item === pick)).toBe(true);
    const others = [title("a"), title("b"), title("c")];
    const mixed = buildStrip([...others, pick], pick, others[2], () => 0);
    expect(mixed[0]).toBe(others[2]);
    expect(mixed[17]).toBe(pick);
    expect(mixed.slice(1, 4).map((t) => t.id)).toEqual(["a", "b", "c"]);
  });

  it("keeps the last 200 rejections and moves a repeat to the end", () => {
    const full = Array.from({ length: 200 }, (_, i) => `k${i}`);
    const next = withRejected(full, "k200");
    expect(next.length).toBe(200);
    expect(next[0]).toBe("k1");
    expect(withRejected(["a", "b", "c"], "a")).toEqual(["b", "c", "a"]);
  });

  it.each([
    [8, "8,00"],
    [7.456, "7,46"],
  ])("score %d → %s", (score, text) => expect(formatScore(score)).toBe(text));
  it("groups votes", () => expect(formatVotes(12345)).toBe("12.345 Stimmen"));
});

describe("surprise page", () => {
  it("spins a pool of one onto it, and a rejection exhausts the category", async () => {
    const only = title("nebel", { title: "Nebelwald" });
    const onRejectedChange = vi.fn();
    const view = render(<SurprisePage known={[]} rejected={[]} onRejectedChange={onRejectedChange} onWatch={vi.fn()} sources={sources({ all: [only] })} />);
    await settle();
    expect(screen.getByText("1 Vorschlag in dieser Kategorie.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Drehen" }));
    expect(screen.getByText("Wird ausgewählt …")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(REEL_LANDING_MS - 1));
    expect(screen.queryByText("Dein Vorschlag")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("heading", { level: 2, name: "Nebelwald" })).toBeTruthy();
    expect(document.querySelector(".surprise-score")?.textContent).toBe("8,00 / 10");
    fireEvent.click(screen.getByRole("button", { name: "Nicht mein Ding" }));
    expect(onRejectedChange).toHaveBeenLastCalledWith(["nebelwald"]);
    view.rerender(<SurprisePage known={[]} rejected={["nebelwald"]} onRejectedChange={onRejectedChange} onWatch={vi.fn()} sources={sources({ all: [only] })} />);
    expect(screen.getByText("Alle Vorschläge aussortiert")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Aussortierte zurücksetzen" })).toBeTruthy();
  });

  it("lands at once with reduced motion", async () => {
    reduce = true;
    render(<SurprisePage known={[]} rejected={[]} onRejectedChange={vi.fn()} onWatch={vi.fn()} sources={sources({ all: [title("a", { title: "Alpenglühen" })] })} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Drehen" }));
    await settle();
    expect(screen.getByRole("heading", { level: 2, name: "Alpenglühen" })).toBeTruthy();
    expect((document.querySelector(".reel-strip") as HTMLElement).style.transition).toBe("none");
  });

  it("drops a spin when the category changes under it", async () => {
    let release: (list: AnimeRecord[]) => void = () => undefined;
    const late = new Promise<AnimeRecord[]>((resolve) => (release = resolve));
    render(
      <SurprisePage
        known={[]}
        rejected={[]}
        onRejectedChange={vi.fn()}
        onWatch={vi.fn()}
        sources={sources({ all: [title("a", { title: "Altes Licht" }), title("b", { title: "Bergsee" })], action: late })}
      />,
    );
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Drehen" }));
    fireEvent.click(screen.getByRole("radio", { name: "Action" }));
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(screen.queryByText("Dein Vorschlag")).toBeNull();
    expect(screen.getByText("Vorschläge werden gesammelt …")).toBeTruthy();
    await act(async () => release([title("c", { title: "Klingenlied" })]));
    expect(screen.getByText("1 Vorschlag in dieser Kategorie.")).toBeTruthy();
  });

  it("shows the suggestion and its description when the info request fails", async () => {
    reduce = true;
    const failing = sources({ all: [title("a", { title: "Alpenglühen", description: "Zwei Geschwister hüten einen Leuchtturm." })] }, () =>
      Promise.reject(new Error("weg")),
    );
    render(<SurprisePage known={[]} rejected={[]} onRejectedChange={vi.fn()} onWatch={vi.fn()} sources={failing} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Drehen" }));
    await settle();
    expect(screen.getByText("Zwei Geschwister hüten einen Leuchtturm.")).toBeTruthy();
    expect(document.querySelector(".surprise-score")).toBeNull();
    expect(document.querySelector(".surprise-reason")).toBeNull();
    expect(screen.getByRole("button", { name: "Anime ansehen" })).toBeTruthy();
  });
});
