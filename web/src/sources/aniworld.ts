// The aniworld site: its title index, genre pages and title summaries.
import type { AnimeRecord, AudioLanguage, EpisodeLanguage } from "../titles/records";
import { titleKey } from "../titles/titleKey";
import { attribute, imageSource, onOrigin, parsePage, textOf } from "./html";
import { flagLanguage, loadProviderPage, providerTitle, titlePageFacts } from "./providerPages";
import { ANIWORLD_ORIGIN } from "./sites";

export const CATALOG_UNREADABLE = "AniWorld-Katalog gerade nicht auswertbar.";
const REFERENCE_MISSING = "AniWorld-Referenz fehlt.";
const FIRST_EPISODE_UNCLEAR = "Erste Folge ist nicht eindeutig lesbar.";
const GENRE_UNREADABLE = "AniWorld-Genreverzeichnis gerade nicht auswertbar.";

const TITLE_PATH = /^\/anime\/stream\/([a-z0-9-]+)\/?$/;

export interface CatalogRow {
  anime: AnimeRecord;
  /** The title and its alternative titles. */
  aliases: string[];
  /** titleKey of link text, alternative titles and slug. */
  searchBlob: string;
}

export interface AniworldSummary {
  title: string;
  year?: string;
  audio_available: AudioLanguage[];
  description: string;
  cover: string;
}

/** The aniworld slug of a reference: anything up to "/anime/stream/" and a trailing "/" removed. */
export function aniworldSlug(reference: string): string {
  const marker = "/anime/stream/";
  const at = reference.indexOf(marker);
  const rest = at >= 0 ? reference.slice(at + marker.length) : reference;
  return rest.endsWith("/") ? rest.slice(0, -1) : rest;
}

export function titleAddress(slug: string): string {
  return `${ANIWORLD_ORIGIN}/anime/stream/${encodeURIComponent(slug)}`;
}

/** Slug of a title link on the aniworld origin, or null. */
function titleSlug(link: Element): string | null {
  const href = link.getAttribute("href");
  // A plain root-relative title link needs no resolving (the index holds thousands).
  const plain = href === null ? null : TITLE_PATH.exec(href);
  if (plain) return plain[1];
  const path = onOrigin(href, ANIWORLD_ORIGIN)?.pathname;
  return path ? (TITLE_PATH.exec(path)?.[1] ?? null) : null;
}

function linkTitle(link: Element, slug: string): string {
  return textOf(link) || attribute(link, "data-alternative-title") || slug;
}

/**
 * A row of the catalog memo, shared by every caller of `aniworldCatalog` (read
 * only; `requireAniworldCatalog` hands out copies). Its search text is worked
 * out on first use: only the search reads it, and the index has thousands of rows.
 */
class IndexRow implements CatalogRow {
  readonly anime: AnimeRecord;
  readonly aliases: string[];
  readonly #searchSource: string;
  #searchBlob: string | null = null;

  constructor(anime: AnimeRecord, aliases: string[], searchSource: string) {
    this.anime = anime;
    this.aliases = aliases;
    this.#searchSource = searchSource;
  }

  get searchBlob(): string {
    this.#searchBlob ??= titleKey(this.#searchSource);
    return this.#searchBlob;
  }

  toJSON(): CatalogRow {
    return { anime: this.anime, aliases: this.aliases, searchBlob: this.searchBlob };
  }
}

function parseCatalog(text: string): CatalogRow[] {
  const rows = new Map<string, CatalogRow>();
  for (const link of parsePage(text).querySelectorAll("a[data-alternative-title][href]")) {
    const slug = titleSlug(link);
    if (!slug) continue;
    const alternative = link.getAttribute("data-alternative-title") ?? "";
    const linkText = link.textContent ?? "";
    const title = linkText.trim() || alternative.trim() || slug;
    const aliases = [title];
    if (alternative) {
      for (const part of alternative.split(/[,|]/)) {
        const alias = part.trim();
        if (alias) aliases.push(alias);
      }
    }
    const anime = providerTitle("aniworld", slug, title);
    anime.cover = imageSource(link.querySelector("img"), ANIWORLD_ORIGIN);
    // A later link of the same slug replaces the row in the first one's place.
    rows.set(slug, new IndexRow(anime, aliases, `${linkText} ${alternative} ${slug}`));
  }
  return [...rows.values()];
}

/** Catalog rows by the title key of each of their aliases. */
export type AliasIndex = Map<string, Set<CatalogRow>>;

export function indexByAlias(rows: readonly CatalogRow[]): AliasIndex {
  const index: AliasIndex = new Map();
  for (const row of rows) {
    for (const alias of row.aliases) {
      const key = titleKey(alias);
      if (key) index.set(key, (index.get(key) ?? new Set()).add(row));
    }
  }
  return index;
}

