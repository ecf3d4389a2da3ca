// What people see of a party: the last control action, role names (the relay
// sends no names), the status line for the player window's title, and the
// German texts of the party error codes.
import { useSyncExternalStore } from "react";
import { getAccountSnapshot, getCredentials, subscribeAccount } from "../account/accountStore";
import { activePlayerSession, onActivePlayerSession, sendPartyStatus } from "../host/native";
import type { PlayerCommand } from "../host/types";
import type { PartyParticipant, PartyRoom, PartyState } from "./partyModel";
import { getParty, partyDeviceId, subscribeParty } from "./partyStore";

export type PartyActivityKind = "play" | "pause" | "seek" | "media" | "unknown";

export interface PartyActivity {
  room: string;
  revision: number;
  actor: string;
  device: string;
  kind: PartyActivityKind;
  at: number | null;
}

export interface PartyStatus {
  type: "partyStatus";
  visible: boolean;
  connection: "connecting" | "connected" | "reconnecting" | "disconnected";
  role: "host" | "guest" | null;
  host: string;
  playing: boolean | null;
  activity: string;
  at: number | null;
  devices: { connected: number; total: number } | null;
}

export const HIDDEN_PARTY_STATUS: Readonly<PartyStatus> = Object.freeze({
  type: "partyStatus",
  visible: false,
  connection: "disconnected",
  role: null,
  host: "",
  playing: null,
  activity: "",
  at: null,
  devices: null,
});

const KINDS = new Set(["play", "pause", "seek", "media"]);

export const partyVerbs: Readonly<Record<PartyActivityKind, string>> = Object.freeze({
  play: "Fortgesetzt von",
  pause: "Pausiert von",
  seek: "Position geändert von",
  media: "Folge gewählt von",
  unknown: "Gesteuert von",
});

const ERROR_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  "Account session required": "Deine Sitzung ist abgelaufen. Bitte melde dich erneut an.",
  unauthorized: "Deine Sitzung wurde nicht akzeptiert. Bitte melde dich erneut an.",
  "Invalid party server": "Dieser Server unterstützt keine Watch-Partys.",
  "Party connection timed out": "Der Party-Server antwortet nicht.",
  "Party disconnected": "Die Verbindung zur Party ist abgebrochen.",
  heartbeat_timeout: "Die Verbindung zur Party ist abgebrochen.",
  "Party is disconnected": "Die Verbindung zur Party ist abgebrochen.",
  Reconnecting: "Verbindung unterbrochen – neuer Versuch …",
  "Invalid party response": "Der Party-Server hat unerwartet geantwortet.",
  "Invalid invite code": "Der Code hat 4 Zeichen: Buchstaben und Ziffern 2–9, ohne I und O.",
  rate_limited: "Zu viele Versuche. Bitte warte einen Moment.",
  capacity: "Der Party-Server ist gerade ausgelastet.",
  room_expired: "Diese Party ist abgelaufen.",
  room_unavailable: "Zu diesem Code gibt es keine Party.",
  room_full: "Diese Party ist voll (maximal 12 Geräte).",
  not_in_room: "Du bist nicht mehr in dieser Party.",
  host_only: "Das kann nur der Host.",
  not_ready: "Noch nicht alle sind bereit.",
  stale_command: "Die Party hat sich gerade geändert. Bitte erneut versuchen.",
  stale_or_invalid_ready: "Die Party hat sich gerade geändert. Bitte erneut versuchen.",
  invalid_media: "Diese Folge kann nicht in der Party geteilt werden.",
});

export const PARTY_UNAVAILABLE_TEXT = "Die Watch-Party ist gerade nicht verfügbar.";

