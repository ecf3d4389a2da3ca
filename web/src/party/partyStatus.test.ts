import { describe, expect, it, vi } from "vitest";
import type { PartyRoom } from "./partyModel";
import { cutActivity, HIDDEN_PARTY_STATUS, partyActivity, partyErrorText, partyNames, startPartyStatusRelay, statusFrom, type PartyStatus } from "./partyStatus";

const people = (...list: [string, string, boolean?][]) =>
  list.map(([actor, device, connected = true]) => ({ actor, device, connected, ready: true, reason: "ready" as const }));

function room(over: Partial<PartyRoom> = {}, playback: Partial<PartyRoom["playback"]> = {}): PartyRoom {
  return {
    code: "K7M4",
    host: "me",
    expiresAt: 1,
    media: { id: "t", refs: { aniworld: "t" }, media_type: "anime", season: 1, episode: 2, audio: "de" },
    playback: { position: 10, duration: 1400, serverTime: 5_000, revision: 4, seq: 1, actor: "me", device: "d1", playing: false, ...playback },
    participants: people(["me", "d1"], ["u2", "x"]),
    ...over,
  };
}

describe("partyNames", () => {
  it("names two own devices and numbers other accounts by first appearance", () => {
    const names = partyNames(people(["u3", "a"], ["me", "d1"], ["me", "d2"], ["u2", "b"], ["u3", "c"]), "me", "d1");
    expect(names.device("me", "d1")).toBe("Du (dieses Gerät)");
    expect(names.device("me", "d2")).toBe("Du · Gerät 2");
    expect(names.device("u3", "c")).toBe("Teilnehmer 1 · Gerät 2");
    expect(names.device("u2", "b")).toBe("Teilnehmer 2");
    expect(names.device("u2", "gone")).toBe("Teilnehmer 2 (Gerät nicht mehr in der Party)");
    expect(names.account("u9")).toBe("Ein früheres Mitglied");
  });
});

describe("partyActivity", () => {
  it.each([
    ["a play action", room({}, { action: { type: "play", actor: "u2", device: "x", revision: 4, at: 99 } }), null, { kind: "play", at: 99 }],
    ["a fractional-free at only", room({}, { action: { type: "seek", actor: "u2", device: "x", revision: 4, at: -1 } }), null, { kind: "seek", at: null }],
    ["no previous room", room(), null, { kind: "unknown", at: null }],
    ["revision +1 with playing changed", room({}, { revision: 5, playing: true }), room(), { kind: "play", at: 5_000 }],
    ["revision +1 with a new media revision", room({ mediaRevision: 2 }, { revision: 5 }), room({ mediaRevision: 1 }), { kind: "media" }],
    ["revision +2", room({}, { revision: 6, playing: true }), room(), { kind: "unknown" }],
  ])("%s", (_name, next, previous, expected) => {
    expect(partyActivity(previous, next, null)).toMatchObject(expected);
  });

  it("reuses an equal activity object and drops one of another room", () => {
    const next = room({}, { action: { type: "pause", actor: "me", device: "d1", revision: 4, at: 9 } });
    const first = partyActivity(null, next, null);
    expect(partyActivity(next, next, first)).toBe(first);
    expect(partyActivity(null, null, first)).toBeNull();
  });
});

describe("the status snapshot", () => {
  const connected = { status: "connected" as const, error: "", isHost: false };
  it("names a host who left and cuts a long activity without splitting a surrogate pair", () => {
    const left = room({ host: "gone" });
    const status = statusFrom({ ...connected, room: left }, { room: "K7M4", revision: 4, actor: "me", device: "d1", kind: "pause", at: 7 }, "me", "d1");
    expect(status).toMatchObject({ visible: true, role: "guest", host: "Hat die Party verlassen", activity: "Pausiert von Du", at: 7, devices: { connected: 2, total: 2 } });
    const astral = "𝔸".repeat(81);
    const cut = cutActivity(astral);
    expect(Array.from(cut)).toHaveLength(80);
    expect(cut.endsWith("𝔸…")).toBe(true);
    expect(cutActivity("a".repeat(80))).toBe("a".repeat(80));
  });

  it("hides the whole status for an activity time with a fraction of a millisecond", () => {
    const activity = { room: "K7M4", revision: 4, actor: "me", device: "d1", kind: "pause" as const, at: 7.5 };
    expect(statusFrom({ ...connected, room: room() }, activity, "me", "d1")).toEqual(HIDDEN_PARTY_STATUS);
  });

  it("shows connecting without a room and an error as visible but disconnected", () => {
    expect(statusFrom({ status: "connecting", room: null, error: "", isHost: false }, null, "me", "d1")).toMatchObject({ visible: true, connection: "connecting", role: null });
    expect(statusFrom({ status: "error", room: null, error: "x", isHost: false }, null, "me", "d1")).toEqual({ ...HIDDEN_PARTY_STATUS, visible: true });
  });

  it("keeps one table of error texts with a default", () => {
    expect(partyErrorText("room_full")).toBe("Diese Party ist voll (maximal 12 Geräte).");
    expect(partyErrorText("heartbeat_timeout")).toBe("Die Verbindung zur Party ist abgebrochen.");
    expect(partyErrorText("toString")).toBe("Die Watch-Party ist gerade nicht verfügbar.");
  });
});

describe("startPartyStatusRelay", () => {
  it("never sends a hidden status first, coalesces changes and sends again after a refused send", async () => {
    let status: PartyStatus = { ...HIDDEN_PARTY_STATUS };
    let listener = () => {};
    let sessionListener: (s: string | null) => void = () => {};
    const send = vi.fn(async () => true);
    const stop = startPartyStatusRelay({
      status: () => status,
      session: () => "s1",
      subscribe: (l) => ((listener = l), () => {}),
      subscribeSession: (l) => ((sessionListener = l), () => {}),
      send,
    });
    await Promise.resolve();
    expect(send).not.toHaveBeenCalled();
    status = { ...HIDDEN_PARTY_STATUS, visible: true, connection: "connecting" };
    listener();
    listener();
    await Promise.resolve();
    expect(send).toHaveBeenCalledTimes(1);
    status = { ...HIDDEN_PARTY_STATUS };
    listener();
    await Promise.resolve();
    expect(send).toHaveBeenCalledTimes(2);
    send.mockResolvedValueOnce(false);
    sessionListener("s2");
    await vi.waitFor(() => expect(send).toHaveBeenCalledTimes(2));
    status = { ...HIDDEN_PARTY_STATUS, visible: true, connection: "connecting" };
    sessionListener("s3");
    expect(send).toHaveBeenCalledTimes(3);
    stop();
  });
});
