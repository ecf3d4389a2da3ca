// Dub subscriptions and the notification inbox: the accepted forms of the
// server's answers and the five requests.
import type { AnimeRecord } from "../titles/records";
import { accountApiRequest } from "./accountApi";

export type NotificationAnime = AnimeRecord;

export interface NotificationItem {
  id: string;
  anime: NotificationAnime;
  season: number;
  episode: number;
  audio: "de" | "en";
  available_at: number;
  read: boolean;
}

export interface InboxPage {
  items: NotificationItem[];
  next_cursor: string;
}

export interface NotificationSubscription {
  id: string;
  audio: "de" | "en";
  anime: { id: string; refs: Record<string, unknown>; [field: string]: unknown };
  created_at: number;
  last_checked_at: number | null;
  initialized: boolean;
  error: string | null;
}

export const notificationTexts = {
  badPage: "Ungültige Antwort.",
  badSubscriptions: "Ungültige Abo-Antwort.",
} as const;

const DECIMAL_ID = /^\d{1,19}$/;
const HEX_ID = /^[0-9a-f]{32}$/;
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** Ids are decimal numbers beyond 2^53: compared as BigInt, never as Number or text. */
export function compareIdsDescending(a: string, b: string): number {
  const x = BigInt(a);
  const y = BigInt(b);
  return x === y ? 0 : x > y ? -1 : 1;
}

export function parseNotificationItem(value: unknown): NotificationItem | null {
  if (!isObject(value)) return null;
  if (typeof value.id !== "string" || !DECIMAL_ID.test(value.id)) return null;
  const anime = value.anime;
  if (!isObject(anime) || typeof anime.id !== "string" || typeof anime.title !== "string") return null;
  if (!Number.isInteger(value.season) || !Number.isInteger(value.episode)) return null;
  if (value.audio !== "de" && value.audio !== "en") return null;
  if (!finite(value.available_at)) return null;
  return {
    id: value.id,
    anime: {
      ...(anime as Partial<AnimeRecord>),
      id: anime.id,
      title: anime.title,
      cover: typeof anime.cover === "string" ? anime.cover : "",
      description: typeof anime.description === "string" ? anime.description : "",
      refs: (isObject(anime.refs) ? anime.refs : {}) as AnimeRecord["refs"],
    },
    season: value.season as number,
    episode: value.episode as number,
    audio: value.audio,
    available_at: value.available_at,
    read: value.read === true,
  };
}

export function parseInboxPage(value: unknown): InboxPage {
  if (!isObject(value) || !Array.isArray(value.items) || typeof value.next_cursor !== "string" || !DECIMAL_ID.test(value.next_cursor)) {
    throw new Error(notificationTexts.badPage);
  }
  const items: NotificationItem[] = [];
  for (const entry of value.items) {
    const item = parseNotificationItem(entry);
    if (item) items.push(item);
  }
  return { items, next_cursor: value.next_cursor };
}

export function parseSubscription(value: unknown): NotificationSubscription | null {
  if (!isObject(value)) return null;
  if (typeof value.id !== "string" || !HEX_ID.test(value.id)) return null;
  if (value.audio !== "de" && value.audio !== "en") return null;
  const anime = value.anime;
  if (!isObject(anime) || typeof anime.id !== "string") return null;
  return {
    id: value.id,
    audio: value.audio,
    anime: { ...anime, id: anime.id, refs: isObject(anime.refs) ? anime.refs : {} },
    created_at: finite(value.created_at) ? value.created_at : 0,
    last_checked_at: finite(value.last_checked_at) ? value.last_checked_at : null,
    initialized: value.initialized === true,
    error: typeof value.error === "string" && value.error !== "" ? Array.from(value.error).slice(0, 300).join("") : null,
  };
}

export function parseSubscriptions(value: unknown): NotificationSubscription[] {
  if (!isObject(value) || !Array.isArray(value.items)) throw new Error(notificationTexts.badSubscriptions);
  return value.items.map(parseSubscription).filter((s): s is NotificationSubscription => s !== null);
}

/** Two records name the same title by their AniWorld reference, or by id when either lacks one. */
export function sameTitle(a: { id?: unknown; refs?: unknown }, b: { id?: unknown; refs?: unknown }): boolean {
  const ra = isObject(a.refs) && typeof a.refs.aniworld === "string" && a.refs.aniworld !== "" ? a.refs.aniworld : null;
  const rb = isObject(b.refs) && typeof b.refs.aniworld === "string" && b.refs.aniworld !== "" ? b.refs.aniworld : null;
  if (ra !== null && rb !== null) return ra === rb;
  return a.id === b.id;
}

export const loadSubscriptions = (signal?: AbortSignal) => accountApiRequest<{ items?: unknown[] }>("/api/notifications/subscriptions", { signal });
export const subscribe = (title: unknown, audio: "de" | "en") => accountApiRequest("/api/notifications/subscribe", { method: "POST", body: { anime: title, audio } });
export const unsubscribe = (id: string) => accountApiRequest("/api/notifications/unsubscribe", { method: "POST", body: { id } });
export const loadInbox = (cursor: string | null, signal?: AbortSignal) =>
  accountApiRequest(`/api/notifications${cursor ? `?after=${encodeURIComponent(cursor)}` : ""}`, { signal });
export const markRead = (ids: string[]) => accountApiRequest("/api/notifications/read", { method: "POST", body: { ids } });

export const dubSubscriptions = { loadSubscriptions, subscribe, unsubscribe, loadInbox, markRead };
