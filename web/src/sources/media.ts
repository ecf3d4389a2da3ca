// The local series and film source (loaded on demand): catalog pages, search
// and details from the serienstream and filmo sites.
import { cacheGet, cachePut } from "../cache/kvCache";
import type { AnimeRecord, EpisodeRecord, SeasonRecord } from "../titles/records";
import { runLimited, titleKey } from "../titles/titleKey";
import { attribute, escapeRegExp, onOrigin, parsePage, textOf } from "./html";
import { createPageLoader, freshField, isChallengePage, PAGE_FRESH_MS, PAGE_STALE_MS } from "./pageLoader";
import { pageCover, pageDescription, pictureNear } from "./pictures";
import { FILMO_ORIGIN, SERIENSTREAM_ORIGIN } from "./sites";
import { codePointLength, isRecord } from "./text";

export type MediaType = "film" | "series";

const NOT_READABLE = "Provider-Seite ist keine lesbare HTML-Antwort.";
const UNKNOWN_TYPE = "Unbekannter Medientyp.";
const BAD_PAGE = "Seite muss zwischen 1 und 100 liegen.";
const BAD_QUERY = "Suchtext muss höchstens 200 Zeichen lang sein.";
const NO_SOURCE = "Keine passende Quelle vorhanden.";
const TITLE_NOT_CONFIRMED = "Quellseite bestätigt den exakten Titel nicht.";

const PAGE_LIMIT = 8_000_000;
const PAGE_SIZE = 20;
const SEASON_WORKERS = 4;
const MAX_SEASONS = 20;
const SKIPPED_FILM_CLASSES = ["ft-modal-footer", "fbl-btn", "primary-focus-button"];
const SKIPPED_FILM_TITLES = new Set(["jetzt ansehen", "auf filmo ansehen", "kostenlos streamen"]);
// Only slugs the native page policy admits, so every listed title can be opened.
const FILM_PATH = /^\/movies\/([a-z0-9]+(?:-[a-z0-9]+)*)\/?$/;
const SERIES_PATH = /^\/serie\/([a-z0-9]+(?:-[a-z0-9]+)*)\/?$/;

export const loadMediaPage = createPageLoader({
  prefix: "media-page:v1:",
  accepts: (text) => text.length <= PAGE_LIMIT && /<html\b/i.test(text) && !isChallengePage(text),
  refusal: NOT_READABLE,
});

function slugOf(link: Element, origin: string, pattern: RegExp): string | null {
  const path = onOrigin(link.getAttribute("href"), origin)?.pathname;
  return path ? (pattern.exec(path)?.[1] ?? null) : null;
}

function firstImageAlt(link: Element): string {
  return attribute(link.querySelector("img"), "alt");
}

/** Records keyed by slug in order of first appearance; a later link only fills a missing cover. */
function collect(records: Map<string, AnimeRecord>, record: AnimeRecord, slug: string) {
  const known = records.get(slug);
  if (!known) records.set(slug, record);
  else if (!known.cover && record.cover) known.cover = record.cover;
}

export function parseFilmList(root: ParentNode): AnimeRecord[] {
  const records = new Map<string, AnimeRecord>();
  for (const link of root.querySelectorAll("a[href]")) {
    if (SKIPPED_FILM_CLASSES.some((name) => link.classList.contains(name))) continue;
    const slug = slugOf(link, FILMO_ORIGIN, FILM_PATH);
    if (!slug) continue;
    const title =
      textOf(link.querySelector(".swiper-card-title,.popular-spotlight-card__title,.home-hero-title")) ||
      attribute(link, "title") ||
      firstImageAlt(link) ||
      textOf(link);
    if (!title || SKIPPED_FILM_TITLES.has(titleKey(title))) continue;
    const cover = pictureNear(link, FILMO_ORIGIN, title);
    collect(records, { id: `filmo:${slug}`, title, cover, description: "", refs: { filmo: slug }, media_type: "film" }, slug);
  }
  return [...records.values()];
}

