import { describe, expect, it } from "vitest";
import { CINEMETA_HOST, METAHUB_IMAGE_HOST } from "../config/outsideHosts";
import { isArtworkHost, normalizeArtwork, validArtworkSource, validArtworkUrl } from "./artwork";

const meta = `https://${METAHUB_IMAGE_HOST}`;
const poster = `${meta}/poster/small/tt1234567/img`;
const background = `${meta}/background/medium/tt0123456789/img`;
const source = { name: "Cinemeta / Metahub", url: `https://${CINEMETA_HOST}/meta/series/tt1234567.json` };

describe("artwork rules", () => {
  it.each([
    [poster, undefined, true],
    [poster, "poster", true],
    [poster, "background", false],
    [background, "background", true],
    [background, undefined, true],
    [`${meta}/poster/small/tt123456/img`, undefined, false],
    [`${meta}/poster/small/tt12345678901/img`, undefined, false],
    [`${meta}/poster/medium/tt1234567/img`, undefined, false],
    [`${poster}?x=1`, undefined, false],
    [`${poster}/`, undefined, false],
    [`http://${METAHUB_IMAGE_HOST}/poster/small/tt1234567/img`, undefined, false],
    [`https://images.metahub.space.evil.example/poster/small/tt1234567/img`, undefined, false],
  ] as const)("validArtworkUrl(%s, %s) %s", (text, kind, valid) => {
    expect(validArtworkUrl(text, kind)).toBe(valid ? text : undefined);
  });

  it("accepts exactly the two-key Cinemeta credit, as a fresh object", () => {
    const fresh = validArtworkSource(source);
    expect(fresh).toEqual(source);
    expect(fresh).not.toBe(source);
    for (const wrong of [
      { ...source, extra: 1 },
      { ...source, name: "Cinemeta" },
      { ...source, url: `https://${CINEMETA_HOST}/meta/anime/tt1234567.json` },
      { ...source, url: `http://${CINEMETA_HOST}/meta/series/tt1234567.json` },
      [source.name, source.url],
      null,
    ])
      expect(validArtworkSource(wrong)).toBeUndefined();
  });

  it.each([
    [poster, true],
    [`https://cdn.metahub.space/x.jpg`, true],
    [`https://${METAHUB_IMAGE_HOST}.example/x.jpg`, true],
    [`https://metahub.space.example/x.jpg`, false],
    [`https://img.example/x.jpg`, false],
    ["not an address", false],
  ])("isArtworkHost(%s) %s", (address, expected) => {
    expect(isArtworkHost(address)).toBe(expected);
  });

  it("cleans only the artwork of a record", () => {
    const record = { id: "x:1", title: "Eins", cover: `${meta}/background/medium/tt1234567/img`, backdrop: poster, artwork_source: { ...source, extra: 1 } };
    expect(normalizeArtwork(record)).toEqual({ id: "x:1", title: "Eins", cover: "" });
    expect(normalizeArtwork({ cover: "https://img.example/p.jpg", backdrop: background, artwork_source: source })).toEqual({
      cover: "https://img.example/p.jpg",
      backdrop: background,
      artwork_source: source,
    });
    expect(normalizeArtwork({ cover: poster }).cover).toBe(poster);
    expect(normalizeArtwork("text")).toBe("text");
  });
});
