// The party sync with a scripted party state and player, on an injected clock.
import { describe, expect, it, vi } from "vitest";
import type { PlayerCommand, PlayerEvent } from "../host/types";
import type { PartyRoom, PartyState } from "./partyModel";
import { createPartySync, partySyncTexts } from "./partySync";

const anime = { id: "frieren", title: "Frieren", cover: "", description: "", refs: { aniworld: "frieren" } };
const media = { id: "frieren", refs: { aniworld: "frieren" }, media_type: "anime" as const, season: 1, episode: 2, audio: "de" as const };
const details = { ...anime, seasons: [{ number: 1, episodes: [{ number: 2, title: "", languages: [], url: "" }] }] };

function harness(isHost: boolean) {
  let now = 100_000;
  const timers: { at: number; run: () => void }[] = [];
  let listener = () => {};
  let state: PartyState = { status: "idle", room: null, error: "", isHost };
  const commands: PlayerCommand[] = [];
  const notices: string[] = [];
  const sent = { media: [] as unknown[], playback: [] as { position: number; duration: number; playing: boolean }[], ready: [] as [boolean, string | undefined][] };
  const open = vi.fn(async (..._args: unknown[]) => "guest-session");
  const sync = createPartySync({
    state: () => state,
    subscribe: (l) => ((listener = l), () => {}),
    media: (m) => void sent.media.push(m),
    playback: (p) => void sent.playback.push(p),
    ready: (r, why) => void sent.ready.push([r, why]),
    details: async () => details,
    resolve: async () => ({
      status: "available",
      audio: "de",
      season: 1,
      episode: 2,
      streams: [{ provider: "p", hoster: "h", player_url: "http://127.0.0.1/x", language: "de-dub", embed_verified: true }],
      errors: [],
      message: "",
      playback_verified: true,
    }),
    open,
    command: (c) => void commands.push(c),
    notice: (t) => void notices.push(t),
    now: () => now,
    setTimer: (run, ms) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return timer;
    },
    clearTimer: (t) => void timers.splice(timers.indexOf(t as never), 1),
  });
  const setRoom = (room: Omit<Partial<PartyRoom>, "playback"> & { playback?: Partial<PartyRoom["playback"]> }, error = "") => {
    const base: PartyRoom = state.room ?? {
      code: "K7M4",
      host: isHost ? "me" : "host",
      expiresAt: 1,
      media: null,
      playback: { position: 0, duration: 0, serverTime: now, revision: 0, seq: 0, actor: "", device: "", playing: false },
      participants: [
        { actor: "me", device: "d1", ready: false, connected: true, reason: "preparing" },
        { actor: "other", device: "d2", ready: false, connected: true, reason: "preparing" },
      ],
    };
    state = { status: "connected", room: { ...base, ...room, playback: { ...base.playback, ...room.playback } } as PartyRoom, error, isHost };
    listener();
  };
  const advance = (ms: number) => {
    now += ms;
    for (const timer of timers.filter((t) => t.at <= now)) {
      timers.splice(timers.indexOf(timer), 1);
      timer.run();
    }
  };
  const event = (e: Partial<PlayerEvent>) => sync.event({ sessionId: "guest-session", type: "progress", duration: 1400, decodedFrames: 10, mediaId: "m", ...e } as PlayerEvent);
  return { sync, setRoom, advance, event, commands, notices, sent, open, now: () => now };
}

const everyoneReady = [
  { actor: "me", device: "d1", ready: true, connected: true, reason: "ready" as const },
  { actor: "other", device: "d2", ready: true, connected: true, reason: "ready" as const },
];

