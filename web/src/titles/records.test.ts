import { describe, expect, it } from "vitest";
import { isPlayable, mediaTypeOf } from "./records";

describe("title records", () => {
  const stream = { provider: "relay", hoster: "H", player_url: "https://h.example/e/1", language: "de-dub", embed_verified: true };
  const result = { status: "available", audio: "de", season: 1, episode: 1, streams: [stream], errors: [], message: "", playback_verified: true };

  it.each([
    ["available with audio and a player address", result, true],
    ["available without any stream address", { ...result, streams: [{ ...stream, player_url: "" }, { ...stream, player_url: undefined }] }, false],
    ["available without audio", { ...result, audio: "" }, false],
    ["another status", { ...result, status: "unavailable" }, false],
    ["streams that are not a list", { ...result, streams: null }, false],
    ["not a record", "available", false],
  ])("%s: playable %s", (_, value, playable) => {
    expect(isPlayable(value)).toBe(playable);
  });

  it("treats a title without media type as an anime", () => {
    expect(mediaTypeOf({})).toBe("anime");
    expect(mediaTypeOf({ media_type: "film" })).toBe("film");
  });
});
