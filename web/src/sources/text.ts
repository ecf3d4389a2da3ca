// Small text helpers shared by the parsers.

/** The first `limit` code points of a text (a surrogate pair is never split). */
export function cutCodePoints(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let count = 0;
  let index = 0;
  while (index < text.length && count < limit) {
    const code = text.charCodeAt(index);
    index += code >= 0xd800 && code <= 0xdbff && index + 1 < text.length ? 2 : 1;
    count += 1;
  }
  return text.slice(0, index);
}

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

export function collapseSpace(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** AniList description for the home feed and the surprise cards: tags and the common entities to text. */
export function cleanDescription(text: unknown, limit = 1200): string {
  if (typeof text !== "string") return "";
  const plain = text
    .replace(/<[^>]*>/g, " ")
    .replace(/&nbsp;|&#160;/g, " ")
    .replace(/&quot;/g, '"')
    .replace(/&#39;|&apos;/g, "'")
    .replace(/&amp;/g, "&");
  return cutCodePoints(collapseSpace(plain), limit);
}

/** Description of an aniwatch match: line breaks become blanks, other tags vanish. */
export function stripTags(text: unknown, limit = 1200): string {
  if (typeof text !== "string") return "";
  const plain = text.replace(/<br\s*\/?>/gi, " ").replace(/<[^>]*>/g, "");
  return cutCodePoints(collapseSpace(plain), limit);
}

/** The message of a failure: an Error's message, a plain rejected text, else the fallback. */
export function messageOf(error: unknown, fallback: string): string {
  if (typeof error === "string" && error) return error;
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}

export function asError(error: unknown, fallback: string): Error {
  return error instanceof Error ? error : new Error(messageOf(error, fallback));
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function positiveInteger(value: unknown): number | undefined {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0 ? value : undefined;
}

/** Tags replaced by blanks, white space collapsed, cut to the limit. */
export function tagsToBlanks(text: unknown, limit: number): string {
  if (typeof text !== "string") return "";
  return cutCodePoints(collapseSpace(text.replace(/<[^>]*>/g, " ")), limit);
}
