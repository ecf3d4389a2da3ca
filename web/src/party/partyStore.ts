// The watch-party connection: one WebSocket to the account server's relay,
// authenticated with the account token, holding one room. Every callback is
// bound to the connection generation it was made for, so a replaced socket
// can never touch the state of its successor.
import { useSyncExternalStore } from "react";
import { getAccountSnapshot, getCredentials, subscribeAccount } from "../account/accountStore";
import {
  INVITE_CODE,
  partySocketUrl,
  validPartyMedia,
  validPartyRoom,
  type PartyMedia,
  type PartyReason,
  type PartyRoom,
  type PartyState,
} from "./partyModel";

export const START_LIMIT_MS = 10_000;
export const PING_EVERY_MS = 5_000;
export const PONG_LIMIT_MS = 25_000;
export const RECONNECT_DELAYS_MS = [500, 1_500, 4_000] as const;
export const MAX_FRAME_CHARS = 32_768;
const SOFT_ERRORS = new Set(["not_ready", "stale_command", "stale_or_invalid_ready"]);
const READY_REASONS = new Set(["ready", "preparing", "buffering", "error"]);

const IDLE: PartyState = Object.freeze({ status: "idle", room: null, error: "", isHost: false }) as PartyState;

/** This page's device in every party: made once per page load. */
export const partyDeviceId: string = crypto.randomUUID();

interface JoinIntent {
  create: boolean;
  code: string;
}

interface PendingStart {
  resolve: (room: PartyRoom) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

let state: PartyState = IDLE;
const listeners = new Set<() => void>();
let socket: WebSocket | null = null;
let generation = 0;
let intent: JoinIntent | null = null;
let accountKey = "";
let lastPong = 0;
let pingTimer: ReturnType<typeof setInterval> | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let reconnects = 0;
let seq = 0;
let pending: PendingStart | null = null;

function setState(next: PartyState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

function currentAccountKey(): string {
  const credentials = getCredentials();
  const user = getAccountSnapshot().user;
  if (!credentials || !user) return "";
  return `${credentials.serverUrl}|${user.id}`;
}

function userId(): string {
  return getAccountSnapshot().user?.id ?? "";
}

function stopTimers(): void {
  if (pingTimer !== null) clearInterval(pingTimer);
  if (reconnectTimer !== null) clearTimeout(reconnectTimer);
  pingTimer = null;
  reconnectTimer = null;
}

/** Closes the socket and makes every callback of it stale. */
function closeConnection(): void {
  generation += 1;
  stopTimers();
  const old = socket;
  socket = null;
  if (old) {
    try {
      old.close();
    } catch {
      // Already closed.
    }
  }
}

function settlePending(error: Error | null, room?: PartyRoom): void {
  const start = pending;
  if (!start) return;
  pending = null;
  clearTimeout(start.timer);
  if (error) start.reject(error);
  else start.resolve(room as PartyRoom);
}

function fail(code: string): void {
  closeConnection();
  intent = null;
  settlePending(new Error(code));
  setState({ status: "error", room: null, error: code, isHost: false });
}

function sendFrame(message: Record<string, unknown>): void {
  if (!socket || socket.readyState !== 1) throw new Error("Party is disconnected");
  socket.send(JSON.stringify(message));
}

function connect(): void {
  if (!getCredentials() || currentAccountKey() !== accountKey) return fail("Account session required");
  const credentials = getCredentials();
  generation += 1;
  const mine = generation;
  const address = credentials ? partySocketUrl(credentials.serverUrl) : null;
  if (!address) return fail("Invalid party server");
  let opened: WebSocket;
  try {
    opened = new WebSocket(address);
  } catch {
    return fail("Invalid party server");
  }
  opened.binaryType = "arraybuffer";
  socket = opened;
  lastPong = Date.now();
  setState({ ...state, status: "connecting", error: "" });

  opened.onopen = () => {
    if (mine !== generation) return;
    const now = getCredentials();
    if (!now || currentAccountKey() !== accountKey) return fail("Account session required");
    try {
      sendFrame({ type: "auth", token: now.token, device: partyDeviceId });
    } catch {
      return;
    }
    pingTimer = setInterval(() => {
      if (mine !== generation) return;
      if (!getCredentials() || currentAccountKey() !== accountKey) return void leaveParty();
      if (Date.now() - lastPong > PONG_LIMIT_MS) {
        try {
          opened.close();
        } catch {
          // The close event follows either way.
        }
        // A socket that never reports its close still has to free the slot.
        return void onClose(mine);
      }
      if (opened.readyState === 1) {
        try {
          sendFrame({ type: "ping" });
        } catch {
          // The close event follows.
        }
      }
    }, PING_EVERY_MS);
  };
  opened.onmessage = (event: MessageEvent) => {
    if (mine !== generation) return;
    onMessage(event.data);
  };
  opened.onclose = () => onClose(mine);
  opened.onerror = () => {
    // The close event that follows decides.
  };
}

function onMessage(data: unknown): void {
  if (typeof data !== "string" || data.length > MAX_FRAME_CHARS) return fail("Invalid party response");
  let message: unknown;
  try {
    message = JSON.parse(data);
  } catch {
    return fail("Invalid party response");
  }
  if (typeof message !== "object" || message === null || Array.isArray(message)) return fail("Invalid party response");
  const frame = message as Record<string, unknown>;
  switch (frame.type) {
    case "authenticated": {
      if (frame.actor !== userId() || frame.device !== partyDeviceId || userId() === "") return fail("Invalid party response");
      try {
        if (intent?.code) sendFrame({ type: "join", code: intent.code });
        else sendFrame({ type: "create" });
      } catch {
        // The close event follows.
      }
      return;
    }
    case "pong":
      lastPong = Date.now();
      return;
    case "room":
      return onRoom(frame.room);
    case "error": {
      if (typeof frame.error !== "string") return fail("Party error");
      if (SOFT_ERRORS.has(frame.error)) return setState({ ...state, error: frame.error });
      return fail(frame.error);
    }
    case "left":
      return;
    default:
      return fail("Invalid party response");
  }
}

function onRoom(room: unknown): void {
  if (!validPartyRoom(room)) return fail("Invalid party response");
  const current = state.room;
  if (current && room.code !== current.code) return fail("Invalid party response");
  if (current && room.playback.revision < current.playback.revision) return;
  intent = { create: false, code: room.code };
  const mine = room.participants.some((p) => p.device === partyDeviceId) && room.playback.device === partyDeviceId;
  seq = Math.max(seq, mine ? room.playback.seq : 0);
  setState({ status: "connected", room, error: "", isHost: room.host === userId() });
  settlePending(null, room);
}

function onClose(mine: number): void {
  if (mine !== generation) return;
  generation += 1;
  stopTimers();
  socket = null;
  if (!intent?.code || reconnects >= RECONNECT_DELAYS_MS.length) return fail("Party disconnected");
  const delay = RECONNECT_DELAYS_MS[reconnects];
  reconnects += 1;
  setState({ ...state, status: "connecting", error: "Reconnecting" });
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    connect();
  }, delay);
}