export function parseSeriesList(root: ParentNode): AnimeRecord[] {
  const records = new Map<string, AnimeRecord>();
  for (const link of root.querySelectorAll("a[href]")) {
    const slug = slugOf(link, SERIENSTREAM_ORIGIN, SERIES_PATH);
    if (!slug) continue;
    const title =
      attribute(link.querySelector(".show-title,.home-hero-title,h2,h3[title],h4[title],h5[title],h6[title]"), "title") ||
      textOf(link.querySelector(".show-title,.home-hero-title,h2,h3,h4,h5,h6")) ||
      attribute(link, "title") ||
      firstImageAlt(link);
    if (!title) continue;
    const cover = pictureNear(link, SERIENSTREAM_ORIGIN, title);
    collect(
      records,
      { id: `serienstream:${slug}`, title, cover, description: "", refs: { serienstream: slug }, media_type: "series" },
      slug,
    );
  }
  return [...records.values()];
}

/** The series results of a search page: the "Serien" group with the fewest links, else the whole page. */
export function parseSeriesSearch(page: Document): AnimeRecord[] {
  let best: Element | null = null;
  let bestLinks = Infinity;
  for (const group of page.querySelectorAll(".results-group")) {
    if (![...group.querySelectorAll("h2")].some((h) => titleKey(h.textContent ?? "") === "serien")) continue;
    const links = group.querySelectorAll("a[href]").length;
    if (links < bestLinks) {
      best = group;
      bestLinks = links;
    }
  }
  return parseSeriesList(best ?? page);
}

function validatedQuery(query: unknown): string {
  if (typeof query !== "string") throw new Error(BAD_QUERY);
  const trimmed = query.trim();
  if (codePointLength(trimmed) > 200) throw new Error(BAD_QUERY);
  return trimmed;
}

/** One page (20 records) of the film or series catalog, or of search results. */
export async function localMediaCatalog(type: MediaType, query: string = "", page: number = 1): Promise<AnimeRecord[]> {
  if (type !== "film" && type !== "series") throw new Error(UNKNOWN_TYPE);
  if (!Number.isInteger(page) || page < 1 || page > 100) throw new Error(BAD_PAGE);
  const q = validatedQuery(query);
  const key = `media-search:v2:${type}:${titleKey(q)}:${page}`;
  const cached = await cacheGet(key);
  const fresh = freshField(cached, "items", PAGE_FRESH_MS);
  if (Array.isArray(fresh)) return structuredClone(fresh) as AnimeRecord[];
  try {
    const address =
      type === "film"
        ? q ? `${FILMO_ORIGIN}/search?q=${encodeURIComponent(q)}` : `${FILMO_ORIGIN}/`
        : q ? `${SERIENSTREAM_ORIGIN}/suche?term=${encodeURIComponent(q)}` : `${SERIENSTREAM_ORIGIN}/`;
    const document = parsePage(await loadMediaPage(address));
    let records = type === "film" ? parseFilmList(document) : q ? parseSeriesSearch(document) : parseSeriesList(document);
    if (q) {
      const qKey = titleKey(q);
      records = records.filter((r) => {
        const key = titleKey(r.title);
        return key.includes(qKey) || qKey.includes(key);
      });
    }
    const items = records.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);
    await cachePut(key, { items, at: Date.now() });
    return items;
  } catch (error) {
    const stale = freshField(cached, "items", PAGE_STALE_MS);
    if (Array.isArray(stale)) return structuredClone(stale) as AnimeRecord[];
    throw error;
  }
}

/** The element right after the `dt` whose key is the given one. */
function definition(page: Document, key: string): Element | null {
  const term = [...page.querySelectorAll("dt")].find((dt) => titleKey(dt.textContent ?? "") === key);
  return term?.nextElementSibling ?? null;
}

function filmYear(page: Document): string | undefined {
  const element = definition(page, "erscheinungsdatum");
  const text = element ? textOf(element) : /Erscheinungsdatum:?\s*(\S+)/.exec(page.body?.textContent ?? "")?.[1];
  return text ? /\b((?:19|20)\d{2})\b/.exec(text)?.[1] : undefined;
}

function filmGenres(page: Document): string[] {
  const element = definition(page, "genres");
  if (!element) return [];
  const genres = new Set(
    (element.textContent ?? "")
      .split(/[,•|]/)
      .map((genre) => genre.trim())
      .filter(Boolean),
  );
  return [...genres].slice(0, 20);
}

