// The user's MyAnimeList id overrides per title and season, kept in local
// storage as one JSON object. Keys are the title id, ":" and the season; a key
// that is the bare title id is honoured for season 1 only.

export const MANUAL_MAL_IDS_KEY = "tovel-manual-mal-ids-v1";

export type ManualMalIds = Record<string, number>;

interface MalTitle {
  id: string;
  mal_id?: number;
  mal_ids?: Record<string, number>;
  seasons?: { number: number }[];
}

const positive = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value > 0;

export function readManualMalIds(storage: Storage | null): ManualMalIds {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(MANUAL_MAL_IDS_KEY) ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    const out: ManualMalIds = {};
    for (const [key, value] of Object.entries(parsed)) if (positive(value)) out[key] = value;
    return out;
  } catch {
    return {};
  }
}

/** False when the engine refuses the write (quota, storage switched off). */
export function writeManualMalIds(storage: Storage | null, map: ManualMalIds): boolean {
  try {
    if (!storage) return false;
    storage.setItem(MANUAL_MAL_IDS_KEY, JSON.stringify(map));
    return true;
  } catch {
    return false;
  }
}

export function overrideFor(map: ManualMalIds, titleId: string, season: number): number {
  const exact = map[`${titleId}:${season}`];
  if (positive(exact)) return exact;
  const bare = season === 1 ? map[titleId] : undefined;
  return positive(bare) ? bare : 0;
}

/** A copy of the title whose `mal_ids` carry the override of every season it has. */
export function withOverrides<T extends MalTitle>(title: T, map: ManualMalIds): T {
  const malIds = { ...(title.mal_ids ?? {}) };
  for (const season of title.seasons ?? []) {
    const override = overrideFor(map, title.id, season.number);
    if (override > 0) malIds[String(season.number)] = override;
  }
  return { ...title, mal_ids: malIds };
}

/** The MAL id field of a season: its `mal_ids` entry, else for season 1 `mal_id`. */
export function malIdField(title: MalTitle | null | undefined, season: number): string {
  const entry = title?.mal_ids?.[String(season)];
  if (positive(entry)) return String(entry);
  if (season === 1 && positive(title?.mal_id)) return String(title!.mal_id);
  return "";
}

function parseMalId(text: string): number {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return 0;
  const value = Number(trimmed);
  return positive(value) ? value : 0;
}

/** The overrides and the shown title after the user typed `text` for a season. */
export function changeMalId<T extends MalTitle>(
  map: ManualMalIds,
  title: T,
  season: number,
  text: string,
): { map: ManualMalIds; title: T } {
  const value = parseMalId(text);
  const nextMap = { ...map };
  const malIds = { ...(title.mal_ids ?? {}) };
  const next: T = { ...title };
  const key = `${title.id}:${season}`;
  if (value > 0) {
    nextMap[key] = value;
    malIds[String(season)] = value;
    if (season === 1) next.mal_id = value;
  } else {
    delete nextMap[key];
    if (season === 1) delete nextMap[title.id];
    delete malIds[String(season)];
    if (season === 1) delete next.mal_id;
  }
  next.mal_ids = malIds;
  return { map: nextMap, title: next };
}
