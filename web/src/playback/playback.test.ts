import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHostBridge } from "../host/hostBridge";
import { clearHosts, fakeCommandBridge } from "../host/testHosts";
import type { PlayerOptions } from "../host/types";
import type { ProgressEntry, ProgressMap } from "../screens/shared/progress";
import { createPlayback, playbackTexts, type PlaybackPorts } from "./playback";
import { cutToBytes, playerOptionsFor, type PlaybackAnswer, type StreamOffer, type TitleItem } from "./playbackRules";

const TITLE: TitleItem = {
  id: "aniworld:glockenwald",
  title: "Glockenwald",
  cover: "",
  description: "",
  refs: { aniworld: "glockenwald" },
  seasons: [
    {
      number: 1,
      episodes: [
        { number: 1, title: "Der Brunnen", languages: ["de-dub"], url: "" },
        { number: 2, title: "Die Glocke", languages: ["de-dub"], url: "" },
      ],
    },
  ],
};
const EP1 = TITLE.seasons![0].episodes[0];

const stream = (n: number, language: StreamOffer["language"] = "de-dub"): StreamOffer => ({
  provider: "relay",
  hoster: "Relay",
  player_url: `http://127.0.0.1:9/hoster/${n}`,
  language,
  embed_verified: true,
});

const answer = (audio: "de" | "en", streams: StreamOffer[], status = "available"): PlaybackAnswer => ({
  status,
  audio,
  season: 1,
  episode: 1,
  streams,
  errors: [],
  message: "",
  playback_verified: true,
});

interface Options {
  setting?: "de" | "en" | "auto";
  autoplay?: boolean;
  progress?: ProgressMap;
  request?: PlaybackPorts["requestPlayback"];
  openFails?: boolean;
  commandFails?: (type: string) => boolean;
  party?: Partial<PlaybackPorts["party"]>;
}

async function harness(options: Options = {}) {
  const opened: PlayerOptions[] = [];
  const commands: Record<string, unknown>[] = [];
  const fake = fakeCommandBridge({
    open_player: (args) => {
      const { options: o } = args as { options: PlayerOptions };
      opened.push(o);
      if (options.openFails) throw new Error("Ungültige Player-Adresse.");
      return null;
    },
    player_command: (args) => {
      const { command } = args as { command: Record<string, unknown> };
      commands.push(command);
      if (options.commandFails?.(command.type as string)) throw new Error("Keine aktive Sitzung.");
      return null;
    },
  });
  window.__tovelIpc = fake.ipc;
  const bridge = createHostBridge(window);
  const saved: ProgressEntry[] = [];
  const notices: string[] = [];
  const registered: [string, string][] = [];
  const closedRelays: string[] = [];
  const progress: ProgressMap = { ...(options.progress ?? {}) };
  const request = vi.fn(options.request ?? (async () => answer("de", [stream(1), stream(2)])));
  const ports: PlaybackPorts = {
    player: bridge.nativePlayer,
    registry: {
      register: (key, address) => registered.push([key, address]),
      close: async (key) => {
        closedRelays.push(key);
      },
    },
    bank: {
      progress: () => progress,
      settings: () => ({ audio: options.setting ?? "de", autoplay: options.autoplay ?? true, skipIntro: false, accent: "mint" }),
      isSaved: () => true,
      saveProgress: (entry) => {
        saved.push(entry);
        progress[`${entry.anime_id}:${entry.season}:${entry.episode}`] = entry;
      },
      saveTitle: () => {},
    },
    requestPlayback: request,
    downloads: {
      supported: () => false,
      resolveOfflinePlayback: async () => null,
      openOfflineDownload: async () => {
        throw new Error("none");
      },
      enqueueEpisodeDownload: async () => {
        throw new Error("Downloads sind in der installierten App verfügbar.");
      },
      items: () => [],
    },
    party: { canControl: () => true, connected: () => false, opened: () => true, event: () => {}, media: () => null, ...options.party },
    skips: { loadSkips: async () => [], mapEpisodeToMal: async () => null },
    malOverride: () => 0,
    sectionKind: () => "anime",
    ui: { notice: (text) => notices.push(text), showDetails: () => {}, selectSeason: () => {} },
    uuid: () => "uuid",
  };
  const playback = createPlayback(ports);
  await vi.advanceTimersByTimeAsync(0); // the event subscription registers
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const emit = async (event: Record<string, unknown>) => {
    fake.emit("tovel-player-event", event);
    await settle();
  };
  const session = () => playback.getSnapshot().record?.sessionId ?? "";
  return { playback, opened, commands, saved, notices, registered, closedRelays, request, emit, settle, session, fake };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-19T10:00:00Z"));
});
afterEach(() => {
  clearHosts(window);
  vi.useRealTimers();
});

