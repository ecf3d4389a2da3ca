// Episode playback of the application root: turns "play this episode" into a
// running player, falls back to the next offer, records the watch position,
// continues with the next episode and follows the sleep timer. One instance
// per mounted root; its interface state is a store read with
// useSyncExternalStore. Every asynchronous step remembers the playback intent
// it started with and stops silently once the intent has moved on.
import type { PlayerCommand, PlayerEvent, PlayerOptions } from "../host/types";
import { mediaKind, type MediaKind, type ProgressEntry, type ProgressMap } from "../screens/shared/progress";
import { createIntroLookup, type SkipInterval } from "./introLookup";
import { createNextPreview, type PreparedNext, type PreviewScope } from "./nextPreview";
import {
  audioName,
  followingEpisode,
  hasAddress,
  isPlayableAnswer,
  OFFLINE_PREFIX,
  playableAudio,
  playerOptionsFor,
  requestedAudio,
  storedEntry,
  type Audio,
  type AudioRequest,
  type EpisodeItem,
  type PlaybackAnswer,
  type StreamOffer,
  type TitleItem,
} from "./playbackRules";

export const playbackTexts = {
  hostOnly: "Nur der Host kann die Folge für die Party auswählen.",
  noDub: "Keine bestätigte deutsche oder englische Synchronisation verfügbar.",
  noSource: "Für diese Folge wurde keine abspielbare Quelle gefunden.",
  resolveFailed: "Wiedergabe konnte nicht aufgelöst werden.",
  noFurther: "Keine weitere abspielbare Quelle gefunden.",
  openFailed: "Player konnte nicht geöffnet werden.",
  partyUnavailable: "Quelle oder gewählte Tonspur für die Party ist nicht verfügbar.",
  nextCheckFailed: "Die nächste Quelle konnte nicht geprüft werden.",
  sleepPaused: "Schlaf-Timer abgelaufen – die Wiedergabe ist pausiert. Es startet keine weitere Folge automatisch.",
  endedBySleep: "Folge beendet. Wegen des Schlaf-Timers geht es nicht automatisch weiter.",
  errorBySleep: "Die Wiedergabe wurde unterbrochen. Wegen des Schlaf-Timers wird nicht automatisch weitergemacht.",
  offlineNoNext:
    "Die nächste Folge ist nicht heruntergeladen. Offline geht es deshalb nicht automatisch weiter – du kannst einen anderen Download selbst starten.",
  lastEpisode: "Das war die letzte verfügbare Folge.",
  nextEpisodeFailed: "Die nächste Folge konnte nicht geprüft werden.",
  nextNoDub: "Keine deutsche oder englische Synchronisation verfügbar.",
  noSourceForDub: "Keine Quelle für diese Synchronisation verfügbar.",
  alreadyDownloaded: "Diese Folge ist bereits heruntergeladen.",
  downloading: "Diese Folge wird bereits heruntergeladen.",
  downloadStarted: "Download gestartet.",
  downloadFailed: "Diese Folge lässt sich nicht herunterladen.",
  sleepFailed: "Der Schlaf-Timer konnte nicht gesetzt werden.",
} as const;

export const PROGRESS_WRITE_INTERVAL_MS = 15_000;
export const MAX_ATTEMPTS = 32;
export const CLOSE_WAIT_MS = 2_500;
const MAX_DURATION = 172_800;

export type BusyKind = "details" | "resume" | "playback" | null;

export interface StartFeedback {
  kind: "playback" | "resume";
  anime: TitleItem;
  episode?: EpisodeItem;
  season?: number;
  audio?: Audio;
  downloadedAudio?: Audio;
  message?: string;
}

export interface PendingLanguageSwitch {
  anime: TitleItem;
  episode: EpisodeItem;
  season: number;
  audio: Audio;
  excluded: string[];
  attempts: number;
  intent: number;
  position?: number;
  duration?: number;
}

export interface SleepTimerInfo {
  minutes: number;
  remainingSeconds?: number;
  receivedAt: number;
}

export interface ActivePlayback {
  anime: TitleItem;
  episode: EpisodeItem;
  season: number;
  audio: Audio;
  sessionId: string;
  stream: StreamOffer;
  excluded: string[];
  attempts: number;
  switching: boolean;
  intent: number;
}

export interface PlaybackView {
  record: ActivePlayback | null;
  activeEpisode: EpisodeItem | null;
  resolving: boolean;
  resolved: PlaybackAnswer | null;
  startFeedback: StartFeedback | null;
  busyKind: BusyKind;
  playerOpen: boolean;
  pendingSwitch: PendingLanguageSwitch | null;
  dialogOpen: boolean;
  sleepTimer: SleepTimerInfo | null;
  intervals: SkipInterval[];
}

export interface DownloadItem {
  id?: string;
  status?: string;
  anime?: TitleItem;
  season?: number;
  episode?: number;
  audio?: string;
  episodeTitle?: string;
}

export interface PartyPort {
  canControl(): boolean;
  connected(): boolean;
  /** False refuses the open; anything else (also nothing) lets it go ahead. */
  opened(
    local: { anime: TitleItem; episode: number; season: number; audio: Audio; sessionId: string },
    automatic: boolean,
  ): boolean | void | Promise<boolean | void>;
  event(event: PlayerEvent): void;
  /** Room code and media revision, to notice a change while a party start resolves. */
  media(): { code: string; revision: number } | null;
}

