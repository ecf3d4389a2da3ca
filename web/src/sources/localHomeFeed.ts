// The anime home feed built locally: AniList's popular titles per genre,
// matched to titles the aniworld site (German) or the aniwatch site (English)
// can play. It never fails after its argument checks: `errors` says what was missing.
import { cacheGet, cachePut } from "../cache/kvCache";
import type { HomeFeed } from "../server/serverClient";
import type { AnimeRecord, AudioLanguage } from "../titles/records";
import { runLimited, titleKey } from "../titles/titleKey";
import {
  confirmAniworldTitle,
  coverOf,
  hasAnimeFormat,
  mediaId,
  mediaKeys,
  pageMedia,
  reportsErrors,
  requestAniList,
  seasonYearOf,
  type AniListMedia,
} from "./anilistMedia";
import { DEFAULT_HOME_CATEGORIES, HOME_CATEGORIES, type HomeCategory } from "./homeCategories";
import { freshField } from "./pageLoader";
import { isEngineError } from "./serviceRequest";
import { cleanDescription, isRecord, messageOf } from "./text";

const BAD_PAGE = "Seite muss zwischen 1 und 100 liegen.";
const UNKNOWN_CATEGORY = "Unbekannte AniList-Kategorie.";
const ANILIST_DOWN = "AniList ist gerade nicht erreichbar.";
const ANIWORLD_DOWN = "AniWorld ist gerade nicht erreichbar.";
const FRESH_MS = 14_400_000;
const STALE_MS = 604_800_000;
const PER_PAGE = 12;
const MATCH_LIMIT = 24;
const TOP_UP_LIMIT = 8;
const WORKERS = 4;

/** The AniList query of one feed page: one aliased `Page` per category. */
export function homeFeedQuery(categories: readonly HomeCategory[]): string {
  const parts = categories.map(
    (c) =>
      `${c.id.replace(/-/g, "_")}:Page(page:$page,perPage:$perPage){media(type:ANIME,genre:"${c.label}",isAdult:false,format_in:[TV,TV_SHORT,ONA,OVA],sort:POPULARITY_DESC){id idMal format seasonYear genres synonyms title{english romaji native} description(asHtml:false) coverImage{extraLarge large} bannerImage}}`,
  );
  return `query($page:Int!,$perPage:Int!){${parts.join("\n")}}`;
}

function chooseCategories(genre: string | undefined | null): HomeCategory[] {
  if (genre === undefined || genre === null || genre === "") return HOME_CATEGORIES.slice(0, DEFAULT_HOME_CATEGORIES);
  const key = titleKey(String(genre));
  const found = HOME_CATEGORIES.find((c) => titleKey(c.id) === key || titleKey(c.label) === key);
  if (!found) throw new Error(UNKNOWN_CATEGORY);
  return [found];
}

function allCategories(): HomeCategory[] {
  return HOME_CATEGORIES.map((c) => ({ ...c }));
}

function emptyFeed(categories: HomeCategory[], errors: string[]): HomeFeed {
  return { sections: categories.map((c) => ({ id: c.id, title: c.label, items: [] })), categories: allCategories(), errors };
}

function isFeed(value: unknown): value is HomeFeed {
  return isRecord(value) && Array.isArray(value.sections) && Array.isArray(value.errors);
}

async function aniListData(key: string, categories: HomeCategory[], page: number): Promise<Record<string, unknown>> {
  const cached = freshField(await cacheGet(key), "data", FRESH_MS);
  if (isRecord(cached)) return cached;
  const incomplete = "AniList-Antwort ist unvollständig.";
  const answer = await requestAniList(
    { query: homeFeedQuery(categories), variables: { page, perPage: PER_PAGE } },
    { status: (s) => `AniList antwortet mit ${s}.`, tooLarge: "AniList-Antwort überschreitet 1 MB.", incomplete },
  );
  if (reportsErrors(answer) || !isRecord(answer.data)) {
    throw new Error(incomplete);
  }
  await cachePut(key, { data: answer.data, at: Date.now() });
  return answer.data;
}

/** Entries of one category's page that can stand in the feed, distinct by AniList id. */
function categoryEntries(data: Record<string, unknown>, category: HomeCategory): AniListMedia[] {
  const seen = new Set<number>();
  const entries: AniListMedia[] = [];
  for (const entry of pageMedia(data[category.id.replace(/-/g, "_")]) ?? []) {
    const id = mediaId(entry);
    if (id === null || seen.has(id) || !hasAnimeFormat(entry) || seasonYearOf(entry) === null) continue;
    seen.add(id);
    entries.push(entry);
  }
  return entries;
}

const wantedFirst = (items: AnimeRecord[], audio: AudioLanguage) => [
  ...items.filter((i) => i.audio_available?.includes(audio)),
  ...items.filter((i) => !i.audio_available?.includes(audio)),
];