function seasonEpisodes(page: Document, reference: string, season: number): EpisodeRecord[] {
  const episodes: EpisodeRecord[] = [];
  const seen = new Set<number>();
  for (const row of page.querySelectorAll("section.episode-section tr.episode-row,tr.episode-row")) {
    const label = textOf(row.querySelector("th"));
    const number = /^\d+$/.test(label) ? Number(label) : 0;
    if (number < 1 || number > 99_999 || seen.has(number)) continue;
    seen.add(number);
    const cell = row.querySelector(".episode-title-cell");
    episodes.push({
      number,
      title: textOf(cell?.querySelector("strong")) || textOf(cell) || `Folge ${number}`,
      languages: [],
      url: `${SERIENSTREAM_ORIGIN}/serie/${encodeURIComponent(reference)}/staffel-${season}/episode-${number}`,
    });
  }
  return episodes;
}

function seriesSeasonNumbers(page: Document, reference: string): number[] {
  const path = new RegExp(`^/serie/${escapeRegExp(encodeURIComponent(reference))}/staffel-(\\d+)/?$`);
  const numbers = new Set<number>();
  for (const link of page.querySelectorAll("a[href]")) {
    const match = path.exec(onOrigin(link.getAttribute("href"), SERIENSTREAM_ORIGIN)?.pathname ?? "");
    const number = match ? Number(match[1]) : 0;
    if (number >= 1 && number <= 1000) numbers.add(number);
  }
  const sorted = [...numbers].sort((a, b) => a - b).slice(0, MAX_SEASONS);
  return sorted.length ? sorted : [1];
}

/** A film or series with its seasons and episodes. */
export async function localMediaDetails(title: AnimeRecord): Promise<AnimeRecord> {
  const film = title.media_type === "film" || typeof title.refs?.filmo === "string";
  const type: MediaType = film ? "film" : "series";
  const reference = title.refs?.[film ? "filmo" : "serienstream"];
  if (typeof reference !== "string" || !reference) throw new Error(NO_SOURCE);
  const key = `media-details:v2:${type}:${reference}`;
  const cached = await cacheGet(key);
  const fresh = freshField(cached, "value", PAGE_FRESH_MS);
  if (isRecord(fresh)) return structuredClone(fresh) as unknown as AnimeRecord;
  try {
    const address = film
      ? `${FILMO_ORIGIN}/movies/${encodeURIComponent(reference)}`
      : `${SERIENSTREAM_ORIGIN}/serie/${encodeURIComponent(reference)}`;
    const page = parsePage(await loadMediaPage(address));
    const heading = textOf(page.querySelector("h1"));
    if (!heading || titleKey(heading) !== titleKey(title.title ?? "")) throw new Error(TITLE_NOT_CONFIRMED);
    const origin = film ? FILMO_ORIGIN : SERIENSTREAM_ORIGIN;
    const common = {
      ...title,
      title: heading,
      cover: pageCover(page, origin) || title.cover || "",
      description: pageDescription(page),
    };
    let value: AnimeRecord;
    if (film) {
      value = { ...common, seasons: [{ number: 0, episodes: [{ number: 1, title: heading, languages: [], url: address }] }] };
      delete value.year;
      delete value.genres;
      const year = filmYear(page);
      const genres = filmGenres(page);
      if (year) value.year = year;
      if (genres.length) value.genres = genres;
    } else {
      const numbers = seriesSeasonNumbers(page, reference);
      const seasons = await runLimited(numbers, SEASON_WORKERS, async (season): Promise<SeasonRecord> => {
        const seasonPage = season === 1 ? page : parsePage(await loadMediaPage(`${address}/staffel-${season}`));
        return { number: season, episodes: seasonEpisodes(seasonPage, reference, season) };
      });
      value = { ...common, seasons: seasons.filter((s) => s.episodes.length) };
    }
    await cachePut(key, { value, at: Date.now() });
    return value;
  } catch (error) {
    const stale = freshField(cached, "value", PAGE_STALE_MS);
    if (isRecord(stale)) return structuredClone(stale) as unknown as AnimeRecord;
    throw error;
  }
}
