import { describe, expect, it, vi } from "vitest";
import { createIntroLookup, type IntroObservation, type SkipInterval } from "./introLookup";

const OP: SkipInterval = { type: "op", start: 30, end: 120 };
const ED: SkipInterval = { type: "ed", start: 1300, end: 1390 };

function setup(lookupImpl?: (mal: number, ep: number, d: number) => Promise<SkipInterval[]>) {
  let clock = 1_000_000;
  const lookup = vi.fn(lookupImpl ?? (async () => [OP, ED]));
  const onReset = vi.fn();
  const onIntervals = vi.fn();
  const intro = createIntroLookup({
    lookup,
    isCurrent: () => true,
    onReset,
    onIntervals,
    now: () => clock,
  });
  return {
    intro,
    lookup,
    onReset,
    onIntervals,
    advance: (ms: number) => {
      clock += ms;
    },
  };
}

const obs = (over: Partial<IntroObservation> = {}): IntroObservation => ({
  sessionId: "s-1",
  intent: 1,
  malId: 5114,
  episode: 1,
  duration: 1420,
  mediaId: "m-1",
  ...over,
});

describe("intro lookup", () => {
  it.each([
    ["zero", 0],
    ["negative", -5],
    ["not finite", Number.NaN],
    ["infinite", Infinity],
    ["above two days", 172_800.5],
  ])("never looks up a duration that is %s", async (_name, duration) => {
    const t = setup();
    await t.intro.observe(obs({ duration }));
    expect(t.lookup).not.toHaveBeenCalled();
    expect(t.onReset).not.toHaveBeenCalled();
  });

  it.each([
    ["MAL id 0", { malId: 0 }],
    ["episode 0", { episode: 0 }],
    ["fractional episode", { episode: 1.5 }],
    ["MAL id above the range", { malId: 100_000_000 }],
  ])("never looks up %s", async (_name, over) => {
    const t = setup();
    await t.intro.observe(obs(over));
    expect(t.lookup).not.toHaveBeenCalled();
  });

  it("looks a key up once and answers its intervals", async () => {
    const t = setup();
    await t.intro.observe(obs());
    await t.intro.observe(obs({ duration: 1420.0004 }));
    expect(t.lookup).toHaveBeenCalledTimes(1);
    expect(t.lookup).toHaveBeenCalledWith(5114, 1, 1420);
    expect(t.onIntervals).toHaveBeenCalledTimes(1);
    expect(t.onIntervals.mock.calls[0][0]).toEqual([OP, ED]);
    expect(t.intro.getState(obs())?.status).toBe("success");
  });

  it("a new media id resets and never applies the old intervals to it", async () => {
    const gate: { release?: (v: SkipInterval[]) => void } = {};
    const t = setup(
      (_m, _e, d) =>
        d === 1420 ? Promise.resolve([OP]) : new Promise<SkipInterval[]>((res) => (gate.release = res)),
    );
    await t.intro.observe(obs());
    expect(t.onIntervals).toHaveBeenCalledTimes(1);
    const second = t.intro.observe(obs({ mediaId: "m-2", duration: 600 }));
    expect(t.onReset).toHaveBeenCalledTimes(2);
    // The earlier key coming back while the new one is current changes nothing
    // once the new key has answered.
    gate.release!([]);
    await second;
    expect(t.onIntervals).toHaveBeenCalledTimes(2);
    expect(t.onIntervals.mock.calls[1][0]).toEqual([]);
    expect(t.intro.getState(obs({ mediaId: "m-2", duration: 600 }))?.status).toBe("no-data");
  });

  it("a stale answer of a key that is no longer current is stored but not shown", async () => {
    const gate: { release?: (v: SkipInterval[]) => void } = {};
    const t = setup((_m, _e, d) =>
      d === 1420 ? new Promise<SkipInterval[]>((res) => (gate.release = res)) : Promise.resolve([ED]),
    );
    const first = t.intro.observe(obs());
    await t.intro.observe(obs({ mediaId: "m-2", duration: 600 }));
    gate.release!([OP]);
    await first;
    expect(t.onIntervals.mock.calls.map((c) => c[0])).toEqual([[ED]]);
    // Coming back to the first key shows its stored intervals at once.
    await t.intro.observe(obs());
    expect(t.onIntervals.mock.calls.at(-1)?.[0]).toEqual([OP]);
    expect(t.lookup).toHaveBeenCalledTimes(2);
  });

  it("retries after at least 5, 15 and 60 s and gives up after the fourth failure", async () => {
    const t = setup(async () => {
      throw new Error("Intro-Zeitmarken sind gerade nicht erreichbar.");
    });
    const waits = [5_000, 15_000, 60_000];
    await t.intro.observe(obs());
    expect(t.lookup).toHaveBeenCalledTimes(1);
    for (const [index, wait] of waits.entries()) {
      t.advance(wait - 1);
      await t.intro.observe(obs());
      expect(t.lookup).toHaveBeenCalledTimes(index + 1);
      t.advance(1);
      await t.intro.observe(obs());
      expect(t.lookup).toHaveBeenCalledTimes(index + 2);
    }
    expect(t.intro.getState(obs())).toMatchObject({ status: "error", attempts: 4, retryAt: Infinity });
    t.advance(3_600_000);
    await t.intro.observe(obs());
    expect(t.lookup).toHaveBeenCalledTimes(4);
    expect(t.onIntervals).not.toHaveBeenCalled();
  });

  it("keeps 32 keys: the 33rd drops the oldest", async () => {
    const t = setup();
    for (let i = 0; i < 33; i += 1) await t.intro.observe(obs({ mediaId: `m-${i}` }));
    expect(t.intro.getState(obs({ mediaId: "m-0" }))).toBeUndefined();
    expect(t.intro.getState(obs({ mediaId: "m-1" }))?.status).toBe("success");
    expect(t.intro.getState(obs({ mediaId: "m-32" }))?.status).toBe("success");
  });

  it("clear forgets everything and resets only when a key was current", async () => {
    const t = setup();
    t.intro.clear();
    expect(t.onReset).not.toHaveBeenCalled();
    await t.intro.observe(obs());
    t.onReset.mockClear();
    t.intro.clear();
    expect(t.onReset).toHaveBeenCalledTimes(1);
    expect(t.intro.getState(obs())).toBeUndefined();
    await t.intro.observe(obs());
    expect(t.lookup).toHaveBeenCalledTimes(2);
  });

  it("ignores observations that are not current", async () => {
    const lookup = vi.fn(async () => [OP]);
    const intro = createIntroLookup({ lookup, isCurrent: () => false, onReset: vi.fn(), onIntervals: vi.fn() });
    await intro.observe(obs());
    expect(lookup).not.toHaveBeenCalled();
  });
});