async function buildFeed(
  data: Record<string, unknown>,
  categories: HomeCategory[],
  audio: string,
  errors: string[],
): Promise<HomeFeed> {
  const anime = await import("./anime");
  const rows = await anime.requireAniworldCatalog();
  const index = anime.indexByAlias(rows);
  const lists = categories.map((category) => categoryEntries(data, category));

  // Each AniList id is checked once, counted across the categories in their order.
  const toCheck: { entry: AniListMedia; row: (typeof rows)[number] }[] = [];
  const planned = new Set<number>();
  for (const list of lists) {
    for (const entry of list) {
      const id = mediaId(entry)!;
      if (planned.has(id) || toCheck.length >= MATCH_LIMIT) continue;
      const hits = anime.titlesHit(index, mediaKeys(entry));
      if (hits.size !== 1) continue;
      const [hitRow] = hits.values();
      planned.add(id);
      toCheck.push({ entry, row: hitRow });
    }
  }
  const checked = await runLimited(toCheck, WORKERS, async ({ entry, row }): Promise<AnimeRecord | null> => {
    try {
      const summary = await anime.aniworldSummary(row.anime);
      const record = confirmAniworldTitle(entry, row.anime, summary);
      if (!record) return null;
      const description = cleanDescription(summary.description) || cleanDescription(entry.description);
      return { ...record, cover: coverOf(entry, summary.cover), description };
    } catch {
      return null;
    }
  });
  const accepted = new Map<number, AnimeRecord>();
  toCheck.forEach(({ entry }, i) => {
    const record = checked[i];
    if (record) accepted.set(mediaId(entry)!, record);
  });

  const wanted: AudioLanguage = audio === "en" ? "en" : "de";
  const sections: AnimeRecord[][] = lists.map((list) =>
    wantedFirst(
      list.flatMap((entry) => {
        const record = accepted.get(mediaId(entry)!);
        return record ? [structuredClone(record)] : [];
      }),
      wanted,
    ),
  );

  if (audio === "en") {
    const candidates: AniListMedia[] = [];
    const considered = new Set<number>();
    for (const list of lists) {
      for (const entry of list) {
        const id = mediaId(entry)!;
        if (considered.has(id)) continue;
        considered.add(id);
        const english = sections.some((items) => items.some((i) => i.anilist_id === id && i.audio_available?.includes("en")));
        if (!english) candidates.push(entry);
      }
    }
    const topUps = candidates.slice(0, TOP_UP_LIMIT);
    const found = await runLimited(topUps, WORKERS, async (entry) => {
      try {
        return (await anime.matchAniwatchTitle(entry)) ?? null;
      } catch {
        return null;
      }
    });
    for (const record of found) {
      if (!record) continue;
      sections.forEach((items, s) => {
        const same = items.filter((i) => i.anilist_id === record.anilist_id);
        for (const item of same) {
          item.refs = { ...item.refs, aniwatch: record.refs.aniwatch };
          item.audio_available = [...(item.audio_available ?? []).filter((a) => a !== "en"), "en"];
        }
        if (!same.length && lists[s].some((entry) => mediaId(entry) === record.anilist_id)) items.push(structuredClone(record));
      });
    }
    sections.forEach((items, s) => {
      sections[s] = wantedFirst(items, "en");
    });
  }

  return {
    sections: categories.map((c, i) => ({ id: c.id, title: c.label, items: sections[i] })),
    categories: allCategories(),
    errors,
  };
}

export async function localHomeFeed(audio: string = "auto", genre?: string | null, page: number = 1): Promise<HomeFeed> {
  if (!Number.isInteger(page) || page < 1 || page > 100) throw new Error(BAD_PAGE);
  const categories = chooseCategories(genre);
  const key = `home-feed:local:${audio === "en" ? "v3" : "v2"}:${audio}:${categories.map((c) => c.id).join(",")}:${page}`;
  const resultKey = `${key}:result`;
  const cachedResult = await cacheGet(resultKey);
  const freshFeed = freshField(cachedResult, "value", FRESH_MS);
  if (isFeed(freshFeed)) return structuredClone(freshFeed);

  const errors: string[] = [];
  let data: Record<string, unknown>;
  try {
    data = await aniListData(key, categories, page);
  } catch (error) {
    // Only the engine's own failures get the general text; our messages are German already.
    errors.push(isEngineError(error) ? ANILIST_DOWN : messageOf(error, ANILIST_DOWN));
    const stale = freshField(await cacheGet(key), "data", STALE_MS);
    if (!isRecord(stale)) return emptyFeed(categories, errors);
    data = stale;
  }

  try {
    const feed = await buildFeed(data, categories, audio, errors);
    await cachePut(resultKey, { value: feed, at: Date.now() });
    return feed;
  } catch (error) {
    const message = isEngineError(error) ? ANIWORLD_DOWN : messageOf(error, ANIWORLD_DOWN);
    const staleFeed = freshField(cachedResult, "value", STALE_MS);
    if (isFeed(staleFeed)) {
      const copy = structuredClone(staleFeed);
      return { ...copy, errors: [...copy.errors, ...errors, message] };
    }
    return emptyFeed(categories, [...errors, message]);
  }
}
