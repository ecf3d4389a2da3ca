// The records of a watch party as the relay sends them, their checks, and the
// episode a device shares with its room (`PartyMedia`).
import { PROVIDER_SITE_HOSTS } from "../config/outsideHosts";
import type { AnimeRecord } from "../titles/records";

export type PartyStatusKind = "idle" | "connecting" | "connected" | "error";
export type PartyReason = "ready" | "preparing" | "buffering" | "error" | "disconnected";
export type PartyKind = "anime" | "series" | "film";

export interface PartyAction {
  type: string;
  actor: string;
  device: string;
  revision: number;
  at?: number;
}

export interface PartyPlayback {
  position: number;
  duration: number;
  serverTime: number;
  revision: number;
  seq: number;
  actor: string;
  device: string;
  playing: boolean;
  action?: PartyAction;
}

export interface PartyParticipant {
  actor: string;
  device: string;
  ready: boolean;
  connected: boolean;
  required?: boolean;
  reason: PartyReason;
}

export interface PartyMedia {
  id: string;
  refs: Record<string, string>;
  media_type: PartyKind;
  season: number;
  episode: number;
  audio: "de" | "en";
}

export interface PartyRoom {
  code: string;
  host: string;
  expiresAt: number;
  mediaRevision?: number;
  media: PartyMedia | null;
  playback: PartyPlayback;
  participants: PartyParticipant[];
}

export interface PartyState {
  status: PartyStatusKind;
  room: PartyRoom | null;
  error: string;
  isHost: boolean;
}

export const INVITE_CODE = /^[A-HJ-NP-Z2-9]{4}$/;
export const MAX_PARTICIPANTS = 12;
const MEDIA_ID = /^[A-Za-z0-9_:-]{1,200}$/;
const SLUG = /^[A-Za-z0-9_-]{1,160}$/;
const REASONS = new Set(["ready", "preparing", "buffering", "error", "disconnected"]);

export const PROVIDERS_BY_KIND: Readonly<Record<PartyKind, readonly string[]>> = Object.freeze({
  anime: ["aniworld", "aniwatch"],
  series: ["burningseries", "serienstream"],
  film: ["filmo"],
});

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isText = (value: unknown): value is string => typeof value === "string";
const isInt = (value: unknown, low: number, high: number): value is number =>
  Number.isInteger(value) && (value as number) >= low && (value as number) <= high;

/** Season and episode of a kind: films are season 0, episode 1; the others 1 to 10,000 each. */
function validEpisodeOf(kind: PartyKind, season: unknown, episode: unknown): boolean {
  if (kind === "film") return season === 0 && episode === 1;
  return isInt(season, 1, 10_000) && isInt(episode, 1, 10_000);
}

export function validPartyMedia(value: unknown): value is PartyMedia {
  if (!isObject(value)) return false;
  const kind = value.media_type;
  if (kind !== "anime" && kind !== "series" && kind !== "film") return false;
  if (!isText(value.id) || !MEDIA_ID.test(value.id)) return false;
  if (value.audio !== "de" && value.audio !== "en") return false;
  if (!validEpisodeOf(kind, value.season, value.episode)) return false;
  if (!isObject(value.refs)) return false;
  const providers = PROVIDERS_BY_KIND[kind];
  const entries = Object.entries(value.refs);
  if (entries.length < 1 || entries.length > providers.length) return false;
  return entries.every(([key, ref]) => providers.includes(key) && isText(ref) && SLUG.test(ref));
}

function validPlayback(value: unknown): value is PartyPlayback {
  if (!isObject(value)) return false;
  const { position, duration } = value;
  if (!finite(position) || position < 0 || !finite(duration) || duration < position || duration > 86_400) return false;
  if (!finite(value.serverTime)) return false;
  if (!Number.isSafeInteger(value.revision) || (value.revision as number) < 0) return false;
  if (!Number.isSafeInteger(value.seq)) return false;
  return isText(value.actor) && isText(value.device) && typeof value.playing === "boolean";
}

function validParticipant(value: unknown): value is PartyParticipant {
  if (!isObject(value)) return false;
  if (!isText(value.actor) || !isText(value.device)) return false;
  if (typeof value.ready !== "boolean" || typeof value.connected !== "boolean") return false;
  if (value.required !== undefined && typeof value.required !== "boolean") return false;
  return isText(value.reason) && REASONS.has(value.reason);
}