function start(join: JoinIntent): Promise<PartyRoom> {
  closeConnection();
  settlePending(new Error("Party replaced"));
  seq = 0;
  reconnects = 0;
  accountKey = currentAccountKey();
  intent = join;
  setState({ status: "connecting", room: null, error: "", isHost: false });
  const promise = new Promise<PartyRoom>((resolve, reject) => {
    pending = { resolve, reject, timer: setTimeout(() => fail("Party connection timed out"), START_LIMIT_MS) };
  });
  connect();
  return promise;
}

export function createParty(): Promise<PartyRoom> {
  return start({ create: true, code: "" });
}

export function joinParty(code: string): Promise<PartyRoom> {
  const cleaned = String(code ?? "").trim().toUpperCase();
  if (!INVITE_CODE.test(cleaned)) return Promise.reject(new Error("Invalid invite code"));
  return start({ create: false, code: cleaned });
}

export function leaveParty(): Promise<void> {
  if (socket && socket.readyState === 1) {
    try {
      sendFrame({ type: "leave" });
    } catch {
      // Leaving anyway.
    }
  }
  closeConnection();
  intent = null;
  settlePending(new Error("Party left"));
  setState(IDLE);
  return Promise.resolve();
}

export function getParty(): PartyState {
  return state;
}

export function subscribeParty(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useParty(): PartyState {
  return useSyncExternalStore(subscribeParty, getParty, getParty);
}

function requireHost(): PartyRoom {
  if (state.status !== "connected" || !state.room || !state.isHost) throw new Error("Connected host required");
  return state.room;
}

export function sendPartyMedia(media: PartyMedia): void {
  if (!validPartyMedia(media)) throw new Error("Invalid media or audio");
  const room = requireHost();
  if (!socket || socket.readyState !== 1) throw new Error("Party is disconnected");
  seq += 1;
  sendFrame({ type: "media", media: { ...media, refs: { ...media.refs } }, seq, revision: room.playback.revision });
}

export function sendPartyPlayback(playback: { position: number; duration: number; playing: boolean }): void {
  const { position, duration, playing } = playback ?? ({} as typeof playback);
  const valid =
    Number.isFinite(position) && position >= 0 && Number.isFinite(duration) && position <= duration && duration <= 86_400 && typeof playing === "boolean";
  if (!valid) throw new Error("Invalid playback");
  const room = requireHost();
  if (!socket || socket.readyState !== 1) throw new Error("Party is disconnected");
  seq += 1;
  sendFrame({ type: "playback", playback: { position, duration, playing }, seq, revision: room.playback.revision });
}

export function sendPartyReady(ready: boolean, reason?: PartyReason): void {
  if (state.status !== "connected" || !state.room) throw new Error("Connected party required");
  const why = reason ?? (ready ? "ready" : "preparing");
  if (typeof ready !== "boolean" || !READY_REASONS.has(why) || ready !== (why === "ready")) throw new Error("Invalid readiness");
  sendFrame({ type: "ready", ready, reason: why, revision: state.room.playback.revision });
}

// Signing out or switching accounts ends the party of the old account.
subscribeAccount(() => {
  if (!intent) return;
  const key = currentAccountKey();
  if (key === "" || key !== accountKey) void leaveParty();
});
