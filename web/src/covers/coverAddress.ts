// Which way a cover address takes. The plain-http provider pictures and Metahub
// artwork go through the native cover fetch, whose address policy this mirrors
// verdict for verdict; ordinary https pictures are shown as they are.
import { FILMO_IPV4, SERIENSTREAM_IPV4 } from "../config/outsideHosts";
import { isArtworkHost, validArtworkUrl } from "../titles/artwork";

export type CoverProvider = "cinemeta" | "filmo" | "serienstream";

export interface CoverRequest {
  /** The address as the caller wrote it. */
  url: string;
  provider: CoverProvider;
  /** The address path without its leading "/". */
  path: string;
  /** "" or the query with its leading "?". */
  query: string;
}

const COVER_DATA_URL = /^data:image\/(?:jpeg|png|webp);base64,[A-Za-z0-9+/]+=*$/;
const COVER_DATA_URL_MAX = 2_670_000;
// Controls, C1 controls and white space (the native policy refuses all of them).
const REFUSED_CHARACTER = /[\s\u0000-\u001f\u007f-\u009f\u0085]/;
const PICTURE_QUERY = /^\?format=(?:webp|jpg|png)$/;
const PROVIDER_PATHS: ReadonlyArray<[string, CoverProvider, RegExp]> = [
  [
    FILMO_IPV4,
    "filmo",
    /^\/img\/(?:logo\/logo-(?:md|sm)|poster\/tile|hero\/hero-sx2160|backdrop\/(?:tile|hero-sx(?:720|1080|1440|2160)))\/[A-Za-z0-9_-]{1,160}$/,
  ],
  [
    SERIENSTREAM_IPV4,
    "serienstream",
    /^\/media\/images\/(?:channel\/(?:desktop|thumb)|backdrop\/(?:hero-mobile|tile-md))\/[A-Za-z0-9_-]{1,160}$/,
  ],
];

export function isValidCoverDataUrl(value: unknown): value is string {
  return typeof value === "string" && value.length <= COVER_DATA_URL_MAX && COVER_DATA_URL.test(value);
}

/** The address that needs a load through the native fetch (or the proxy), else nothing. */
export function coverRequestFor(address: unknown): CoverRequest | undefined {
  if (typeof address !== "string" || address.length > 512 || REFUSED_CHARACTER.test(address)) return undefined;
  const artwork = validArtworkUrl(address);
  if (artwork !== undefined) {
    const path = new URL(artwork).pathname.slice(1);
    return { url: address, provider: "cinemeta", path, query: "" };
  }
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" || url.username !== "" || url.password !== "" || url.hostname === "") return undefined;
  // Written exactly as it parses: bare host, no port, no escapes or dot segments
  // the parser would change. The raw text also shows an empty "?" or "#" that
  // the parsed form hides.
  const origin = `http://${url.hostname}`;
  if (!address.startsWith(`${origin}/`)) return undefined;
  const rest = address.slice(origin.length);
  const questionMark = rest.indexOf("?");
  const path = questionMark < 0 ? rest : rest.slice(0, questionMark);
  const query = questionMark < 0 ? "" : rest.slice(questionMark);
  if (path !== url.pathname || (query !== "" && !PICTURE_QUERY.test(query))) return undefined;
  for (const [host, provider, pattern] of PROVIDER_PATHS)
    if (url.hostname === host) return pattern.test(path) ? { url: address, provider, path: path.slice(1), query } : undefined;
  return undefined;
}

/** What an image element can show without any load: a cover data URL or an ordinary https picture. */
export function directCoverSource(address: string): string | undefined {
  if (isValidCoverDataUrl(address)) return address;
  if (isArtworkHost(address)) return undefined;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return undefined;
  }
  return url.protocol === "https:" && url.username === "" && url.password === "" ? address : undefined;
}