export interface PlaybackPorts {
  player: {
    open(options: PlayerOptions): Promise<unknown>;
    command(command: PlayerCommand): Promise<unknown>;
    subscribe(callback: (event: PlayerEvent) => void): () => void;
  };
  registry: { register(key: string, address: string): void; close(key: string): Promise<void> };
  bank: {
    progress(): ProgressMap;
    settings(): { audio?: unknown; autoplay?: unknown; skipIntro?: unknown; accent?: unknown };
    isSaved(titleId: string): boolean;
    saveProgress(entry: ProgressEntry): void;
    saveTitle(title: TitleItem): void;
  };
  requestPlayback(
    title: TitleItem,
    season: number,
    episode: number,
    audio: AudioRequest,
    excluded: string[],
  ): Promise<PlaybackAnswer>;
  downloads: {
    supported(): boolean;
    resolveOfflinePlayback(title: TitleItem, season: number, episode: number, audio: AudioRequest): Promise<PlaybackAnswer | null | undefined>;
    openOfflineDownload(id: string): Promise<{ url: string; title?: string }>;
    enqueueEpisodeDownload(request: {
      anime: TitleItem;
      season: number;
      episode: number;
      episodeTitle?: string;
      audio: Audio;
      sessionId: string;
    }): Promise<unknown>;
    /** The native download records of the current download profile. */
    items(): DownloadItem[];
  };
  party: PartyPort;
  skips: {
    loadSkips(malId: number, episode: number, duration: number): Promise<SkipInterval[]>;
    mapEpisodeToMal(title: TitleItem, season: number, episode: number): Promise<{ malId: number; episode: number } | null>;
  };
  /** The manual MAL override of a title and season, 0 when none. */
  malOverride(titleId: string, season: number): number;
  sectionKind(): MediaKind;
  ui: {
    notice(text: string, title?: TitleItem): void;
    showDetails(title: TitleItem): void;
    selectSeason(season: number): void;
  };
  now?: () => number;
  uuid?: () => string;
}

const initialView: PlaybackView = {
  record: null,
  activeEpisode: null,
  resolving: false,
  resolved: null,
  startFeedback: null,
  busyKind: null,
  playerOpen: false,
  pendingSwitch: null,
  dialogOpen: false,
  sleepTimer: null,
  intervals: [],
};

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;
const unique = (list: string[]) => [...new Set(list)];

interface MappingEntry {
  promise: Promise<{ malId: number; episode: number } | null>;
  retryAt: number;
  attempts: number;
}