/** The distinct titles (by id) whose aliases the keys hit. */
export function titlesHit(index: AliasIndex, keys: Iterable<string>): Map<string, CatalogRow> {
  const hits = new Map<string, CatalogRow>();
  for (const key of keys) for (const row of index.get(key) ?? []) hits.set(row.anime.id, row);
  return hits;
}

let catalogMemo: { text: string; rows: CatalogRow[] } | null = null;

/** Rows of the aniworld title index (possibly none); shared, so callers only read them. */
export async function aniworldCatalog(): Promise<CatalogRow[]> {
  const text = await loadProviderPage(`${ANIWORLD_ORIGIN}/animes`);
  if (catalogMemo && catalogMemo.text === text) return catalogMemo.rows.slice();
  const rows = parseCatalog(text);
  if (rows.length) catalogMemo = { text, rows };
  return rows.slice();
}

export function copyRow(row: CatalogRow): CatalogRow {
  return { anime: { ...row.anime, refs: { ...row.anime.refs } }, aliases: [...row.aliases], searchBlob: row.searchBlob };
}

/** Copies of the catalog rows; fails when the index yields none. */
export async function requireAniworldCatalog(): Promise<CatalogRow[]> {
  const rows = await aniworldCatalog();
  if (!rows.length) throw new Error(CATALOG_UNREADABLE);
  return rows.map(copyRow);
}

function rowAudio(row: Element): AudioLanguage[] {
  const audio: AudioLanguage[] = [];
  for (const flag of row.querySelectorAll("img.flag")) {
    const language: EpisodeLanguage | null = flagLanguage(flag);
    const value = language === "de-dub" ? "de" : language === "en-dub" ? "en" : null;
    if (value && !audio.includes(value)) audio.push(value);
  }
  return audio;
}

/** What the title page says of a title and its first episode. */
export async function aniworldSummary(anime: AnimeRecord): Promise<AniworldSummary> {
  const reference = anime?.refs?.aniworld;
  if (typeof reference !== "string" || !reference) throw new Error(REFERENCE_MISSING);
  const slug = aniworldSlug(reference);
  const address = titleAddress(slug);
  const page = parsePage(await loadProviderPage(address));
  const title = textOf(page.querySelector("h1"));
  let row = page.querySelector("tr[data-episode-id]");
  if (!row) {
    const seasonPath = `/anime/stream/${encodeURIComponent(slug)}/staffel-1`;
    const seasonLink = [...page.querySelectorAll("a[href]")].find(
      (link) => onOrigin(link.getAttribute("href"), ANIWORLD_ORIGIN)?.pathname === seasonPath,
    );
    if (seasonLink) {
      const seasonPage = parsePage(await loadProviderPage(`${address}/staffel-1`));
      row = seasonPage.querySelector("tr[data-episode-id]");
    }
  }
  const episodeLink = row?.querySelector('a[itemprop="url"],a[href*="/episode-"]');
  const episodePath = onOrigin(episodeLink?.getAttribute("href"), ANIWORLD_ORIGIN)?.pathname;
  if (!row || !episodePath || !/\/episode-1\/?$/.test(episodePath)) throw new Error(FIRST_EPISODE_UNCLEAR);
  const summary: AniworldSummary = {
    title,
    audio_available: rowAudio(row),
    description: textOf(page.querySelector(".seri_des")) || anime.description || "",
    cover: imageSource(page.querySelector(".seriesCoverBox img"), ANIWORLD_ORIGIN) || anime.cover || "",
  };
  const year = titlePageFacts(page).year;
  if (year) summary.year = year;
  return summary;
}

/** Titles of a genre page (or of the whole index for "all"). */
export async function aniworldGenreTitles(genre: string): Promise<AnimeRecord[]> {
  const all = genre === "all";
  const address = all ? `${ANIWORLD_ORIGIN}/animes` : `${ANIWORLD_ORIGIN}/genre/${encodeURIComponent(genre)}`;
  const page = parsePage(await loadProviderPage(address));
  const records = new Map<string, AnimeRecord>();
  for (const link of page.querySelectorAll("a[href]")) {
    const slug = titleSlug(link);
    if (!slug) continue;
    const title = linkTitle(link, slug);
    if ([...title].length < 2) continue;
    const anime = providerTitle("aniworld", slug, title);
    if (!all) anime.genres = [genre];
    anime.cover = imageSource(link.querySelector("img"), ANIWORLD_ORIGIN);
    records.set(slug, anime);
  }
  if (!records.size) throw new Error(GENRE_UNREADABLE);
  return [...records.values()];
}
