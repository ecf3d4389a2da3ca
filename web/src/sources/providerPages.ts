// The anime sites' page loader and the reads both of them share.
import type { AnimeRecord, EpisodeLanguage } from "../titles/records";
import { attribute, onOrigin, textOf } from "./html";
import { createPageLoader, isChallengePage } from "./pageLoader";
import { ANIWORLD_ORIGIN, MYANIMELIST_HOST } from "./sites";

export const NOT_HTML = "Quelle liefert keine HTML-Seite.";

/** An aniworld or aniwatch page: not empty, "<html" anywhere, no challenge page. */
export const loadProviderPage = createPageLoader({
  prefix: "page:",
  accepts: (text) => text !== "" && /<html/i.test(text) && !isChallengePage(text),
  refusal: NOT_HTML,
});

export function providerTitle(provider: string, slug: string, title: string, reference: string = slug): AnimeRecord {
  return { id: `${provider}:${slug}`, title, cover: "", description: "", refs: { [provider]: reference } };
}

/** Language of a flag picture, by the picture's file name. */
const FLAG_LANGUAGES: Readonly<Record<string, EpisodeLanguage>> = {
  "german.svg": "de-dub",
  "english.svg": "en-dub",
  "japanese-german.svg": "de-sub",
  "japanese-english.svg": "en-sub",
};

export function flagLanguage(img: Element): EpisodeLanguage | null {
  const source = attribute(img, "src") || attribute(img, "data-src");
  if (!source) return null;
  try {
    const name = new URL(source, ANIWORLD_ORIGIN + "/").pathname.split("/").pop() ?? "";
    return FLAG_LANGUAGES[decodeURIComponent(name)] ?? null;
  } catch {
    return null;
  }
}

export interface TitlePageFacts {
  mal_id?: number;
  genres?: string[];
  year?: string;
}

const YEAR = /\b((?:19|20)\d{2})\b/;

export function firstYear(text: string | null | undefined): string | undefined {
  return text ? YEAR.exec(text)?.[1] : undefined;
}

function malTitleId(href: string | null): number | undefined {
  if (!href) return undefined;
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return undefined;
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return undefined;
  if (url.hostname !== MYANIMELIST_HOST && url.hostname !== `www.${MYANIMELIST_HOST}`) return undefined;
  const match = /^\/anime\/(\d+)(?:\/|$)/.exec(url.pathname);
  const id = match ? Number(match[1]) : NaN;
  return Number.isSafeInteger(id) && id > 0 ? id : undefined;
}

/** MyAnimeList id, genre slugs and first-airing year that a title page states. */
export function titlePageFacts(page: ParentNode, origin: string = ANIWORLD_ORIGIN): TitlePageFacts {
  const facts: TitlePageFacts = {};
  for (const link of page.querySelectorAll("a[href]")) {
    const id = malTitleId(link.getAttribute("href"));
    if (id !== undefined) {
      facts.mal_id = id;
      break;
    }
  }
  const genres = new Set<string>();
  for (const link of page.querySelectorAll('a[itemprop="genre"][href]')) {
    const path = onOrigin(link.getAttribute("href"), origin)?.pathname;
    const match = path ? /^\/genre\/([a-z0-9-]+)\/?$/.exec(path) : null;
    if (match) genres.add(match[1]);
  }
  if (genres.size) facts.genres = [...genres];
  for (const element of page.querySelectorAll('[itemprop="startDate"],[itemprop="datePublished"]')) {
    const year = firstYear(element.getAttribute("content")) ?? firstYear(element.getAttribute("datetime")) ?? firstYear(textOf(element));
    if (year) {
      facts.year = year;
      break;
    }
  }
  return facts;
}