export function createPlayback(ports: PlaybackPorts) {
  const now = ports.now ?? Date.now;
  const uuid = ports.uuid ?? (() => crypto.randomUUID());
  let view: PlaybackView = initialView;
  const listeners = new Set<() => void>();

  let intent = 0;
  let record: ActivePlayback | null = null;
  const finished = new Set<string>();
  const episodeChange = new Set<string>();
  const closeWaiters = new Map<string, () => void>();
  let lastStatus: { sessionId: string; position: number; duration: number; playing: boolean } | null = null;
  let lastWrite = -Infinity;
  let sleepStop: { sessionId: string; position: number } | null = null;
  let mapping: { key: string; malId: number; episode: number } | null = null;
  const mappings = new Map<string, MappingEntry>();
  let disposed = false;

  function set(patch: Partial<PlaybackView>): void {
    view = { ...view, ...patch, record };
    for (const listener of [...listeners]) listener();
  }
  const ignore = (promise: Promise<unknown>) => promise.catch(() => undefined);
  const command = (cmd: PlayerCommand) => ignore(Promise.resolve().then(() => ports.player.command(cmd)));
  const isCurrent = (value: number) => value === intent && !disposed;
  const newIntent = () => ++intent;

  // ----- discarding offers: relays the server made for offers nobody plays -----
  function discard(result: PlaybackAnswer | null | undefined, keep: Iterable<string> = []): void {
    const kept = new Set(keep);
    for (const stream of result?.streams ?? []) {
      if (!hasAddress(stream) || kept.has(stream.player_url)) continue;
      const key = `discard-${uuid()}`;
      ports.registry.register(key, stream.player_url);
      void ports.registry.close(key);
    }
  }

  function resolvePlayback(title: TitleItem, season: number, episode: number, audio: AudioRequest, excluded: string[] = []) {
    return (async (): Promise<PlaybackAnswer> => {
      if (!excluded.some((url) => url.startsWith(OFFLINE_PREFIX))) {
        try {
          const copy = await ports.downloads.resolveOfflinePlayback(title, season, episode, audio);
          if (copy) return copy;
        } catch {
          // a failing offline lookup counts as no copy
        }
      }
      return ports.requestPlayback(title, season, episode, audio, excluded);
    })();
  }

  // ----- intro lookup and next-episode preview -----
  const settings = () => ports.bank.settings();
  const skipIntro = () => settings().skipIntro === true;
  const autoplay = () => settings().autoplay !== false;

  function sleepBlocksAdvance(): boolean {
    const timer = view.sleepTimer;
    if (sleepStop) return true;
    if (!timer) return false;
    return timer.minutes === -1 || (timer.minutes > 0 && timer.remainingSeconds === 0);
  }

  const intro = createIntroLookup({
    lookup: (malId, episode, duration) => ports.skips.loadSkips(malId, episode, duration),
    isCurrent: (o) =>
      record !== null &&
      record.sessionId === o.sessionId &&
      record.intent === o.intent &&
      isCurrent(o.intent) &&
      mapping !== null &&
      mapping.malId === o.malId &&
      mapping.episode === o.episode,
    onReset: () => {
      set({ intervals: [] });
      preview.reset();
      void command({ type: "intro", start: 0, end: 0, autoSkip: false });
    },
    onIntervals: (intervals) => {
      set({ intervals });
      sendOpening();
      updateNextPreview();
    },
    now,
  });

  function sendOpening(): void {
    const op = view.intervals.find((i) => i.type === "op");
    if (op && record) void command({ type: "intro", start: op.start, end: op.end, autoSkip: skipIntro() });
  }

  function previewScope(): PreviewScope | null {
    if (!record) return null;
    const next = followingEpisode(record.anime, record.season, record.episode.number);
    if (!next) return null;
    return {
      key: JSON.stringify([
        record.sessionId,
        record.intent,
        record.stream.player_url ?? "",
        record.audio,
        settings().audio ?? "",
        mediaKind(record.anime),
      ]),
      title: next.episode.title || `Folge ${next.episode.number}`,
    };
  }

  type Prepared = PreparedNext<EpisodeItem, PlaybackAnswer>;

  const preview = createNextPreview<Prepared>({
    prepare: (scope) => prepareNextEpisode(scope.key),
    isCurrent: (scope) =>
      record !== null &&
      isCurrent(record.intent) &&
      !record.switching &&
      mediaKind(record.anime) === ports.sectionKind() &&
      previewScope()?.key === scope.key,
    onPreview: (card) => void command(card as unknown as PlayerCommand),
    onAdvance: (prepared, observation) => advanceFromPreview(prepared, observation.scope.key, observation),
    now,
  });

  function updateNextPreview(): void {
    if (!ports.party.canControl()) return preview.reset();
    if (!record || !lastStatus || lastStatus.sessionId !== record.sessionId || finished.has(record.sessionId)) {
      return preview.reset();
    }
    const scope = previewScope();
    if (!scope) return preview.reset();
    const timer = view.sleepTimer;
    preview.observe({
      scope,
      position: lastStatus.position,
      duration: lastStatus.duration,
      playing: lastStatus.playing,
      interval: view.intervals.find((i) => i.type === "ed") ?? null,
      automatic: autoplay() && !sleepBlocksAdvance(),
      blocked: sleepStop !== null || (timer !== null && timer.minutes > 0 && timer.remainingSeconds === 0),
    });
  }

  function nextDownloadedEpisode(active: ActivePlayback): { season: number; episode: EpisodeItem } | null {
    const kind = mediaKind(active.anime);
    const wanted = active.episode.number + 1;
    const match = ports.downloads
      .items()
      .find(
        (item) =>
          item.status === "ready" &&
          item.anime?.id === active.anime.id &&
          mediaKind(item.anime) === kind &&
          item.season === active.season &&
          item.episode === wanted,
      );
    if (!match) return null;
    const catalog = active.anime.seasons?.find((s) => s.number === active.season)?.episodes.find((e) => e.number === wanted);
    return {
      season: active.season,
      episode: catalog ?? {
        number: wanted,
        title: match.episodeTitle || `Folge ${wanted}`,
        languages: match.audio === "en" ? ["en-dub"] : ["de-dub"],
        url: "",
      },
    };
  }

  const playsDownload = (r: ActivePlayback) => r.stream.provider === "offline";

  async function prepareNextEpisode(scopeKey: string): Promise<Prepared | null> {
    const active = record;
    if (!active || previewScope()?.key !== scopeKey) return null;
    const next = followingEpisode(active.anime, active.season, active.episode.number);
    if (!next) return null;
    if (playsDownload(active) && !nextDownloadedEpisode(active)) return null;
    const preference = String(settings().audio ?? "auto");
    let result = await resolvePlayback(active.anime, next.season, next.episode.number, active.audio);
    if (ports.party.connected() && !(result.status === "available" && result.audio === active.audio)) return null;
    if (!isPlayableAnswer(result)) {
      if (preference === active.audio) return null;
      discard(result);
      result = await resolvePlayback(active.anime, next.season, next.episode.number, preference as AudioRequest);
    }
    const audio = playableAudio(result);
    if (result.status !== "available" || !audio) return null;
    const streams = (result.streams ?? []).filter((s) => hasAddress(s) && s.language === `${audio}-dub`);
    if (streams.length === 0) return null;
    return {
      key: scopeKey,
      episode: next.episode,
      season: next.season,
      resolved: { ...result, streams },
      audioPreference: preference,
    };
  }

  function advanceFromPreview(prepared: Prepared, scopeKey: string, o: { position: number; duration: number }): void {
    const active = record;
    if (!active || finished.has(active.sessionId) || !isCurrent(active.intent)) return;
    if (previewScope()?.key !== scopeKey || !autoplay() || sleepBlocksAdvance()) return;
    finished.add(active.sessionId);
    episodeChange.add(active.sessionId);
    ports.bank.saveProgress(progressEntry(active, Math.min(o.position, o.duration), o.duration, true));
    void command({ type: "close", message: "episode-change" });
    set({ playerOpen: false });
    void playNextEpisode(active.anime, active.episode, active.audio, active.season, active.intent, "auto", prepared);
  }

  function progressEntry(r: ActivePlayback, position: number, duration: number, completed: boolean): ProgressEntry {
    return {
      anime_id: r.anime.id,
      season: r.season,
      episode: r.episode.number,
      position,
      duration,
      audio: r.audio,
      completed,
      updated_at: now(),
    };
  }

  // ----- the MAL mapping behind the intro lookup -----
  const MAPPING_RETRY_MS = [5_000, 15_000, 60_000];

  function titleWithOverride(title: TitleItem, season: number): TitleItem {
    const override = ports.malOverride(title.id, season);
    if (!(override > 0)) return title;
    return { ...title, mal_ids: { ...(title.mal_ids ?? {}), [String(season)]: override } };
  }

  async function observeIntro(active: ActivePlayback, duration: number, mediaId: string): Promise<void> {
    if (record !== active || !isCurrent(active.intent)) return;
    if (!finite(duration) || duration <= 0 || duration > MAX_DURATION) return;
    const key = JSON.stringify([
      active.sessionId,
      active.intent,
      active.season,
      active.episode.number,
      duration.toFixed(3),
      mediaId,
      ports.malOverride(active.anime.id, active.season),
      active.anime.mal_id ?? null,
      active.anime.mal_ids ?? null,
    ]);
    if (mapping?.key !== key) {
      mapping = { key, malId: 0, episode: 0 };
      intro.clear();
      set({ intervals: [] });
      preview.reset();
      void command({ type: "intro", start: 0, end: 0, autoSkip: false });
    }
    let entry = mappings.get(key);
    if (!entry || entry.retryAt <= now()) {
      const attempts = (entry?.attempts ?? 0) + 1;
      const fresh: MappingEntry = { attempts, retryAt: Infinity, promise: Promise.resolve(null) };
      fresh.promise = ports.skips
        .mapEpisodeToMal(titleWithOverride(active.anime, active.season), active.season, active.episode.number)
        .catch(() => {
          const delay = MAPPING_RETRY_MS[attempts - 1];
          fresh.retryAt = delay === undefined ? Infinity : now() + delay;
          return null;
        });
      mappings.delete(key);
      mappings.set(key, fresh);
      while (mappings.size > 32) mappings.delete(mappings.keys().next().value as string);
      entry = fresh;
    }
    const found = await entry.promise;
    if (!found || mapping?.key !== key || record !== active || !isCurrent(active.intent)) return;
    mapping = { key, malId: found.malId, episode: found.episode };
    await intro.observe({
      sessionId: active.sessionId,
      intent: active.intent,
      malId: found.malId,
      episode: found.episode,
      duration,
      mediaId,
    });
  }

  function clearIntroState(): void {
    mapping = null;
    intro.clear();
    set({ intervals: [] });
  }

  // ----- starting an episode -----
  async function openEpisode(title: TitleItem, episode: EpisodeItem, season: number, downloadedAudio?: Audio): Promise<void> {
    if (!ports.party.canControl()) {
      set({ busyKind: null, startFeedback: null });
      ports.ui.notice(playbackTexts.hostOnly);
      return;
    }
    preview.reset();
    const mine = newIntent();
    sleepStop = null;
    ports.ui.notice("");
    set({ activeEpisode: episode, resolving: true, resolved: null, pendingSwitch: null, dialogOpen: false });
    const stored = storedEntry(ports.bank.progress(), title, season, episode.number);
    const setting = settings().audio;
    const audio = requestedAudio(setting, stored, downloadedAudio);
    set({
      startFeedback: { kind: "playback", anime: title, episode, season, audio, downloadedAudio },
      busyKind: "playback",
    });
    const fail = (message: string) => {
      if (isCurrent(mine)) set({ startFeedback: { kind: "playback", anime: title, episode, season, audio, downloadedAudio, message } });
    };
    try {
      let result = await resolvePlayback(title, season, episode.number, audio);
      if (!isCurrent(mine)) return discard(result);
      if (setting === "auto" && !isPlayableAnswer(result)) {
        discard(result);
        result = await resolvePlayback(title, season, episode.number, "auto");
        if (!isCurrent(mine)) return discard(result);
      }
      const resultAudio = playableAudio(result);
      if (!isPlayableAnswer(result) || !resultAudio) {
        discard(result);
        return fail(result.message || playbackTexts.noDub);
      }
      if (resultAudio !== audio) {
        ports.ui.showDetails(title);
        set({
          busyKind: null,
          startFeedback: null,
          resolved: result,
          pendingSwitch: {
            anime: title,
            episode,
            season,
            audio: resultAudio,
            excluded: [],
            attempts: 0,
            intent: mine,
            position: stored?.position,
            duration: stored?.duration,
          },
          dialogOpen: true,
        });
        return;
      }
      const first = (result.streams ?? []).find(hasAddress);
      if (!first) return fail(playbackTexts.noSource);
      ports.ui.showDetails(title);
      set({ busyKind: null, startFeedback: null, resolved: result });
      await openStream(title, episode, season, first, resultAudio, [], 0, stored?.position ?? 0, stored?.duration ?? 0, mine, false);
    } catch (error) {
      fail(messageOf(error, playbackTexts.resolveFailed));
    } finally {
      if (isCurrent(mine) && !view.playerOpen) set({ resolving: false });
    }
  }

  async function openStream(
    title: TitleItem,
    episode: EpisodeItem,
    season: number,
    stream: StreamOffer,
    audio: Audio,
    excluded: string[],
    attempts: number,
    position: number,
    duration: number,
    mine: number,
    forced: boolean,
  ): Promise<void> {
    if (!isCurrent(mine)) return;
    if (attempts >= MAX_ATTEMPTS || !hasAddress(stream) || excluded.includes(stream.player_url)) {
      set({
        busyKind: null,
        playerOpen: false,
        resolving: false,
        startFeedback: { kind: "playback", anime: title, episode, season, audio, downloadedAudio: audio, message: playbackTexts.noFurther },
      });
      return;
    }
    const stored = storedEntry(ports.bank.progress(), title, season, episode.number);
    const resumeAt = forced ? position : position || stored?.position || 0;
    const options = playerOptionsFor({
      url: stream.player_url,
      title,
      season,
      episode: episode.number,
      resumeAt,
      accent: settings().accent,
      now: now(),
    });
    const sessionId = options.sessionId;
    if (!ports.bank.isSaved(title.id)) ports.bank.saveTitle(title);
    const allowed = await ports.party.opened(
      { anime: title, episode: episode.number, season, audio, sessionId },
      forced || attempts > 0,
    );
    if (!isCurrent(mine)) return;
    if (allowed === false) {
      // The party service has shown its notice; the start ends here.
      set({ resolving: false, busyKind: null, startFeedback: null });
      return;
    }
    record = {
      anime: title,
      episode,
      season,
      audio,
      sessionId,
      stream,
      excluded: unique(excluded),
      attempts,
      switching: false,
      intent: mine,
    };
    preview.reset();
    lastStatus = null;
    clearIntroState();
    ports.ui.notice("");
    set({ busyKind: null, startFeedback: null, intervals: [], pendingSwitch: null, playerOpen: true });
    const opened = record;
    try {
      let url = stream.player_url;
      if (stream.provider === "offline") {
        const offline = await ports.downloads.openOfflineDownload(url.slice(OFFLINE_PREFIX.length));
        if (!isCurrent(mine) || record !== opened) return;
        url = offline.url;
      }
      ports.registry.register(sessionId, url);
      await ports.player.open({ ...options, url });
      if (isCurrent(mine) && record === opened) set({ resolving: false });
    } catch (error) {
      void ports.registry.close(sessionId);
      if (!isCurrent(mine)) return;
      set({ playerOpen: false });
      if (record === opened) {
        await switchStream(opened, resumeAt, duration || stored?.duration || 0);
      } else {
        ports.ui.notice(messageOf(error, playbackTexts.openFailed));
      }
    }
  }

  async function switchStream(active: ActivePlayback, position: number, duration: number): Promise<void> {
    preview.reset();
    const mine = active.intent;
    if (!isCurrent(mine)) return;
    const feedback = (message?: string): StartFeedback => ({
      kind: "playback",
      anime: active.anime,
      episode: active.episode,
      season: active.season,
      audio: active.audio,
      ...(message ? { message } : {}),
    });
    if (active.switching || active.attempts >= MAX_ATTEMPTS) {
      set({ playerOpen: false, resolving: false, busyKind: null, startFeedback: feedback(playbackTexts.noFurther) });
      return;
    }
    active.switching = true;
    set({ busyKind: "playback", startFeedback: feedback(), playerOpen: false, resolving: true });
    const excluded = unique([...active.excluded, ...(hasAddress(active.stream) ? [active.stream.player_url] : [])]);
    const candidatesOf = (result: PlaybackAnswer, audio: Audio | null) =>
      result.status === "available" && audio
        ? (result.streams ?? []).filter((s) => hasAddress(s) && !excluded.includes(s.player_url))
        : [];
    try {
      const first = await resolvePlayback(active.anime, active.season, active.episode.number, active.audio, excluded);
      if (!isCurrent(mine)) return discard(first);
      const inAudio = candidatesOf(first, first.audio === active.audio ? active.audio : null);
      if (inAudio.length > 0) {
        set({ resolved: { ...first, streams: inAudio } });
        await openStream(active.anime, active.episode, active.season, inAudio[0], active.audio, excluded, active.attempts + 1, position, duration, mine, false);
        return;
      }
      discard(first);
      if (ports.party.connected()) {
        set({ startFeedback: feedback(playbackTexts.partyUnavailable) });
        return;
      }
      const second = await resolvePlayback(active.anime, active.season, active.episode.number, "auto", excluded);
      if (!isCurrent(mine)) return discard(second);
      const audio = playableAudio(second);
      const candidates = candidatesOf(second, audio);
      if (candidates.length === 0 || !audio) {
        discard(second);
        const message = ports.party.connected() ? playbackTexts.partyUnavailable : second.message || playbackTexts.noFurther;
        set({ startFeedback: feedback(message) });
        return;
      }
      set({ resolved: { ...second, streams: candidates } });
      if (audio !== active.audio) {
        ports.ui.notice("");
        set({
          busyKind: null,
          startFeedback: null,
          pendingSwitch: {
            anime: active.anime,
            episode: active.episode,
            season: active.season,
            audio,
            excluded,
            attempts: active.attempts + 1,
            intent: mine,
            position,
            duration,
          },
          dialogOpen: true,
        });
        return;
      }
      await openStream(active.anime, active.episode, active.season, candidates[0], active.audio, excluded, active.attempts + 1, position, duration, mine, false);
    } catch (error) {
      if (isCurrent(mine)) set({ startFeedback: feedback(messageOf(error, playbackTexts.nextCheckFailed)) });
    } finally {
      if (isCurrent(mine) && !view.playerOpen) set({ resolving: false });
    }
  }

  async function playNextEpisode(
    title: TitleItem,
    episode: EpisodeItem,
    audio: Audio,
    season: number,
    mine: number,
    mode: "auto" | "manual",
    prepared?: Prepared | null,
  ): Promise<void> {
    if (!ports.party.canControl() || !isCurrent(mine)) return;
    if (mode === "auto" && sleepBlocksAdvance()) return;
    const active = record;
    const offline = active !== null && playsDownload(active);
    const next = offline && active ? nextDownloadedEpisode(active) : followingEpisode(title, season, episode.number);
    if (!next) {
      ports.ui.notice(offline ? playbackTexts.offlineNoNext : playbackTexts.lastEpisode);
      return;
    }
    ports.ui.selectSeason(next.season);
    const partyOn = ports.party.connected();
    const sessionAtStart = record?.sessionId;
    let result: PlaybackAnswer;
    try {
      const scope = previewScope();
      const candidate = prepared ?? (scope ? await preview.prepared(scope) : null);
      const preference = String(settings().audio ?? "auto");
      const usable =
        candidate &&
        candidate.season === next.season &&
        candidate.episode.number === next.episode.number &&
        candidate.audioPreference === preference &&
        (!partyOn || candidate.resolved.audio === audio);
      result = usable
        ? candidate.resolved
        : await resolvePlayback(title, next.season, next.episode.number, (partyOn ? audio : preference) as AudioRequest);
    } catch {
      if (isCurrent(mine)) ports.ui.notice(playbackTexts.nextEpisodeFailed);
      return;
    }
    if (
      !isCurrent(mine) ||
      record?.sessionId !== sessionAtStart ||
      mediaKind(title) !== ports.sectionKind() ||
      (mode === "auto" && sleepBlocksAdvance())
    ) {
      return discard(result);
    }
    const resultAudio = playableAudio(result);
    if (partyOn && resultAudio !== audio) {
      discard(result);
      return ports.ui.notice(playbackTexts.partyUnavailable);
    }
    if (!isPlayableAnswer(result) || !resultAudio) {
      discard(result);
      return ports.ui.notice(result.message || playbackTexts.nextNoDub);
    }
    ports.ui.showDetails(title);
    set({ activeEpisode: next.episode, resolved: result });
    if (resultAudio === audio) {
      set({ dialogOpen: false });
      const first = (result.streams ?? []).find(hasAddress)!;
      await openStream(title, next.episode, next.season, first, resultAudio, [], 0, 0, 0, mine, false);
      return;
    }
    ports.ui.notice(`Ab hier geht es auf ${audioName(resultAudio)} weiter. Möchtest du fortfahren?`);
    set({
      pendingSwitch: { anime: title, episode: next.episode, season: next.season, audio: resultAudio, excluded: [], attempts: 0, intent: mine },
      dialogOpen: true,
    });
  }

  // ----- language switch -----
  async function confirmLanguageSwitch(): Promise<void> {
    const pending = view.pendingSwitch;
    if (!pending || !isCurrent(pending.intent)) return;
    sleepStop = null;
    const stream = (view.resolved?.streams ?? []).find((s) => hasAddress(s) && !pending.excluded.includes(s.player_url));
    if (!stream) {
      set({ pendingSwitch: null, dialogOpen: false });
      ports.ui.notice(playbackTexts.noSourceForDub);
      return;
    }
    set({ dialogOpen: false });
    await openStream(
      pending.anime,
      pending.episode,
      pending.season,
      stream,
      pending.audio,
      pending.excluded,
      pending.attempts,
      pending.position ?? 0,
      pending.duration ?? 0,
      pending.intent,
      false,
    );
  }

  function cancelLanguageSwitch(): void {
    preview.reset();
    newIntent();
    discard(view.resolved, playedAddresses());
    set({ resolved: null, busyKind: null, startFeedback: null, pendingSwitch: null, dialogOpen: false, resolving: false });
  }

  /** Addresses already opened for the record: their relays belong to player sessions. */
  function playedAddresses(): string[] {
    if (!record) return [];
    return [...record.excluded, ...(hasAddress(record.stream) ? [record.stream.player_url] : [])];
  }

  // ----- player events -----
  function handleEvent(raw: PlayerEvent): void {
    if (disposed || typeof raw !== "object" || raw === null) return;
    const e = raw;
    if (typeof e.sessionId !== "string" || typeof e.type !== "string") return;
    if (e.type === "closed") {
      void ports.registry.close(e.sessionId);
      const waiter = closeWaiters.get(e.sessionId);
      if (waiter) {
        closeWaiters.delete(e.sessionId);
        waiter();
      }
    }
    const active = record;
    if (!active || e.sessionId !== active.sessionId) return;
    const session = active.sessionId;
    switch (e.type) {
      case "sleepTimer": {
        const minutes = Number(e.minutes);
        if (!Number.isFinite(minutes) || minutes === 0) set({ sleepTimer: null });
        else {
          const remaining = Number(e.remainingSeconds);
          set({
            sleepTimer: {
              minutes,
              ...(e.remainingSeconds !== undefined && e.remainingSeconds !== null && Number.isFinite(remaining)
                ? { remainingSeconds: remaining }
                : {}),
              receivedAt: now(),
            },
          });
        }
        updateNextPreview();
        return;
      }
      case "downloadSource":
        return;
      case "download":
        void downloadCurrentEpisode();
        return;
    }
    if (!isCurrent(active.intent)) return;
    ports.party.event(e);
    if ((e.type === "next" || e.type === "ended") && !ports.party.canControl()) return;
    if (e.type === "error" && finished.has(session)) return;

    const position = e.position;
    const duration = e.duration;
    if (e.type === "progress" && e.message === "explicit-play") sleepStop = null;
    if ((e.type === "ready" || e.type === "progress") && finite(duration) && duration > 0) {
      lastStatus = { sessionId: session, position: finite(position) ? position : 0, duration, playing: e.playing === true };
      void observeIntro(active, duration, typeof e.mediaId === "string" ? e.mediaId : "");
      updateNextPreview();
    }
    if (
      (e.type === "progress" || e.type === "closed" || e.type === "error" || e.type === "sleep") &&
      finite(position) &&
      finite(duration) &&
      duration > 0
    ) {
      const throttled = e.type === "progress" && e.playing !== false && now() - lastWrite < PROGRESS_WRITE_INTERVAL_MS;
      if (!throttled) {
        lastWrite = now();
        if (!finished.has(session)) ports.bank.saveProgress(progressEntry(active, position, duration, false));
      }
    }
    if (
      e.type === "progress" &&
      e.playing === true &&
      sleepStop?.sessionId === session &&
      finite(position) &&
      position > sleepStop.position + 2
    ) {
      sleepStop = null;
    }
    switch (e.type) {
      case "sleep":
        sleepStop = { sessionId: session, position: finite(position) ? position : 0 };
        preview.reset();
        set({ sleepTimer: null });
        ports.ui.notice(playbackTexts.sleepPaused);
        return;
      case "ended":
        return void onEnded(active, finite(duration) ? duration : 0);
      case "next":
        return void onNext(active, position, duration);
      case "closed":
        set({ playerOpen: false });
        if (e.message === "hoster-change") {
          if (!finished.has(session)) void switchStream(active, finite(position) ? position : 0, finite(duration) ? duration : 0);
        } else if (e.message !== "episode-change" && !episodeChange.has(session)) {
          newIntent();
          discard(view.resolved, playedAddresses());
          set({ resolving: false, sleepTimer: null, resolved: null });
        }
        return;
      case "error":
        set({ playerOpen: false });
        if (sleepStop) {
          ports.ui.notice(playbackTexts.errorBySleep);
          return;
        }
        void switchStream(active, finite(position) ? position : 0, finite(duration) ? duration : 0);
        return;
    }
  }

  async function onEnded(active: ActivePlayback, duration: number): Promise<void> {
    if (finished.has(active.sessionId)) return;
    finished.add(active.sessionId);
    ports.bank.saveProgress(progressEntry(active, duration, duration, true));
    if (sleepBlocksAdvance()) {
      ports.ui.notice(playbackTexts.endedBySleep);
      return;
    }
    const advance = autoplay();
    // Without autoplay the close ends the playback like a user close, so the
    // closed event clears the sleep-timer state and the intent moves on.
    if (advance) episodeChange.add(active.sessionId);
    await command(advance ? { type: "close", message: "episode-change" } : { type: "close" });
    set({ playerOpen: false });
    if (advance && !sleepStop) {
      await playNextEpisode(active.anime, active.episode, active.audio, active.season, active.intent, "auto");
    }
  }

  async function onNext(active: ActivePlayback, position: unknown, duration: unknown): Promise<void> {
    if (finished.has(active.sessionId)) return;
    finished.add(active.sessionId);
    sleepStop = null;
    if (finite(position) && finite(duration) && duration > 0) {
      ports.bank.saveProgress(progressEntry(active, position, duration, position >= 0.9 * duration));
    }
    episodeChange.add(active.sessionId);
    await command({ type: "close", message: "episode-change" });
    set({ playerOpen: false });
    await playNextEpisode(active.anime, active.episode, active.audio, active.season, active.intent, "manual");
  }

  // ----- actions of the overlay and the settings page -----
  async function downloadCurrentEpisode(): Promise<void> {
    const active = record;
    if (!active) return;
    if (playsDownload(active)) return ports.ui.notice(playbackTexts.alreadyDownloaded);
    const existing = ports.downloads
      .items()
      .find(
        (item) =>
          item.status !== "error" &&
          item.anime?.id === active.anime.id &&
          item.season === active.season &&
          item.episode === active.episode.number &&
          item.audio === active.audio,
      );
    if (existing) {
      return ports.ui.notice(existing.status === "ready" ? playbackTexts.alreadyDownloaded : playbackTexts.downloading);
    }
    try {
      await ports.downloads.enqueueEpisodeDownload({
        anime: active.anime,
        season: active.season,
        episode: active.episode.number,
        ...(active.episode.title ? { episodeTitle: active.episode.title } : {}),
        audio: active.audio,
        sessionId: active.sessionId,
      });
      ports.ui.notice(playbackTexts.downloadStarted, active.anime);
    } catch (error) {
      ports.ui.notice(messageOf(error, playbackTexts.downloadFailed));
    }
  }

  function closePlayer(): void {
    preview.reset();
    set({ playerOpen: false, resolving: false });
    void command({ type: "close" });
  }

  async function setSleepTimer(minutes: number): Promise<void> {
    try {
      await ports.player.command({ type: "sleepTimer", minutes });
    } catch {
      ports.ui.notice(playbackTexts.sleepFailed);
    }
  }

  function pause(): void {
    void command({ type: "pause" });
  }

  function skipOpening(): void {
    const op = view.intervals.find((i) => i.type === "op");
    if (op) void command({ type: "seek", seconds: op.end });
  }

  /** Starts the party's episode for a party guest; answers the new session id or null. */
  async function openForParty(
    title: TitleItem,
    media: { season: number; episode: number; audio: Audio },
    resolved: PlaybackAnswer,
    position: number,
  ): Promise<string | null> {
    const episode = title.seasons?.find((s) => s.number === media.season)?.episodes.find((e) => e.number === media.episode);
    if (!episode) return null;
    const room = ports.party.media();
    const mine = newIntent();
    if (record) {
      episodeChange.add(record.sessionId);
      void command({ type: "close", message: "episode-change" });
    }
    const roomNow = ports.party.media();
    if (!isCurrent(mine) || !ports.party.connected() || roomNow?.code !== room?.code || roomNow?.revision !== room?.revision) {
      return null;
    }
    ports.ui.showDetails(title);
    ports.ui.selectSeason(media.season);
    set({ activeEpisode: episode, resolved });
    const first = (resolved.streams ?? []).find(hasAddress) ?? (resolved.streams ?? [])[0];
    if (!first) return null;
    await openStream(title, episode, media.season, first, media.audio, [], 0, position, 0, mine, true);
    return record && record.intent === mine && isCurrent(mine) ? record.sessionId : null;
  }

  /**
   * "Erneut versuchen" of a party guest whose playback of this title is still
   * current: the next offer is tried again from the stored position.
   */
  function retryAsPartyGuest(title: TitleItem): boolean {
    const active = record;
    if (!active || !ports.party.connected() || ports.party.canControl()) return false;
    if (!isCurrent(active.intent) || active.anime.id !== title.id) return false;
    const stored = storedEntry(ports.bank.progress(), active.anime, active.season, active.episode.number);
    active.switching = false;
    void switchStream(active, stored?.position ?? 0, stored?.duration ?? 0);
    return true;
  }

  // ----- resets used by the root -----
  /** `cancelStart`'s playback half: the root also moves its details generation. */
  function cancelStart(): void {
    newIntent();
    discard(view.resolved, playedAddresses());
    preview.reset();
    set({
      busyKind: null,
      resolving: false,
      startFeedback: null,
      activeEpisode: null,
      pendingSwitch: null,
      dialogOpen: false,
    });
  }

  /** Closes a running player and waits for its closed event, at most 2.5 s. */
  async function closePlayerAndReset(): Promise<void> {
    preview.reset();
    const active = record;
    if (active && view.playerOpen) {
      await new Promise<void>((resolve) => {
        const timer = setTimeout(done, CLOSE_WAIT_MS);
        function done() {
          clearTimeout(timer);
          if (closeWaiters.get(active!.sessionId) === done) closeWaiters.delete(active!.sessionId);
          resolve();
        }
        closeWaiters.set(active.sessionId, done);
        void command({ type: "close" });
      });
    }
    newIntent();
    record = null;
    sleepStop = null;
    set({
      playerOpen: false,
      resolving: false,
      pendingSwitch: null,
      dialogOpen: false,
      startFeedback: null,
      busyKind: null,
      sleepTimer: null,
    });
  }

  const unsubscribe = ports.player.subscribe(handleEvent);

  function dispose(): void {
    if (disposed) return;
    unsubscribe();
    newIntent();
    disposed = true;
    record = null;
    mapping = null;
    intro.clear();
    preview.reset();
    listeners.clear();
  }

  return {
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: (): PlaybackView => view,
    currentIntent: () => intent,
    newIntent,
    resolvePlayback,
    openEpisode,
    openStream,
    switchStream,
    playNextEpisode,
    confirmLanguageSwitch,
    cancelLanguageSwitch,
    downloadCurrentEpisode,
    closePlayer,
    closePlayerAndReset,
    setSleepTimer,
    pause,
    skipOpening,
    openForParty,
    retryAsPartyGuest,
    cancelStart,
    sleepBlocksAdvance,
    updateNextPreview,
    resetPreview: () => preview.reset(),
    /** After `skipIntro` changes: the opening goes again with the new auto-skip flag. */
    resendOpening: sendOpening,
    setStartFeedback: (startFeedback: StartFeedback | null, busyKind?: BusyKind) =>
      set(busyKind === undefined ? { startFeedback } : { startFeedback, busyKind }),
    setBusyKind: (busyKind: BusyKind) => set({ busyKind }),
    setActiveEpisode: (activeEpisode: EpisodeItem | null) => set({ activeEpisode }),
    dispose,
  };
}

export type Playback = ReturnType<typeof createPlayback>;