describe("starting an episode", () => {
  it.each([
    ["unfinished en entry with auto asks en", "auto", { completed: false, audio: "en" }, "en"],
    ["completed en entry with auto asks de", "auto", { completed: true, audio: "en" }, "de"],
    ["no entry with auto asks de", "auto", null, "de"],
    ["setting en asks en", "en", null, "en"],
  ] as const)("%s", async (_name, setting, entry, asked) => {
    const progress: ProgressMap = entry
      ? {
          "aniworld:glockenwald:1:1": {
            anime_id: TITLE.id,
            season: 1,
            episode: 1,
            position: 100,
            duration: 1400,
            updated_at: 1,
            ...entry,
          },
        }
      : {};
    const t = await harness({ setting, progress, request: async (_t, _s, _e, audio) => answer(audio === "en" ? "en" : "de", [stream(1, audio === "en" ? "en-dub" : "de-dub")]) });
    await t.playback.openEpisode(TITLE, EP1, 1);
    expect(t.request.mock.calls[0][3]).toBe(asked);
  });

  it("opens the first offer with options the native side accepts", async () => {
    const t = await harness({ progress: {} });
    await t.playback.openEpisode(TITLE, EP1, 1);
    expect(t.opened).toHaveLength(1);
    expect(t.opened[0]).toEqual({
      url: "http://127.0.0.1:9/hoster/1",
      sessionId: `aniworld:glockenwald-1-1-${Date.now()}`,
      resumeAt: 0,
      title: "Glockenwald · S1 E1",
      accent: "mint",
      isTV: false,
    });
    expect(t.registered).toEqual([[t.opened[0].sessionId, "http://127.0.0.1:9/hoster/1"]]);
    expect(t.playback.getSnapshot()).toMatchObject({ playerOpen: true, startFeedback: null, busyKind: null });
  });

  it("setting de with an English-only offer opens the language dialog instead of playing", async () => {
    const t = await harness({ request: async () => answer("en", [stream(1, "en-dub")]) });
    await t.playback.openEpisode(TITLE, EP1, 1);
    expect(t.opened).toHaveLength(0);
    expect(t.playback.getSnapshot()).toMatchObject({ dialogOpen: true, pendingSwitch: { audio: "en" }, startFeedback: null });
    await t.playback.confirmLanguageSwitch();
    expect(t.opened).toHaveLength(1);
    expect(t.playback.getSnapshot().record?.audio).toBe("en");
  });

  it("32 failing offers end with the notice; a 33rd stream is never opened", async () => {
    let n = 0;
    const t = await harness({ openFails: true, request: async () => answer("de", [stream(++n)]) });
    await t.playback.openEpisode(TITLE, EP1, 1);
    await t.settle();
    expect(t.opened).toHaveLength(32);
    expect(new Set(t.opened.map((o) => o.url)).size).toBe(32);
    expect(t.playback.getSnapshot().startFeedback?.message).toBe(playbackTexts.noFurther);
    // Every failed open frees the relay registered for its session.
    expect(t.closedRelays).toEqual(t.opened.map((o) => o.sessionId));
  });

  it("a moved intent discards the late offers and opens nothing", async () => {
    let release!: (value: PlaybackAnswer) => void;
    const t = await harness({ request: () => new Promise((resolve) => (release = resolve)) });
    const start = t.playback.openEpisode(TITLE, EP1, 1);
    await t.settle();
    t.playback.cancelStart(); // details opened meanwhile
    release(answer("de", [stream(1), stream(2)]));
    await start;
    expect(t.opened).toHaveLength(0);
    expect(t.registered.map(([key, url]) => [key, url])).toEqual([
      ["discard-uuid", "http://127.0.0.1:9/hoster/1"],
      ["discard-uuid", "http://127.0.0.1:9/hoster/2"],
    ]);
    expect(t.closedRelays).toEqual(["discard-uuid", "discard-uuid"]);
    expect(t.playback.getSnapshot().startFeedback).toBeNull();
  });

  it("a party guest may not pick the episode", async () => {
    const t = await harness({ party: { canControl: () => false } });
    await t.playback.openEpisode(TITLE, EP1, 1);
    expect(t.request).not.toHaveBeenCalled();
    expect(t.notices.at(-1)).toBe(playbackTexts.hostOnly);
  });

  it("a refused party open ends the start without a spinner; nothing answered lets it go ahead", async () => {
    const refused = await harness({ party: { opened: () => false } });
    await refused.playback.openEpisode(TITLE, EP1, 1);
    expect(refused.opened).toHaveLength(0);
    expect(refused.playback.getSnapshot()).toMatchObject({ resolving: false, busyKind: null, startFeedback: null, playerOpen: false });
    clearHosts(window);
    const silent = await harness({ party: { opened: () => undefined } });
    await silent.playback.openEpisode(TITLE, EP1, 1);
    expect(silent.opened).toHaveLength(1);
  });

  it("an unplayable answer shows its message in the start panel", async () => {
    const t = await harness({ request: async () => ({ ...answer("de", []), status: "unavailable", message: "Nicht lizenziert." }) });
    await t.playback.openEpisode(TITLE, EP1, 1);
    expect(t.playback.getSnapshot().startFeedback?.message).toBe("Nicht lizenziert.");
  });
});

