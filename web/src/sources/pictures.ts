// Pictures and descriptions of the film and series sites. Every address is
// resolved against the site's origin and kept only when it stays there.
import { titleKey } from "../titles/titleKey";
import { attribute, onOrigin, textOf } from "./html";
import { cutCodePoints } from "./text";

const CANDIDATE_ATTRIBUTES = ["data-src", "data-lazy-src", "data-original", "src"] as const;
const ANCESTORS = 6;

interface SrcsetEntry {
  address: string;
  width: number | null;
}

function srcsetEntries(value: string | null): SrcsetEntry[] {
  if (!value) return [];
  const entries: SrcsetEntry[] = [];
  for (const part of value.split(",")) {
    const [address, descriptor] = part.trim().split(/\s+/);
    if (!address) continue;
    const width = descriptor && /^\d+w$/.test(descriptor) ? Number(descriptor.slice(0, -1)) : null;
    entries.push({ address, width });
  }
  return entries;
}

function firstOnOrigin(candidates: Iterable<string>, origin: string): string {
  for (const candidate of candidates) {
    const url = onOrigin(candidate, origin);
    if (url) return url.href;
  }
  return "";
}

/** Candidates of one picture: the single-address attributes, then srcset entries widest first. */
function imageCandidates(img: Element): string[] {
  const single = CANDIDATE_ATTRIBUTES.map((name) => img.getAttribute(name)).filter((v): v is string => v !== null && v.trim() !== "");
  const entries = [...srcsetEntries(img.getAttribute("data-srcset")), ...srcsetEntries(img.getAttribute("srcset"))];
  const wide = entries.filter((e) => e.width !== null).sort((a, b) => b.width! - a.width!);
  const plain = entries.filter((e) => e.width === null);
  return [...single.map((v) => v.trim()), ...wide.map((e) => e.address), ...plain.map((e) => e.address)];
}

/** The picture of an element (for a title: its pictures whose alt text names that title). */
export function pictureOf(element: ParentNode, origin: string, title?: string): string {
  let images = [...element.querySelectorAll("img")];
  if (!images.length) {
    for (const source of element.querySelectorAll("source")) {
      const first = (value: string | null) => srcsetEntries(value)[0]?.address;
      const address = firstOnOrigin(
        [first(source.getAttribute("data-srcset")), first(source.getAttribute("srcset"))].filter((v): v is string => !!v),
        origin,
      );
      if (address) return address;
    }
    return "";
  }
  if (title !== undefined) {
    const key = titleKey(title);
    const named = images.filter((img) => {
      const alt = titleKey(img.getAttribute("alt") ?? "");
      return alt !== "" && (alt.includes(key) || key.includes(alt));
    });
    if (!named.length && images.length !== 1) return "";
    if (named.length) images = named;
  }
  for (const img of images) {
    const address = firstOnOrigin(imageCandidates(img), origin);
    if (address) return address;
  }
  return "";
}

/** The picture of a link, else of its closest ancestors (up to six). */
export function pictureNear(link: Element, origin: string, title: string): string {
  let element: Element | null = link;
  for (let step = 0; element && step <= ANCESTORS; step += 1, element = element.parentElement) {
    const picture = pictureOf(element, origin, title);
    if (picture) return picture;
  }
  return "";
}

function meta(page: Document, selector: string): string {
  return attribute(page.querySelector(selector), "content");
}

export function pageCover(page: Document, origin: string): string {
  const box = page.querySelector(".seriesCoverBox,.film-poster,.anisc-poster");
  return pictureOf(box ?? page, origin) || (onOrigin(meta(page, 'meta[property="og:image"]') || null, origin)?.href ?? "");
}

export function pageDescription(page: Document): string {
  const text =
    textOf(page.querySelector(".seri_des")) ||
    meta(page, 'meta[property="og:description"]') ||
    meta(page, 'meta[name="description"]');
  return cutCodePoints(text.trim(), 1200);
}
