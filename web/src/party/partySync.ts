// Ties the party room to the local player: the host publishes what it plays,
// guests load the room's episode and follow its playback. A state machine over
// the party state and the player events; time comes from the injected clock
// and timers so every edge can be driven in a test.
import type { PlayerCommand, PlayerEvent } from "../host/types";
import type { AnimeRecord, PlaybackResult } from "../titles/records";
import { partyMediaFor, partyMediaKey, partySeedTitle, type PartyMedia, type PartyReason, type PartyRoom, type PartyState } from "./partyModel";
import { getParty, sendPartyMedia, sendPartyPlayback, sendPartyReady, subscribeParty } from "./partyStore";

export const PUBLISH_SPACING_MS = 3_000;
export const ECHO_WINDOW_MS = 1_000;
const MAX_CATCH_UP_S = 30;
const SEEK_TOLERANCE_S = 2;

export const partySyncTexts = {
  hostOnly: "Nur der Host kann die Folge für die Party auswählen.",
  notShareable: "Der Katalogeintrag für die Party ist nicht verfügbar.",
  unavailable: "Quelle oder gewählte Tonspur für die Party ist nicht verfügbar.",
} as const;

export interface PartyLocal {
  anime: AnimeRecord;
  episode: number;
  season: number;
  audio: string;
  sessionId: string;
}

type Timer = unknown;

export interface PartySyncOptions {
  state?: () => PartyState;
  subscribe?: (listener: () => void) => () => void;
  media?: (media: PartyMedia) => void;
  playback?: (playback: { position: number; duration: number; playing: boolean }) => void;
  ready?: (ready: boolean, reason?: PartyReason) => void;
  details: (title: AnimeRecord) => Promise<AnimeRecord>;
  resolve: (title: AnimeRecord, season: number, episode: number, audio: "de" | "en") => Promise<PlaybackResult | null | undefined> | undefined;
  open: (title: AnimeRecord, media: PartyMedia, result: PlaybackResult, position: number) => Promise<string | null>;
  command: (command: PlayerCommand) => Promise<unknown> | unknown;
  notice: (text: string) => void;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => Timer;
  clearTimer?: (timer: Timer) => void;
}

export interface PartySync {
  opened: (local: PartyLocal, automatic?: boolean) => boolean | undefined;
  event: (event: PlayerEvent) => void;
  update: () => void;
  canControl: () => boolean;
  connected: () => boolean;
  dispose: () => void;
  getLocal: () => PartyLocal | null;
}

interface Pending {
  position: number;
  duration: number;
  playing: boolean;
}

