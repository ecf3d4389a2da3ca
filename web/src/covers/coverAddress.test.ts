import { describe, expect, it } from "vitest";
import { FILMO_IPV4, METAHUB_IMAGE_HOST, SERIENSTREAM_IPV4 } from "../config/outsideHosts";
import { sharedTable } from "../testing/sharedTables";
import { coverRequestFor, directCoverSource, isValidCoverDataUrl } from "./coverAddress";

const placeholders: Record<string, string> = {
  "{meta}": `https://${METAHUB_IMAGE_HOST}`,
  "{metahost}": METAHUB_IMAGE_HOST,
  "{filmo}": `http://${FILMO_IPV4}`,
  "{filmohost}": FILMO_IPV4,
  "{serien}": `http://${SERIENSTREAM_IPV4}`,
  "{serienhost}": SERIENSTREAM_IPV4,
};
const expand = (url: string) => url.replace(/\{[a-z]+\}/g, (name) => placeholders[name] ?? name);

describe("coverRequestFor (the table shared with the native cover policy)", () => {
  const rows = sharedTable<{ url: string; allowed: boolean; note?: string }>("sources/cover_address_cases.json");
  it.each(rows.map((row) => [JSON.stringify(row.url.slice(0, 100)), row] as const))("%s", (_, row) => {
    expect(coverRequestFor(expand(row.url)) !== undefined).toBe(row.allowed);
  });

  it("names provider, path and query of what it admits", () => {
    const filmo = `http://${FILMO_IPV4}/img/backdrop/hero-sx720/abc?format=png`;
    expect(coverRequestFor(filmo)).toEqual({ url: filmo, provider: "filmo", path: "img/backdrop/hero-sx720/abc", query: "?format=png" });
    const serien = `http://${SERIENSTREAM_IPV4}/media/images/channel/thumb/x1`;
    expect(coverRequestFor(serien)).toEqual({ url: serien, provider: "serienstream", path: "media/images/channel/thumb/x1", query: "" });
    const artwork = `https://${METAHUB_IMAGE_HOST}/background/medium/tt1234567/img`;
    expect(coverRequestFor(artwork)).toEqual({ url: artwork, provider: "cinemeta", path: "background/medium/tt1234567/img", query: "" });
  });
});

describe("direct cover sources", () => {
  const dataUrl = "data:image/png;base64,iVBORw0KGgo=";
  it.each([
    [dataUrl, dataUrl],
    ["https://img.example/p.jpg", "https://img.example/p.jpg"],
    ["https://u:p@img.example/p.jpg", undefined],
    [`https://${METAHUB_IMAGE_HOST}/poster/small/tt1234567/img`, undefined],
    [`http://${FILMO_IPV4}/img/poster/tile/abc`, undefined],
    ["data:image/gif;base64,R0lGOD==", undefined],
    ["", undefined],
  ])("%s → %s", (address, source) => {
    expect(directCoverSource(address)).toBe(source);
  });

  it("bounds a cover data URL", () => {
    const prefix = "data:image/webp;base64,";
    expect(isValidCoverDataUrl(prefix + "A".repeat(2_670_000 - prefix.length))).toBe(true);
    expect(isValidCoverDataUrl(prefix + "A".repeat(2_670_001 - prefix.length))).toBe(false);
    expect(isValidCoverDataUrl(`${prefix}AAAA=A`)).toBe(false);
  });
});
