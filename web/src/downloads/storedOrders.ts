// The stored form of the download orders: what survives a restart, and the
// rules that keep outside text (title references above all) harmless.
import { PROVIDER_SITE_HOSTS } from "../config/outsideHosts";
import { cutChars, isRecord } from "./downloadProfile";

export const ORDERS_KEY_PREFIX = "tovel-download-orders-v1:";
export const STORED_TEXT_LIMIT = 512_000;
export const STORED_ORDER_LIMIT = 1000;

export interface StoredOrder {
  anime: { id: string; title: string; cover: ""; description: ""; refs: Record<string, string>; media_type?: string };
  season: number;
  episode: number;
  episodeTitle?: string;
  audio: "de" | "en";
}

const REF_KEY = /^(?:aniworld|aniwatch|aniwatch_s[1-9][0-9]{0,2}|filmo|serienstream|burningseries)$/;
const SLUG = "[A-Za-z0-9_-]{1,160}";
const BARE_SLUG = new RegExp(`^${SLUG}$`);
const FORBIDDEN_WORDS = /ticket|token|secret|web-media|web-player|web-playback/i;
const MEDIA_TYPES: readonly string[] = ["anime", "series", "film"];

const escapeHost = (host: string) => host.replace(/[.]/g, "\\.");

function siteAddress(hosts: readonly string[], path: string): RegExp {
  return new RegExp(`^https?://(?:${hosts.map(escapeHost).join("|")})${path}${SLUG}/?$`);
}

const PROVIDER_ADDRESSES: Readonly<Record<string, RegExp>> = {
  aniwatch: siteAddress(PROVIDER_SITE_HOSTS.aniwatch, "/"),
  aniworld: siteAddress(PROVIDER_SITE_HOSTS.aniworld, "/anime/stream/"),
  serienstream: siteAddress(PROVIDER_SITE_HOSTS.serienstream, "/serie/"),
  burningseries: siteAddress(PROVIDER_SITE_HOSTS.burningseries, "/serie/"),
  filmo: siteAddress(PROVIDER_SITE_HOSTS.filmo, "/movies/"),
};

/** Whether a title reference may be kept in storage: a bare slug or a page of that provider's own site. */
export function storableRef(key: string, value: unknown): value is string {
  if (!REF_KEY.test(key) || typeof value !== "string" || value.length > 2000) return false;
  if (FORBIDDEN_WORDS.test(value) || /[?#@]/.test(value)) return false;
  if (BARE_SLUG.test(value)) return true;
  const provider = key.startsWith("aniwatch") ? "aniwatch" : key;
  return PROVIDER_ADDRESSES[provider]?.test(value) ?? false;
}

export function storableRefs(refs: unknown): Record<string, string> {
  const kept: Record<string, string> = {};
  if (!isRecord(refs)) return kept;
  for (const [key, value] of Object.entries(refs).slice(0, 20)) if (storableRef(key, value)) kept[key] = value;
  return kept;
}

const inRange = (value: unknown, low: number, high: number): value is number =>
  Number.isInteger(value) && (value as number) >= low && (value as number) <= high;

/** The stored form of an order, members in their fixed order; null for an order that may not be kept. */
export function sanitizeDownloadOrder(order: unknown): StoredOrder | null {
  if (!isRecord(order) || !isRecord(order.anime)) return null;
  const { anime, season, episode, audio } = order;
  const { id, title, media_type } = anime;
  if (typeof id !== "string" || id === "" || id.length > 200) return null;
  if (typeof title !== "string" || title === "" || title.length > 500) return null;
  if (!inRange(season, 0, 999) || !inRange(episode, 1, 99999)) return null;
  if (audio !== "de" && audio !== "en") return null;
  if (season === 0 && episode !== 1) return null;
  if (media_type !== undefined && (typeof media_type !== "string" || !MEDIA_TYPES.includes(media_type))) return null;
  const storedAnime: StoredOrder["anime"] = { id, title, cover: "", description: "", refs: storableRefs(anime.refs) };
  if (media_type !== undefined) storedAnime.media_type = media_type;
  return {
    anime: storedAnime,
    season,
    episode,
    ...(typeof order.episodeTitle === "string" ? { episodeTitle: cutChars(order.episodeTitle, 300) } : {}),
    audio,
  };
}
