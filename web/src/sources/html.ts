// Reading scraped pages. Pages are parsed inert (DOMParser runs no script and
// loads no picture); nothing of them is ever put into the live document.

export function parsePage(text: string): Document {
  return new DOMParser().parseFromString(text, "text/html");
}

/** A page address resolved on a site: its path and its absolute form. */
export interface SiteAddress {
  pathname: string;
  href: string;
}

// A root-relative path of plain characters without dot segments, query or
// fragment: the URL parser would hand it back unchanged, so it needs no parse
// (index pages hold thousands of such links).
const PLAIN_PATH = /^\/(?!\/)[A-Za-z0-9\-._~/]*$/;
const DOT_SEGMENT = /(?:^|\/)\.\.?(?:\/|$)/;

function plainPath(value: string): boolean {
  return PLAIN_PATH.test(value) && !DOT_SEGMENT.test(value);
}

/** An address from a page, resolved against the site's origin; null when it leaves that origin or does not parse. */
export function onOrigin(value: string | null | undefined, origin: string): SiteAddress | null {
  if (value == null) return null;
  if (plainPath(value)) return { pathname: value, href: origin + value };
  try {
    const url = new URL(value, origin + "/");
    return url.origin === origin ? url : null;
  } catch {
    return null;
  }
}

/** A picture address as a record keeps it: absolute http(s), else empty. */
export function pictureAddress(value: string | null | undefined, origin: string): string {
  const text = value?.trim();
  if (!text) return "";
  if (plainPath(text)) return origin + text;
  try {
    const url = new URL(text, origin + "/");
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : "";
  } catch {
    return "";
  }
}

export function textOf(element: Element | null | undefined): string {
  return element?.textContent?.trim() ?? "";
}

export function attribute(element: Element | null | undefined, name: string): string {
  return element?.getAttribute(name)?.trim() ?? "";
}

/** `data-src`, else `src`, of an image (absolute, or empty). */
export function imageSource(img: Element | null | undefined, origin: string): string {
  if (!img) return "";
  return pictureAddress(attribute(img, "data-src") || attribute(img, "src"), origin);
}

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
