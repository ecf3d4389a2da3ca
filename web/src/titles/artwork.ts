// Which artwork addresses and which artwork credit a title may carry: Metahub
// pictures, credited to Cinemeta / Metahub. The native bank rules read the
// same host names.
import { CINEMETA_HOST, METAHUB_IMAGE_HOST } from "../config/outsideHosts";
import type { ArtworkSource } from "./records";

export type ArtworkKind = "poster" | "background";

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const ARTWORK_URL = new RegExp(`^https://${escape(METAHUB_IMAGE_HOST)}/(?:poster/small|background/medium)/tt[0-9]{7,10}/img$`);
const METADATA_URL = new RegExp(`^https://${escape(CINEMETA_HOST)}/meta/(?:movie|series)/tt[0-9]{7,10}\\.json$`);
const ARTWORK_ORIGIN = `https://${METAHUB_IMAGE_HOST}`;
const METAHUB_PARENT = METAHUB_IMAGE_HOST.slice(METAHUB_IMAGE_HOST.indexOf(".") + 1);
export const ARTWORK_CREDIT = "Cinemeta / Metahub";

/** The text when it is a Metahub poster or background address (of `kind`, when given). */
export function validArtworkUrl(text: unknown, kind?: ArtworkKind): string | undefined {
  if (typeof text !== "string" || text.length > 512 || !ARTWORK_URL.test(text)) return undefined;
  if (kind && !text.startsWith(`${ARTWORK_ORIGIN}/${kind}/`)) return undefined;
  return text;
}

/** A fresh credit when the value is exactly {name: "Cinemeta / Metahub", url: a Cinemeta metadata address}. */
export function validArtworkSource(value: unknown): ArtworkSource | undefined {
  if (!value || typeof value !== "object" || Array.isArray(value)) return undefined;
  const keys = Object.keys(value);
  if (keys.length !== 2 || !keys.includes("name") || !keys.includes("url")) return undefined;
  const { name, url } = value as Record<string, unknown>;
  if (name !== ARTWORK_CREDIT || typeof url !== "string" || url.length > 256 || !METADATA_URL.test(url)) return undefined;
  return { name, url };
}

// Printable ASCII without escapes: the parsed host is the text's own, lower-cased.
const PLAIN_ASCII = /^[\x20-\x7e]*$/;

/** True for any address on the Metahub artwork hosts. */
export function isArtworkHost(address: unknown): boolean {
  if (typeof address !== "string") return false;
  // Most covers are elsewhere; skip the parse when the host cannot be Metahub's.
  if (PLAIN_ASCII.test(address) && !address.includes("%") && !address.toLowerCase().includes(METAHUB_PARENT)) return false;
  let host: string;
  try {
    host = new URL(address).hostname;
  } catch {
    return false;
  }
  return host === METAHUB_IMAGE_HOST || host.endsWith(`.${METAHUB_PARENT}`) || host.startsWith(`${METAHUB_IMAGE_HOST}.`);
}

/** The cover an artwork rule leaves: a Metahub cover stays only as a valid poster address. */
export function artworkCover(cover: unknown): unknown {
  if (!isArtworkHost(cover)) return cover;
  return validArtworkUrl(cover, "poster") ?? "";
}

/**
 * The record with its artwork cleaned: a Metahub cover that is no valid poster
 * becomes empty, an invalid backdrop or credit is left out.
 */
export function normalizeArtwork<T>(record: T): T {
  if (!record || typeof record !== "object") return record;
  const { cover, backdrop, artwork_source, ...rest } = record as Record<string, unknown>;
  const result: Record<string, unknown> = rest;
  if ("cover" in record) result.cover = artworkCover(cover);
  const validBackdrop = validArtworkUrl(backdrop, "background");
  if (validBackdrop !== undefined) result.backdrop = validBackdrop;
  const source = validArtworkSource(artwork_source);
  if (source) result.artwork_source = source;
  return result as T;
}