describe("player events", () => {
  async function playing(options: Options = {}) {
    const t = await harness(options);
    await t.playback.openEpisode(TITLE, EP1, 1);
    return t;
  }

  it("throttles progress: first write, none within 15 s, a pause at once and restarting the 15 s", async () => {
    const t = await playing();
    const s = t.session();
    const progress = (position: number, playing = true) =>
      t.emit({ sessionId: s, type: "progress", position, duration: 1400, playing });
    await progress(10);
    expect(t.saved).toHaveLength(1);
    vi.advanceTimersByTime(14_000);
    await progress(24);
    expect(t.saved).toHaveLength(1);
    await progress(25, false);
    expect(t.saved.map((e) => e.position)).toEqual([10, 25]);
    vi.advanceTimersByTime(14_999);
    await progress(40);
    expect(t.saved).toHaveLength(2);
    vi.advanceTimersByTime(1);
    await progress(41);
    expect(t.saved.map((e) => e.position)).toEqual([10, 25, 41]);
  });

  it.each([
    [0.85, false],
    [0.9, true],
  ])("next at %s of the duration writes completed %s and moves on", async (share, completed) => {
    const t = await playing();
    const s = t.session();
    await t.emit({ sessionId: s, type: "next", position: 1000 * share, duration: 1000, playing: true });
    expect(t.saved.at(-1)).toMatchObject({ position: 1000 * share, completed });
    expect(t.commands).toContainEqual({ type: "close", message: "episode-change" });
    expect(t.opened).toHaveLength(2);
    expect(t.opened[1].title).toBe("Glockenwald · S1 E2");
  });

  it("ended with the end-of-episode timer writes completed, keeps the player open and does not advance", async () => {
    const t = await playing();
    const s = t.session();
    await t.emit({ sessionId: s, type: "sleepTimer", minutes: -1, position: 10, duration: 1400, playing: true });
    expect(t.playback.sleepBlocksAdvance()).toBe(true);
    await t.emit({ sessionId: s, type: "ended", position: 1400, duration: 1400, playing: false });
    expect(t.saved.at(-1)).toMatchObject({ position: 1400, duration: 1400, completed: true });
    expect(t.notices.at(-1)).toBe(playbackTexts.endedBySleep);
    expect(t.commands.filter((c) => c.type === "close")).toHaveLength(0);
    expect(t.opened).toHaveLength(1);
  });

  it("ended with autoplay opens the next episode; without it the close ends the playback", async () => {
    const on = await playing();
    await on.emit({ sessionId: on.session(), type: "ended", position: 1400, duration: 1400 });
    expect(on.commands).toContainEqual({ type: "close", message: "episode-change" });
    expect(on.opened.map((o) => o.title)).toEqual(["Glockenwald · S1 E1", "Glockenwald · S1 E2"]);
    clearHosts(window);

    const off = await playing({ autoplay: false });
    const s = off.session();
    await off.emit({ sessionId: s, type: "sleepTimer", minutes: 30, remainingSeconds: 1700 });
    await off.emit({ sessionId: s, type: "ended", position: 1400, duration: 1400 });
    expect(off.commands).toContainEqual({ type: "close" });
    await off.emit({ sessionId: s, type: "closed", position: 1400, duration: 1400, playing: false });
    expect(off.playback.getSnapshot()).toMatchObject({ playerOpen: false, sleepTimer: null });
    expect(off.opened).toHaveLength(1);
  });

  it.each([
    ["an explicit play", (s: string) => ({ sessionId: s, type: "progress", position: 500, duration: 1400, playing: true, message: "explicit-play" })],
    ["2 s of playback beyond the stop", (s: string) => ({ sessionId: s, type: "progress", position: 502.5, duration: 1400, playing: true })],
  ])("the sleep stop is cleared by %s", async (_name, event) => {
    const t = await playing();
    const s = t.session();
    await t.emit({ sessionId: s, type: "sleep", position: 500, duration: 1400, playing: false });
    expect(t.notices.at(-1)).toBe(playbackTexts.sleepPaused);
    expect(t.playback.sleepBlocksAdvance()).toBe(true);
    vi.advanceTimersByTime(1_000); // still inside the write interval: only the stop is judged
    await t.emit(event(s));
    expect(t.playback.sleepBlocksAdvance()).toBe(false);
    await t.emit({ sessionId: s, type: "ended", position: 1400, duration: 1400 });
    expect(t.opened).toHaveLength(2);
  });

  it("a late closed event of the previous session only frees its relay", async () => {
    const t = await playing();
    const first = t.session();
    await t.emit({ sessionId: first, type: "next", position: 1300, duration: 1400 });
    const second = t.session();
    expect(second).not.toBe(first);
    const before = t.playback.getSnapshot();
    await t.emit({ sessionId: first, type: "closed", position: 1300, duration: 1400, playing: false });
    expect(t.closedRelays).toEqual([first]);
    expect(t.playback.getSnapshot()).toBe(before);
  });

  it("after a user close late events of that session are ignored", async () => {
    const t = await playing();
    const s = t.session();
    t.playback.closePlayer();
    await t.settle();
    expect(t.commands).toContainEqual({ type: "close" });
    await t.emit({ sessionId: s, type: "closed", position: 300, duration: 1400, playing: false });
    const writes = t.saved.length;
    await t.emit({ sessionId: s, type: "progress", position: 301, duration: 1400, playing: false });
    await t.emit({ sessionId: s, type: "error", position: 301, duration: 1400, message: "x" });
    await t.emit({ sessionId: s, type: "ended", position: 1400, duration: 1400 });
    expect(t.saved).toHaveLength(writes);
    expect(t.opened).toHaveLength(1);
    expect(t.request).toHaveBeenCalledTimes(1);
  });

  it("an error moves to the next offer, excluding the one that failed", async () => {
    const t = await playing();
    await t.emit({ sessionId: t.session(), type: "error", position: 20, duration: 1400, message: "Video nicht abspielbar." });
    expect(t.request.mock.calls[1][4]).toEqual(["http://127.0.0.1:9/hoster/1"]);
    expect(t.opened.map((o) => o.url)).toEqual(["http://127.0.0.1:9/hoster/1", "http://127.0.0.1:9/hoster/2"]);
    expect(t.opened[1].resumeAt).toBe(20);
  });

  it.each([
    ["unknown type", { type: "telepathy", position: 1, duration: 2 }],
    ["missing numbers", { type: "progress" }],
    ["non-finite numbers", { type: "progress", position: Number.NaN, duration: Infinity }],
    ["foreign session", { sessionId: "other", type: "ended", position: 1, duration: 2 }],
    ["no session id", { sessionId: 7, type: "ended" }],
  ])("ignores outside input: %s", async (_name, event) => {
    const t = await playing();
    await t.emit({ sessionId: t.session(), ...event });
    expect(t.saved).toHaveLength(0);
    expect(t.opened).toHaveLength(1);
    expect(t.playback.getSnapshot().playerOpen).toBe(true);
  });

  it("a failed sleep-timer command is the one failure shown", async () => {
    const t = await playing({ commandFails: () => true });
    t.playback.pause();
    await t.settle();
    expect(t.notices.filter(Boolean)).toEqual([]);
    await t.playback.setSleepTimer(15);
    expect(t.notices.at(-1)).toBe(playbackTexts.sleepFailed);
  });
});