export function createPartySync(options: PartySyncOptions): PartySync {
  const readState = options.state ?? getParty;
  const subscribe = options.subscribe ?? subscribeParty;
  const sendMedia = options.media ?? sendPartyMedia;
  const sendPlayback = options.playback ?? sendPartyPlayback;
  const sendReady = options.ready ?? sendPartyReady;
  const now = options.now ?? (() => Date.now());
  const setTimer = options.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = options.clearTimer ?? ((timer: Timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));

  let roomCode = "";
  let loadedKey = "";
  let local: PartyLocal | null = null;
  let lastEvent: PlayerEvent | null = null;
  let locallyReady = false;
  let sentReady: { ready: boolean; reason: PartyReason } | null = null;
  let readyMediaId = "";
  let pendingMediaKey = "";
  let pendingMedia: PartyMedia | null = null;
  let pendingSince = -1;
  let resentAtRevision = -1;
  let lastPublish = -Infinity;
  let awaitedRevision = -1;
  let pendingPlayback: Pending | null = null;
  let wantsPlay = false;
  let appliedRevision = -1;
  let echoUntil = 0;
  let pausedHere = false;
  let detached = false;
  let expectedPlaying: boolean | null = null;
  let staleAnsweredAt = -1;
  let disposed = false;
  let loadGeneration = 0;
  let publishTimer: Timer | null = null;

  function stopPublishTimer(): void {
    if (publishTimer !== null) clearTimer(publishTimer);
    publishTimer = null;
  }

  function reset(): void {
    loadedKey = "";
    local = null;
    lastEvent = null;
    locallyReady = false;
    sentReady = null;
    readyMediaId = "";
    pendingMediaKey = "";
    pendingMedia = null;
    pendingSince = -1;
    resentAtRevision = -1;
    lastPublish = -Infinity;
    awaitedRevision = -1;
    pendingPlayback = null;
    wantsPlay = false;
    appliedRevision = -1;
    echoUntil = 0;
    pausedHere = false;
    detached = false;
    expectedPlaying = null;
    staleAnsweredAt = -1;
    stopPublishTimer();
    loadGeneration += 1;
  }

  const isConnected = (s: PartyState) => s.status === "connected" && s.room !== null;

  function readiness(ready: boolean, reason: PartyReason): void {
    if (!isConnected(readState())) return;
    if (sentReady && sentReady.ready === ready && sentReady.reason === reason) return;
    try {
      sendReady(ready, reason);
      sentReady = { ready, reason };
    } catch {
      // A later change sends it again.
    }
  }

  function own(command: PlayerCommand): void {
    echoUntil = now() + ECHO_WINDOW_MS;
    if (command.type === "play") expectedPlaying = true;
    if (command.type === "pause") expectedPlaying = false;
    try {
      void Promise.resolve(options.command(command)).catch(() => undefined);
    } catch {
      // The player is gone; the next event tells.
    }
  }

  function allReady(room: PartyRoom): boolean {
    return room.participants.every((p) => p.required === false || (p.connected && p.ready));
  }

  function roomMediaKey(room: PartyRoom): string {
    if (!room.media) return "";
    return `${room.code}:${room.mediaRevision !== undefined ? room.mediaRevision : partyMediaKey(room.media)}`;
  }

  /** Marks the episode as asked of the room; it is done once the room shows it under a newer media revision. */
  function askMedia(room: PartyRoom, media: PartyMedia): void {
    pendingMediaKey = partyMediaKey(media);
    pendingMedia = media;
    pendingSince = room.mediaRevision ?? -1;
  }

  function publish(): void {
    const s = readState();
    const room = s.room;
    if (!room || !s.isHost || pendingMedia || !pendingPlayback || awaitedRevision !== -1) return;
    const elapsed = now() - lastPublish;
    if (elapsed < PUBLISH_SPACING_MS) {
      if (publishTimer === null) {
        publishTimer = setTimer(() => {
          publishTimer = null;
          if (!disposed) publish();
        }, Math.max(100, PUBLISH_SPACING_MS - elapsed));
      }
      return;
    }
    if (pendingPlayback.playing && !allReady(room)) {
      own({ type: "pause" });
      return;
    }
    try {
      sendPlayback(pendingPlayback);
      awaitedRevision = room.playback.revision;
      lastPublish = now();
      pendingPlayback = null;
    } catch {
      awaitedRevision = -1;
    }
  }

  function roomTarget(room: PartyRoom, ownDuration: number): number {
    let target = room.playback.position;
    if (room.playback.playing) target += Math.min(MAX_CATCH_UP_S, Math.max(0, (now() - room.playback.serverTime) / 1000));
    return Math.min(target, ownDuration > 0 ? ownDuration : target);
  }

  async function load(room: PartyRoom, media: PartyMedia, mine: number): Promise<void> {
    const stale = () => mine !== loadGeneration || disposed;
    try {
      const seed = partySeedTitle(media);
      const loaded = await options.details(seed);
      if (stale()) return;
      const title: AnimeRecord = { ...loaded, refs: { ...(loaded.refs ?? {}), ...seed.refs } };
      const episode = title.seasons?.find((s) => s.number === media.season)?.episodes.find((e) => e.number === media.episode);
      if (!episode) throw new Error("Party episode unavailable");
      const result = await options.resolve(title, media.season, media.episode, media.audio);
      if (stale()) return;
      const dub = media.audio === "de" ? "de-dub" : "en-dub";
      const streams = (result?.streams ?? []).filter((s) => s.language === dub && typeof s.player_url === "string" && s.player_url !== "");
      if (!result || result.status !== "available" || result.audio !== media.audio || streams.length === 0) throw new Error("Party audio unavailable");
      const current = readState().room ?? room;
      let position = current.playback.position;
      if (current.playback.playing) position += Math.min(MAX_CATCH_UP_S, Math.max(0, (now() - current.playback.serverTime) / 1000));
      if (current.playback.duration > 0) position = Math.min(position, current.playback.duration);
      const sessionId = await options.open(title, media, { ...result, streams }, position);
      if (stale()) return;
      if (!sessionId) throw new Error("Party open failed");
      local = { anime: title, episode: media.episode, season: media.season, audio: media.audio, sessionId };
      lastEvent = null;
      update();
    } catch {
      if (stale()) return;
      readiness(false, "error");
      options.notice(partySyncTexts.unavailable);
    }
  }

  function update(): void {
    if (disposed) return;
    const s = readState();
    const room = s.room;
    if (!isConnected(s) || !room) {
      if (roomCode !== "") {
        own({ type: "pause" });
        reset();
        roomCode = "";
      }
      return;
    }
    if (room.code !== roomCode) {
      const keepLocal = local;
      const keepEvent = lastEvent;
      reset();
      roomCode = room.code;
      local = keepLocal;
      lastEvent = keepEvent;
      if (s.isHost && local && !room.media) {
        wantsPlay = lastEvent?.playing === true;
        const media = partyMediaFor(local);
        if (media) {
          askMedia(room, media);
          own({ type: "pause" });
          try {
            resentAtRevision = room.playback.revision;
            sendMedia(media);
          } catch {
            pendingMediaKey = "";
            pendingMedia = null;
          }
        }
      }
    }
    if (!s.isHost && detached) return;
    if (awaitedRevision !== -1 && (room.playback.revision > awaitedRevision || s.error === "stale_command" || s.error === "not_ready")) {
      awaitedRevision = -1;
    }
    // The room already showing the asked episode ends the wait before any re-send:
    // sending it again would reset everyone's readiness.
    if (pendingMediaKey && room.media && partyMediaKey(room.media) === pendingMediaKey && (room.mediaRevision ?? 0) > pendingSince) {
      pendingMediaKey = "";
      pendingMedia = null;
      loadedKey = roomMediaKey(room);
      const last = sentReady;
      sentReady = null;
      readiness(last?.ready ?? locallyReady, last?.reason ?? (locallyReady ? "ready" : "preparing"));
    }
    if (s.isHost && pendingMediaKey && pendingMedia && awaitedRevision === -1 && room.playback.revision !== resentAtRevision) {
      resentAtRevision = room.playback.revision;
      try {
        sendMedia(pendingMedia);
      } catch {
        // Tried again at the next revision.
      }
    }
    if (s.error === "stale_or_invalid_ready" && staleAnsweredAt !== room.playback.revision) {
      staleAnsweredAt = room.playback.revision;
      const last = sentReady;
      sentReady = null;
      if (last) readiness(last.ready, last.reason);
    }
    if (room.media && roomMediaKey(room) !== loadedKey && !pendingMediaKey) {
      loadedKey = roomMediaKey(room);
      loadGeneration += 1;
      locallyReady = false;
      appliedRevision = -1;
      pausedHere = false;
      readiness(false, "preparing");
      const ownEpisode = s.isHost && local && partyMediaKey(partyMediaFor(local)) === partyMediaKey(room.media);
      if (!ownEpisode) {
        local = null;
        lastEvent = null;
        void load(room, room.media, loadGeneration);
      }
    }
    if (local && lastEvent && !pendingMediaKey) {
      const position = lastEvent.position ?? 0;
      const duration = lastEvent.duration ?? 0;
      const playing = lastEvent.playing === true;
      if (s.isHost) {
        if (wantsPlay && locallyReady && allReady(room) && !room.playback.playing) {
          pendingPlayback = { position: Math.min(position, duration), duration, playing: true };
        } else if (room.playback.playing && wantsPlay && locallyReady && allReady(room) && !playing) {
          own({ type: "play" });
        }
      } else if (locallyReady && !pausedHere && room.playback.revision > appliedRevision) {
        appliedRevision = room.playback.revision;
        const target = roomTarget(room, duration);
        if (Math.abs(target - position) > SEEK_TOLERANCE_S) own({ type: "seek", seconds: target });
        if (playing !== room.playback.playing) own({ type: room.playback.playing ? "play" : "pause" });
      }
      publish();
    }
  }

  function opened(next: PartyLocal, automatic = false): boolean | undefined {
    const s = readState();
    const room = s.room;
    if (isConnected(s) && room && !s.isHost) {
      const key = room.media ? partyMediaKey(room.media) : "";
      if (detached || !automatic || partyMediaKey(partyMediaFor(next)) !== key || key === "") {
        own({ type: "pause" });
        sentReady = null;
        readiness(false, "error");
        options.notice(partySyncTexts.hostOnly);
        return false;
      }
    }
    local = next;
    lastEvent = null;
    locallyReady = false;
    sentReady = null;
    readyMediaId = "";
    wantsPlay = true;
    pausedHere = false;
    if (!isConnected(s) || !room) return true;
    if (s.isHost && !automatic) {
      const media = partyMediaFor(next);
      if (!media) {
        options.notice(partySyncTexts.notShareable);
        return undefined;
      }
      askMedia(room, media);
      own({ type: "pause" });
      if (awaitedRevision === -1) {
        resentAtRevision = room.playback.revision;
        try {
          sendMedia(media);
        } catch {
          pendingMediaKey = "";
          pendingMedia = null;
          readiness(false, "error");
        }
      }
      return true;
    }
    own({ type: "pause" });
    readiness(false, "preparing");
    return true;
  }

  function event(e: PlayerEvent): void {
    const s = readState();
    const room = s.room;
    if (disposed || !isConnected(s) || !room || !local || e.sessionId !== local.sessionId) return;
    if (!s.isHost && (detached || e.type === "next")) return;
    if (e.type === "error" || e.type === "closed") {
      locallyReady = false;
      readiness(false, e.type === "error" ? "error" : "preparing");
      if (e.type === "closed") {
        local = null;
        lastEvent = null;
        if (!s.isHost) {
          detached = true;
          loadGeneration += 1;
        }
      }
      return;
    }
    if (e.type === "sleep") {
      if (s.isHost) {
        wantsPlay = false;
        pendingPlayback = { position: Number(e.position ?? 0), duration: Number(e.duration ?? 0), playing: false };
        publish();
      } else {
        pausedHere = true;
        detached = true;
        loadGeneration += 1;
        readiness(false, "preparing");
      }
      return;
    }
    if (e.type !== "ready" && e.type !== "progress" && e.type !== "ended") return;
    if (!Number.isFinite(e.position) || !Number.isFinite(e.duration) || !((e.duration as number) > 0)) return;
    const previous = lastEvent;
    lastEvent = e;
    const mediaId = typeof e.mediaId === "string" ? e.mediaId : "";
    if (mediaId !== readyMediaId && locallyReady) {
      locallyReady = false;
      readiness(false, "preparing");
    }
    if (e.buffering === true) {
      locallyReady = false;
      readiness(false, "buffering");
      if (s.isHost) own({ type: "pause" });
    } else if (Number(e.decodedFrames ?? 0) > 0) {
      locallyReady = true;
      readyMediaId = mediaId;
      readiness(true, "ready");
    }
    if (!locallyReady && e.buffering !== true) own({ type: "pause" });
    const playing = e.playing === true;
    const wasPlaying = previous ? previous.playing === true : playing;
    if (locallyReady) {
      const echo = expectedPlaying !== null && playing === expectedPlaying;
      const afterWindow = now() > echoUntil;
      if (echo || afterWindow) expectedPlaying = null;
      const ownEcho = echo || !afterWindow;
      if (s.isHost) {
        if (playing !== wasPlaying && !ownEcho) wantsPlay = playing;
        const everyone = allReady(room);
        if (playing && !everyone) own({ type: "pause" });
        pendingPlayback = { position: Math.min(e.position as number, e.duration as number), duration: e.duration as number, playing: playing && everyone };
      } else if (afterWindow && !ownEcho) {
        if (wasPlaying && !playing) pausedHere = true;
        else if (playing && pausedHere) {
          pausedHere = false;
          appliedRevision = -1;
        }
      }
    }
    update();
  }

  const unsubscribe = subscribe(() => update());

  return {
    opened,
    event,
    update,
    canControl: () => {
      const s = readState();
      return !isConnected(s) || s.isHost;
    },
    connected: () => isConnected(readState()),
    dispose: () => {
      disposed = true;
      stopPublishTimer();
      unsubscribe();
    },
    getLocal: () => local,
  };
}
