import { describe, expect, it, vi } from "vitest";
import type { SkipInterval } from "./introLookup";
import {
  cleanCardTitle,
  createNextPreview,
  type NextPreviewCard,
  type PreparedNext,
  type PreviewObservation,
  type PreviewScope,
} from "./nextPreview";

const ED: SkipInterval = { type: "ed", start: 1300, end: 1390 };
const SCOPE: PreviewScope = { key: '["s-1",1]', title: "Der Brunnen" };
const NEXT: PreparedNext = { key: SCOPE.key, episode: { number: 2 }, season: 1, resolved: {}, audioPreference: "de" };

function setup(prepare: () => Promise<PreparedNext | null> = async () => NEXT) {
  let clock = 5_000_000;
  const cards: NextPreviewCard[] = [];
  const onAdvance = vi.fn();
  const prepareSpy = vi.fn(prepare);
  let current = true;
  const preview = createNextPreview({
    prepare: prepareSpy,
    isCurrent: () => current,
    onPreview: (card) => cards.push(card),
    onAdvance,
    now: () => clock,
  });
  return {
    preview,
    cards,
    onAdvance,
    prepare: prepareSpy,
    setCurrent: (value: boolean) => {
      current = value;
    },
    tick: (ms: number) => {
      clock += ms;
    },
  };
}

const o = (position: number, over: Partial<PreviewObservation> = {}): PreviewObservation => ({
  scope: SCOPE,
  position,
  duration: 1420,
  playing: true,
  interval: ED,
  automatic: true,
  blocked: false,
  ...over,
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Plays one second per observation from `from`, `count` times. */
async function play(t: ReturnType<typeof setup>, from: number, count: number, over: Partial<PreviewObservation> = {}) {
  for (let i = 0; i < count; i += 1) {
    t.tick(1000);
    t.preview.observe(o(from + i, over));
    await flush();
  }
}

describe("next-episode preview", () => {
  it("counts down played seconds and advances once after 10 s with something prepared", async () => {
    const t = setup();
    t.preview.observe(o(1300));
    await flush();
    await play(t, 1301, 10);
    const visible = t.cards.filter((c) => c.visible).map((c) => c.seconds);
    expect(visible[0]).toBe(10);
    expect(visible).toContain(5);
    expect(visible.slice(-2)).toEqual([1, 0]);
    expect(t.onAdvance).toHaveBeenCalledTimes(1);
    expect(t.cards.at(-1)).toMatchObject({ seconds: 0, visible: false, ready: true, automatic: true });
    await play(t, 1311, 3);
    expect(t.onAdvance).toHaveBeenCalledTimes(1);
  });

  it("a 30 s jump inside the ending does not count", async () => {
    const t = setup();
    t.preview.observe(o(1300));
    t.tick(1000);
    t.preview.observe(o(1330));
    await flush();
    expect(t.cards.at(-1)?.seconds).toBe(10);
  });

  it("a paused player at 10 s waits until it plays again", async () => {
    const t = setup();
    t.preview.observe(o(1300));
    await play(t, 1301, 9);
    t.tick(1000);
    t.preview.observe(o(1310, { playing: false }));
    expect(t.onAdvance).not.toHaveBeenCalled();
    t.tick(1000);
    t.preview.observe(o(1310));
    expect(t.onAdvance).not.toHaveBeenCalled();
    t.tick(1000);
    t.preview.observe(o(1311));
    expect(t.onAdvance).toHaveBeenCalledTimes(1);
  });

  it("with the end-of-episode timer the card shows automatic false and nothing advances", async () => {
    const t = setup();
    t.preview.observe(o(1300, { automatic: false }));
    await play(t, 1301, 12, { automatic: false });
    expect(t.onAdvance).not.toHaveBeenCalled();
    expect(t.cards.filter((c) => c.visible).every((c) => !c.automatic)).toBe(true);
    expect(t.cards.at(-1)).toMatchObject({ seconds: 0, visible: true, automatic: false });
  });

  it("nothing prepared: card not ready, no advance, at most four attempts per scope", async () => {
    const t = setup(async () => null);
    t.preview.observe(o(1300));
    await flush();
    for (let i = 1; i <= 80; i += 1) {
      t.tick(2_000);
      t.preview.observe(o(1300 + (i % 80) * 1));
      await flush();
    }
    expect(t.prepare).toHaveBeenCalledTimes(4);
    expect(t.onAdvance).not.toHaveBeenCalled();
    expect(t.cards.every((c) => !c.ready)).toBe(true);
  });

  it("a failing preparation counts as nothing and is retried after 5 s", async () => {
    let calls = 0;
    const t = setup(async () => {
      calls += 1;
      if (calls === 1) throw new Error("offline");
      return NEXT;
    });
    t.preview.observe(o(1300));
    await flush();
    t.tick(4_999);
    t.preview.observe(o(1300.5, { playing: false }));
    await flush();
    expect(t.prepare).toHaveBeenCalledTimes(1);
    t.tick(1);
    t.preview.observe(o(1300.5, { playing: false }));
    await flush();
    expect(t.prepare).toHaveBeenCalledTimes(2);
    expect(t.cards.at(-1)?.ready).toBe(true);
  });

  it.each([
    ["an interval that is not an ending", { interval: { type: "op", start: 30, end: 120 } as SkipInterval }],
    ["no interval", { interval: null }],
    ["a position before the ending", { position: 1200 }],
    ["a position at its end", { position: 1390 }],
    ["an ending past the duration", { duration: 1380 }],
    ["a blocked advance (sleep stop)", { blocked: true }],
  ])("hides the card for %s", (_name, over) => {
    const t = setup();
    t.preview.observe(o(1300));
    t.preview.observe({ ...o(1301), ...over });
    expect(t.cards.at(-1)).toMatchObject({ visible: false, title: "", seconds: 10, ready: false, automatic: false });
  });

  it("a scope that is not current (party guest, other section) never shows the card", () => {
    const t = setup();
    t.setCurrent(false);
    t.preview.observe(o(1300));
    expect(t.cards.filter((c) => c.visible)).toHaveLength(0);
    expect(t.prepare).not.toHaveBeenCalled();
  });

  it("sends no card twice and the hidden form once", () => {
    const t = setup();
    t.preview.reset();
    t.preview.reset();
    expect(t.cards).toHaveLength(1);
    t.preview.observe(o(1300, { playing: false }));
    t.preview.observe(o(1300, { playing: false }));
    expect(t.cards).toHaveLength(2);
  });

  it("prepared answers the fresh result of the same scope only", async () => {
    const t = setup();
    t.preview.observe(o(1300));
    await flush();
    expect(await t.preview.prepared(SCOPE)).toBe(NEXT);
    expect(await t.preview.prepared({ key: "other", title: "x" })).toBeNull();
    t.tick(60_000);
    expect(await t.preview.prepared(SCOPE)).toBeNull();
  });

  it.each([
    ["control characters become blanks", "Der\tBrunnen\u0085", "Der Brunnen "],
    ["a lone surrogate becomes U+FFFD", "A\uD800B", "A\uFFFDB"],
    ["a pair stays whole", "Eis \u{1F9CA}", "Eis \u{1F9CA}"],
    ["501 scalar values are cut to 500", "\u{1F9CA}".repeat(501), "\u{1F9CA}".repeat(500)],
  ])("cleans the card title: %s", (_name, raw, clean) => {
    expect(cleanCardTitle(raw)).toBe(clean);
  });
});