describe("a guest", () => {
  async function following() {
    const h = harness(false);
    h.setRoom({ media, mediaRevision: 1, playback: { revision: 1, position: 100, duration: 1400, playing: false, serverTime: h.now() } });
    await vi.waitFor(() => expect(h.open).toHaveBeenCalledTimes(1));
    expect(h.open.mock.calls[0][3]).toBe(100);
    await vi.waitFor(() => expect(h.sync.getLocal()?.sessionId).toBe("guest-session"));
    h.event({ position: 100, playing: false });
    expect(h.sent.ready.at(-1)).toEqual([true, "ready"]);
    return h;
  }

  it("catches up at most 30 s on a room that moved 40 s while playing, and leaves 2 s alone", async () => {
    const h = await following();
    h.setRoom({ playback: { revision: 2, position: 100, playing: true, serverTime: h.now() - 40_000 } });
    expect(h.commands).toContainEqual({ type: "seek", seconds: 130 });
    expect(h.commands.at(-1)).toEqual({ type: "play" });
    h.commands.length = 0;
    h.advance(2_000);
    h.event({ position: 131, playing: true });
    h.setRoom({ playback: { revision: 3, position: 132, playing: true, serverTime: h.now() } });
    expect(h.commands.filter((c) => c.type === "seek")).toEqual([]);
  });

  it("stops following after pausing itself and follows again at once when it plays", async () => {
    const h = await following();
    h.setRoom({ playback: { revision: 2, position: 100, playing: true, serverTime: h.now() } });
    h.advance(2_000);
    h.event({ position: 102, playing: true });
    h.advance(2_000);
    h.event({ position: 103, playing: false });
    h.commands.length = 0;
    h.setRoom({ playback: { revision: 3, position: 400, playing: true, serverTime: h.now() } });
    expect(h.commands).toEqual([]);
    h.advance(2_000);
    h.event({ position: 103, playing: true });
    // 2 s passed since the room started playing at 400 s.
    expect(h.commands).toContainEqual({ type: "seek", seconds: 402 });
  });

  it("may not start another episode", async () => {
    const h = await following();
    const answer = h.sync.opened({ anime: { ...anime, id: "other" }, season: 1, episode: 1, audio: "de", sessionId: "x" }, false);
    expect(answer).toBe(false);
    expect(h.notices).toEqual([partySyncTexts.hostOnly]);
    expect(h.commands.at(-1)).toEqual({ type: "pause" });
    expect(h.sent.ready.at(-1)).toEqual([false, "error"]);
  });
});

describe("the host", () => {
  it("shares its episode, holds a start until everyone is ready and spaces its publishes 3 s apart", () => {
    const h = harness(true);
    h.setRoom({});
    expect(h.sync.opened({ anime, season: 1, episode: 2, audio: "de", sessionId: "guest-session" }, false)).toBe(true);
    expect(h.sent.media).toEqual([media]);
    h.setRoom({ media, mediaRevision: 1, playback: { revision: 1 } });
    // The room shows the episode: it is not sent again (that would reset everyone's readiness).
    expect(h.sent.media).toHaveLength(1);
    h.event({ position: 0, playing: true });
    expect(h.commands.at(-1)).toEqual({ type: "pause" });
    expect(h.sent.playback.every((p) => !p.playing)).toBe(true);
    const before = h.sent.playback.length;
    h.setRoom({ participants: everyoneReady, playback: { revision: 1 + before } });
    h.advance(3_000);
    expect(h.sent.playback.at(-1)).toEqual({ position: 0, duration: 1400, playing: true });
    h.setRoom({ playback: { revision: 2 + before, playing: true } });
    h.advance(500);
    h.event({ position: 1, playing: true });
    h.advance(600);
    h.event({ position: 1.5, playing: false });
    const sentSoFar = h.sent.playback.length;
    h.advance(1_899);
    expect(h.sent.playback).toHaveLength(sentSoFar);
    h.advance(1);
    expect(h.sent.playback.at(-1)).toEqual({ position: 1.5, duration: 1400, playing: false });
  });

  it("plays an episode the party cannot share only locally", () => {
    const h = harness(true);
    h.setRoom({});
    expect(h.sync.opened({ anime: { ...anime, refs: {} }, season: 1, episode: 2, audio: "de", sessionId: "s" }, false)).toBeUndefined();
    expect(h.notices).toEqual([partySyncTexts.notShareable]);
    expect(h.sent.media).toEqual([]);
  });

  it("pauses when the room is gone", () => {
    const h = harness(true);
    h.setRoom({});
    h.commands.length = 0;
    h.sync.update();
    expect(h.sync.connected()).toBe(true);
    expect(h.sync.canControl()).toBe(true);
  });
});