export function partyErrorText(code: string): string {
  return Object.hasOwn(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : PARTY_UNAVAILABLE_TEXT;
}

const sameActivity = (a: PartyActivity | null | undefined, b: PartyActivity) =>
  !!a && a.room === b.room && a.revision === b.revision && a.kind === b.kind && a.device === b.device && a.actor === b.actor && a.at === b.at;

function mediaChanged(before: PartyRoom, after: PartyRoom): boolean {
  if (Number.isSafeInteger(before.mediaRevision) && Number.isSafeInteger(after.mediaRevision)) return before.mediaRevision !== after.mediaRevision;
  const a = before.media;
  const b = after.media;
  const differs =
    (a === null) !== (b === null) ||
    (a !== null && b !== null && (a.id !== b.id || a.season !== b.season || a.episode !== b.episode || a.audio !== b.audio || a.media_type !== b.media_type));
  const reset = after.playback.duration === 0 && after.playback.position === 0 && !after.playback.playing && before.playback.duration > 0;
  return differs || reset;
}

export function partyActivity(previousRoom: PartyRoom | null, room: PartyRoom | null, previous: PartyActivity | null): PartyActivity | null {
  if (!room) return null;
  const prior = previous && previous.room === room.code ? previous : null;
  const action = room.playback.action;
  if (action && KINDS.has(action.type) && typeof action.actor === "string" && action.actor !== "" && typeof action.device === "string" && Number.isSafeInteger(action.revision)) {
    const made: PartyActivity = {
      room: room.code,
      revision: action.revision,
      actor: action.actor,
      device: action.device,
      kind: action.type as PartyActivityKind,
      at: typeof action.at === "number" && Number.isFinite(action.at) && action.at > 0 ? action.at : null,
    };
    return sameActivity(prior, made) ? prior : made;
  }
  if (!room.playback.actor) return null;
  const fallback: PartyActivity = { room: room.code, revision: room.playback.revision, actor: room.playback.actor, device: room.playback.device, kind: "unknown", at: null };
  const fallbackOrPrior = () => (prior && prior.kind === "unknown" && sameActivity(prior, fallback) ? prior : fallback);
  if (!previousRoom || previousRoom.code !== room.code) return fallbackOrPrior();
  const step = room.playback.revision - previousRoom.playback.revision;
  if (step === 0 && prior) return prior;
  if (step !== 1) return fallbackOrPrior();
  const at = Number.isFinite(room.playback.serverTime) ? room.playback.serverTime : null;
  const base = { room: room.code, revision: room.playback.revision, actor: room.playback.actor, device: room.playback.device, at };
  if (mediaChanged(previousRoom, room)) return { ...base, kind: "media" };
  if (room.playback.playing !== previousRoom.playback.playing) return { ...base, kind: room.playback.playing ? "play" : "pause" };
  if (prior && prior.kind !== "unknown") return prior;
  return fallbackOrPrior();
}

export interface PartyNames {
  account: (actor: string) => string;
  device: (actor: string, device: string) => string;
}

export function partyNames(participants: readonly PartyParticipant[], me: string, myDevice: string): PartyNames {
  const numbers = new Map<string, number>();
  const devices = new Map<string, string[]>();
  for (const p of participants) {
    if (p.actor !== me && !numbers.has(p.actor)) numbers.set(p.actor, numbers.size + 1);
    const list = devices.get(p.actor) ?? [];
    if (!list.includes(p.device)) list.push(p.device);
    devices.set(p.actor, list);
  }
  const account = (actor: string) => (actor === me ? "Du" : numbers.has(actor) ? `Teilnehmer ${numbers.get(actor)}` : "Ein früheres Mitglied");
  const device = (actor: string, id: string) => {
    const list = devices.get(actor) ?? [];
    if (actor === me && id === myDevice) return list.length > 1 ? "Du (dieses Gerät)" : "Du";
    if (!list.includes(id)) return `${account(actor)} (Gerät nicht mehr in der Party)`;
    return list.length > 1 ? `${account(actor)} · Gerät ${list.indexOf(id) + 1}` : account(actor);
  };
  return { account, device };
}

/** Cuts to at most 80 code points, never inside a surrogate pair. */
export function cutActivity(text: string): string {
  const points = Array.from(text);
  return points.length > 80 ? points.slice(0, 79).join("") + "…" : text;
}

export function activityText(activity: PartyActivity, names: PartyNames): string {
  return cutActivity(`${partyVerbs[activity.kind]} ${names.device(activity.actor, activity.device)}`);
}

export function hostName(room: PartyRoom, me: string): string {
  if (room.host === me) return "Du";
  if (!room.participants.some((p) => p.actor === room.host)) return "Hat die Party verlassen";
  return partyNames(room.participants, me, partyDeviceId).account(room.host);
}

// The activity of the current room, kept beside the store.
let activity: PartyActivity | null = null;
let activityRoom: PartyRoom | null = null;
const activityListeners = new Set<() => void>();
subscribeParty(() => {
  const room = getParty().room;
  if (room === activityRoom) return;
  const next = partyActivity(activityRoom, room, activity);
  activityRoom = room;
  if (next === activity) return;
  activity = next;
  for (const listener of [...activityListeners]) listener();
});

export function getPartyActivity(): PartyActivity | null {
  return activity;
}

function subscribeActivity(listener: () => void): () => void {
  activityListeners.add(listener);
  return () => {
    activityListeners.delete(listener);
  };
}

export function usePartyActivity(): PartyActivity | null {
  return useSyncExternalStore(subscribeActivity, getPartyActivity, getPartyActivity);
}

const STATUS_TEXT = /^[\p{L}\p{N} ·().,…-]*$/u;
const codePoints = (text: string) => Array.from(text).length;

/** The same checks the native player makes; anything else would be refused there as a whole. */
export function validPartyStatus(status: PartyStatus): boolean {
  const keys = Object.keys(status).sort().join(",");
  if (keys !== "activity,at,connection,devices,host,playing,role,type,visible") return false;
  if (status.type !== "partyStatus" || typeof status.visible !== "boolean") return false;
  if (!["connecting", "connected", "reconnecting", "disconnected"].includes(status.connection)) return false;
  if (status.role !== null && status.role !== "host" && status.role !== "guest") return false;
  if (typeof status.host !== "string" || codePoints(status.host) > 40 || !STATUS_TEXT.test(status.host)) return false;
  if (status.playing !== null && typeof status.playing !== "boolean") return false;
  if (typeof status.activity !== "string" || codePoints(status.activity) > 80 || !STATUS_TEXT.test(status.activity)) return false;
  if (status.at !== null && !(Number.isSafeInteger(status.at) && status.at >= 1)) return false;
  if (status.devices !== null) {
    const { connected, total } = status.devices;
    if (!Number.isInteger(connected) || !Number.isInteger(total) || connected < 0 || total > 12 || connected > total) return false;
  }
  return true;
}

export function statusFrom(party: PartyState, current: PartyActivity | null, me: string, myDevice: string): PartyStatus {
  const room = party.room;
  let status: PartyStatus;
  if (party.status === "idle" || (!room && party.status !== "connecting")) {
    status = { ...HIDDEN_PARTY_STATUS, visible: party.status === "error" };
  } else if (!room) {
    status = { ...HIDDEN_PARTY_STATUS, visible: true, connection: "connecting" };
  } else {
    const names = partyNames(room.participants, me, myDevice);
    const own = current && current.room === room.code ? current : null;
    status = {
      type: "partyStatus",
      visible: true,
      connection: party.status === "connecting" ? "reconnecting" : "connected",
      role: party.isHost ? "host" : "guest",
      host: hostName(room, me),
      playing: room.media ? room.playback.playing : null,
      activity: own ? activityText(own, names) : "",
      at: own ? own.at : null,
      devices: { connected: room.participants.filter((p) => p.connected).length, total: room.participants.length },
    };
  }
  return validPartyStatus(status) ? status : { ...HIDDEN_PARTY_STATUS };
}

export function partyStatusSnapshot(): PartyStatus {
  const user = getAccountSnapshot().user;
  if (!getCredentials() || !user) return { ...HIDDEN_PARTY_STATUS };
  return statusFrom(getParty(), getPartyActivity(), user.id, partyDeviceId);
}

export interface PartyStatusSource {
  status: () => PartyStatus;
  session: () => string | null;
  subscribe: (listener: () => void) => () => void;
  subscribeSession: (listener: (session: string | null) => void) => () => void;
  send: (command: PlayerCommand) => Promise<boolean> | boolean;
}

const defaultSource: PartyStatusSource = {
  status: partyStatusSnapshot,
  session: activePlayerSession,
  subscribe: (listener) => {
    const a = subscribeParty(listener);
    const b = subscribeAccount(listener);
    const c = subscribeActivity(listener);
    return () => {
      a();
      b();
      c();
    };
  },
  subscribeSession: onActivePlayerSession,
  send: (command) => sendPartyStatus(command),
};

/** Keeps the active player's window title in step with the party; answers the stop function. */
export function startPartyStatusRelay(source: PartyStatusSource = defaultSource): () => void {
  let session = source.session();
  let lastSent = "";
  let scheduled = false;
  let stopped = false;

  function evaluate(): void {
    scheduled = false;
    if (stopped || !session) return;
    const status = source.status();
    const text = JSON.stringify(status);
    if (text === lastSent) return;
    if (!status.visible && lastSent === "") return;
    lastSent = text;
    const sentFor = session;
    const forget = () => {
      if (lastSent === text && session === sentFor) lastSent = "";
    };
    try {
      void Promise.resolve(source.send(status as unknown as PlayerCommand)).then(
        (ok) => {
          if (ok === false) forget();
        },
        forget,
      );
    } catch {
      forget();
    }
  }

  function schedule(): void {
    if (scheduled || stopped) return;
    scheduled = true;
    queueMicrotask(evaluate);
  }

  const unsubscribe = source.subscribe(schedule);
  const unsubscribeSession = source.subscribeSession((next) => {
    session = next;
    lastSent = "";
    evaluate();
  });
  schedule();
  return () => {
    stopped = true;
    unsubscribe();
    unsubscribeSession();
  };
}
