import { describe, expect, it } from "vitest";
import { partyMediaFor, partyMediaKey, partySocketUrl, partySeedTitle, validPartyMedia, validPartyRoom } from "./partyModel";

const media = { id: "frieren", refs: { aniworld: "frieren" }, media_type: "anime", season: 1, episode: 3, audio: "de" };
const room = {
  code: "AB2C",
  host: "u-1",
  expiresAt: 1,
  media: null,
  playback: { position: 0, duration: 0, serverTime: 0, revision: 0, seq: 0, actor: "", device: "", playing: false },
  participants: [{ actor: "u-1", device: "d", ready: false, connected: true, reason: "preparing" }],
};

describe("validPartyMedia", () => {
  it.each([
    ["a valid anime episode", media, true],
    ["a film as season 0 episode 1", { ...media, media_type: "film", refs: { filmo: "x" }, season: 0, episode: 1 }, true],
    ["a film with episode 2", { ...media, media_type: "film", refs: { filmo: "x" }, season: 0, episode: 2 }, false],
    ["an anime season 0", { ...media, season: 0 }, false],
    ["a provider of another kind", { ...media, refs: { filmo: "x" } }, false],
    ["no provider", { ...media, refs: {} }, false],
    ["a slug with a slash", { ...media, refs: { aniworld: "a/b" } }, false],
    ["audio auto", { ...media, audio: "auto" }, false],
    ["an id of 201 characters", { ...media, id: "a".repeat(201) }, false],
  ])("%s", (_name, value, valid) => expect(validPartyMedia(value)).toBe(valid));
});

describe("validPartyRoom", () => {
  it.each([
    ["a fresh room", room, true],
    ["a code with O", { ...room, code: "AB0O" }, false],
    ["a duration below the position", { ...room, playback: { ...room.playback, position: 5, duration: 4 } }, false],
    ["a duration above a day", { ...room, playback: { ...room.playback, duration: 86_401 } }, false],
    ["13 participants", { ...room, participants: Array(13).fill(room.participants[0]) }, false],
    ["an unknown reason", { ...room, participants: [{ ...room.participants[0], reason: "sleeping" }] }, false],
    ["a fractional revision", { ...room, playback: { ...room.playback, revision: 1.5 } }, false],
    ["a negative media revision", { ...room, mediaRevision: -1 }, false],
    ["invalid media", { ...room, media: { ...media, audio: "fr" } }, false],
  ])("%s", (_name, value, valid) => expect(validPartyRoom(value)).toBe(valid));
});

describe("partyMediaFor", () => {
  const anime = (refs: Record<string, string>, media_type?: "anime" | "series" | "film") => ({ id: "t-1", refs, media_type });
  it.each([
    ["bare slugs", anime({ aniworld: "frieren", aniwatch: "frieren-18542" }), 1, 1, { aniworld: "frieren", aniwatch: "frieren-18542" }],
    ["site addresses", anime({ aniworld: "https://aniworld.to/anime/stream/frieren/", aniwatch: "https://aniwatchtv.to/frieren-18542" }), 1, 1, { aniworld: "frieren", aniwatch: "frieren-18542" }],
    ["a foreign host is skipped", anime({ aniworld: "https://evil.example/anime/stream/frieren", aniwatch: "x1" }), 1, 1, { aniwatch: "x1" }],
    ["user info is skipped", anime({ aniworld: "https://a:b@aniworld.to/anime/stream/frieren" }), 1, 1, null],
    ["a deeper path is skipped", anime({ aniworld: "https://aniworld.to/anime/stream/frieren/staffel-1" }), 1, 1, null],
    ["season 2 takes aniwatch_s2", anime({ aniworld: "f", aniwatch: "one", aniwatch_s2: "https://aniwatchtv.to/two" }), 2, 1, { aniworld: "f", aniwatch: "two" }],
    ["season 2 without aniwatch_s2 shares no aniwatch", anime({ aniworld: "f", aniwatch: "one" }), 2, 1, { aniworld: "f" }],
    ["serienstream by its address literal", anime({ serienstream: "http://186.2.163.237/serie/dark" }, "series"), 1, 2, { serienstream: "dark" }],
    ["a film from filmo", anime({ filmo: "http://91.202.233.231/movies/heat/" }, "film"), 0, 1, { filmo: "heat" }],
  ])("%s", (_name, title, season, episode, refs) => {
    const made = partyMediaFor({ anime: title, season, episode, audio: "de" });
    expect(made?.refs ?? null).toEqual(refs);
    if (made) expect(validPartyMedia(made)).toBe(true);
  });

  it("refuses audio auto and a series episode 0", () => {
    expect(partyMediaFor({ anime: anime({ aniworld: "f" }), season: 1, episode: 1, audio: "auto" })).toBeNull();
    expect(partyMediaFor({ anime: anime({ serienstream: "dark" }, "series"), season: 1, episode: 0, audio: "de" })).toBeNull();
  });

  it("keys media by content with the providers sorted, and builds a seed title that resolves again", () => {
    const a = { ...media, refs: { aniworld: "f", aniwatch: "g" } } as const;
    const b = { ...media, refs: { aniwatch: "g", aniworld: "f" } } as const;
    expect(partyMediaKey(a as never)).toBe(partyMediaKey(b as never));
    expect(partyMediaKey(null)).toBe("");
    const seed = partySeedTitle({ ...a, season: 2 } as never);
    expect(seed.refs).toMatchObject({ aniwatch: "https://aniwatchtv.to/g/", aniwatch_s2: "https://aniwatchtv.to/g/" });
    expect(partyMediaFor({ anime: seed, season: 2, episode: 3, audio: "de" })?.refs).toEqual({ aniworld: "f", aniwatch: "g" });
  });
});

describe("partySocketUrl", () => {
  it.each([
    ["http://127.0.0.1:4100", "ws://127.0.0.1:4100/api/parties/ws"],
    ["https://account.tovel.dev/", "wss://account.tovel.dev/api/parties/ws"],
    ["https://host/base/", "wss://host/base/api/parties/ws"],
    ["https://user:pw@host", null],
    ["https://host/?a=1", null],
    ["https://host/#x", null],
    ["ftp://host", null],
  ])("%s", (input, expected) => expect(partySocketUrl(input)).toBe(expected));
});
