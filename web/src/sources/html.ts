// Reading scraped pages. Pages are parsed inert (DOMParser runs no script and
// loads no picture); nothing of them is ever put into the live document.

export function parsePage(text: string): Document {
  return new DOMParser().parseFromString(text, "text/html");
}

/** An address from a page, resolved against the site's origin; null when it leaves that origin or does not parse. */
export function onOrigin(value: string | null | undefined, origin: string): URL | null {
  if (value == null) return null;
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