export function validPartyRoom(value: unknown): value is PartyRoom {
  if (!isObject(value)) return false;
  if (!isText(value.code) || !INVITE_CODE.test(value.code)) return false;
  if (!isText(value.host) || !finite(value.expiresAt)) return false;
  if (value.mediaRevision !== undefined && !(Number.isSafeInteger(value.mediaRevision) && (value.mediaRevision as number) >= 0)) return false;
  if (value.media !== null && !validPartyMedia(value.media)) return false;
  if (!validPlayback(value.playback)) return false;
  const people = value.participants;
  return Array.isArray(people) && people.length <= MAX_PARTICIPANTS && people.every(validParticipant);
}

/** The slug of a provider reference: a bare slug as it is, else one read from a site address of that provider. */
function slugOf(provider: string, ref: string): string | null {
  if (SLUG.test(ref)) return ref;
  let address: URL;
  try {
    address = new URL(ref);
  } catch {
    return null;
  }
  if (address.protocol !== "http:" && address.protocol !== "https:") return null;
  if (address.username !== "" || address.password !== "") return null;
  if (!(PROVIDER_SITE_HOSTS[provider] ?? []).includes(address.hostname)) return null;
  const prefix = { aniworld: "/anime/stream/", aniwatch: "/", serienstream: "/serie/", burningseries: "/serie/", filmo: "/movies/" }[provider];
  if (!prefix || !address.pathname.startsWith(prefix)) return null;
  const rest = address.pathname.slice(prefix.length).replace(/\/$/, "");
  return SLUG.test(rest) ? rest : null;
}

export interface PartyLocalChoice {
  anime: Pick<AnimeRecord, "id" | "refs" | "media_type">;
  season: number;
  episode: number;
  audio: string;
}

/** The episode as a room can share it, or null when the title or its references cannot be shared. */
export function partyMediaFor(choice: PartyLocalChoice): PartyMedia | null {
  const kind: PartyKind = choice.anime.media_type ?? "anime";
  const { id } = choice.anime;
  if (!isText(id) || !MEDIA_ID.test(id)) return null;
  if (choice.audio !== "de" && choice.audio !== "en") return null;
  if (!validEpisodeOf(kind, choice.season, choice.episode)) return null;
  const source = isObject(choice.anime.refs) ? choice.anime.refs : {};
  const refs: Record<string, string> = {};
  for (const provider of PROVIDERS_BY_KIND[kind]) {
    let ref = source[provider];
    if (kind === "anime" && provider === "aniwatch" && choice.season > 1) {
      // A later season is its own page on this provider; without it nothing is shared.
      ref = source[`aniwatch_s${choice.season}`];
    }
    if (!isText(ref)) continue;
    const slug = slugOf(provider, ref);
    if (slug) refs[provider] = slug;
  }
  if (Object.keys(refs).length === 0) return null;
  return { id, refs, media_type: kind, season: choice.season, episode: choice.episode, audio: choice.audio };
}

export function partyMediaKey(media: PartyMedia | null | undefined): string {
  if (!media) return "";
  const refs = Object.entries(media.refs).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify([media.id, media.media_type, media.season, media.episode, media.audio, refs]);
}

/** A title record just large enough to ask the server for the shared episode's details. */
export function partySeedTitle(media: PartyMedia): AnimeRecord {
  const refs: Record<string, string> = { ...media.refs };
  if (refs.aniwatch) {
    refs.aniwatch = `https://${PROVIDER_SITE_HOSTS.aniwatch[0]}/${refs.aniwatch}/`;
    if (media.media_type === "anime" && media.season > 1) refs[`aniwatch_s${media.season}`] = refs.aniwatch;
  }
  return { id: media.id, title: media.id, cover: "", description: "", media_type: media.media_type, refs };
}

/** The relay's address for an account server address, or null when it cannot carry a party. */
export function partySocketUrl(serverUrl: string): string | null {
  let address: URL;
  try {
    address = new URL(serverUrl);
  } catch {
    return null;
  }
  if (address.protocol !== "http:" && address.protocol !== "https:") return null;
  if (address.username !== "" || address.password !== "" || address.search !== "" || address.hash !== "") return null;
  if (serverUrl.includes("?") || serverUrl.includes("#")) return null;
  const path = address.pathname.replace(/\/$/, "");
  return `${address.protocol === "https:" ? "wss:" : "ws:"}//${address.host}${path}/api/parties/ws`;
}