describe("closePlayerAndReset", () => {
  it("waits for the closed event of the session", async () => {
    const t = await harness();
    await t.playback.openEpisode(TITLE, EP1, 1);
    const s = t.session();
    let done = false;
    const closing = t.playback.closePlayerAndReset().then(() => (done = true));
    await t.settle();
    expect(t.commands).toContainEqual({ type: "close" });
    expect(done).toBe(false);
    await t.emit({ sessionId: s, type: "closed", position: 1, duration: 1400 });
    await closing;
    expect(t.playback.getSnapshot()).toMatchObject({ record: null, playerOpen: false, sleepTimer: null });
  });

  it("gives up after 2500 ms without the closed event", async () => {
    const t = await harness();
    await t.playback.openEpisode(TITLE, EP1, 1);
    let done = false;
    const closing = t.playback.closePlayerAndReset().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(2_499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await closing;
    expect(done).toBe(true);
    expect(t.playback.getSnapshot().record).toBeNull();
  });
});

describe("player options", () => {
  const base = { url: "http://127.0.0.1/x", season: 1, episode: 2, resumeAt: 10, accent: "neon", now: 1766138400000 };
  it.each([
    ["film", { ...TITLE, media_type: "film" as const }, 0, "Glockenwald · Film"],
    ["episode", TITLE, 1, "Glockenwald · S1 E2"],
  ])("title of a %s", (_name, title, season, expected) => {
    expect(playerOptionsFor({ ...base, title, season }).title).toBe(expected);
  });

  it("cuts long ids and titles at character boundaries and clamps the resume position", () => {
    const long = { ...TITLE, id: "ä".repeat(150), title: "€".repeat(300) };
    const o = playerOptionsFor({ ...base, title: long, resumeAt: 90_000 });
    const bytes = (s: string) => new TextEncoder().encode(s).length;
    expect(bytes(o.sessionId)).toBeLessThanOrEqual(200);
    expect(o.sessionId.endsWith(`-1-2-${base.now}`)).toBe(true);
    expect(bytes(o.title)).toBeLessThanOrEqual(500);
    expect(o.title.endsWith(" · S1 E2")).toBe(true);
    expect(o.resumeAt).toBe(86_400);
    expect(o.accent).toBe("mono");
    expect(playerOptionsFor({ ...base, title: TITLE, resumeAt: Number.NaN }).resumeAt).toBe(0);
    expect(cutToBytes("a€b", 3)).toBe("a");
  });
});
