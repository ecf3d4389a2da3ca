// The interface's root: all page state, the shell with the page that is
// current, the details dialog, the playback start panel, the dialogs and the
// overlay shown while the player is open. Mounted afresh for every account
// mode and user (see App), so nothing here outlives a sign-in or sign-out.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { getCredentials, getProfileKey, signOut, useAccount } from "../account/accountStore";
import { clearProgress, getBankSnapshot, removeTitle, saveProgress as storeProgress, saveTitle, updateSettings, useBank } from "../bank/bankStore";
import { syncNow } from "../bank/sync";
import { nativePlayer } from "../host/native";
import { createPlayback } from "../playback/playback";
import type { EpisodeItem, TitleItem } from "../playback/playbackRules";
import { LanguageSwitchDialog, PlayerOverlay, StartFeedbackPanel } from "../playback/PlaybackViews";
import { createRelayRegistry } from "../playback/relay";
import { loadDetails, requestPlayback } from "../server/serverClient";
import {
  currentProgress,
  mediaKind,
  nextUnwatchedEpisode,
  progressKey,
  resumeTarget,
  type ProgressEntry,
} from "../screens/shared/progress";
import { shellStatus } from "../screens/shell/connectionTexts";
import { sectionOfKind } from "../screens/shell/mediaSection";
import { shellFrameProps, useNavigationState, type PageId } from "../screens/shell/navigationState";
import { mapEpisodeToMal } from "../titles/identity";
import { loadSkips } from "../titles/skips";
import type { AnimeRecord } from "../titles/records";
import {
  changeMalId,
  malIdField,
  overrideFor,
  readManualMalIds,
  withOverrides,
  writeManualMalIds,
  type ManualMalIds,
} from "./malOverrides";
import { undoConflictText, undoStep, type ProgressUndo } from "./progressUndo";
import * as screens from "./screens";
import { BootToast, NoticeToast, UndoBar } from "./Toasts";
import { useAnimeSearch, useContinueHints, useDiscoverList, useUniversalSearch } from "./useSearches";
import type { AuthMode } from "../signin/authInput";

const detailsFailed = "Details konnten nicht geladen werden.";
const resumeFailed = "Der Titel konnte nicht geladen werden.";
const malIdNotStored = "Die MAL-ID konnte nicht dauerhaft gespeichert werden.";
const SYNC_BEFORE_SIGN_OUT_MS = 4_000;

/** Writes an entry of the shared progress shape; the bank keeps only "de" and "en". */
function saveProgress(entry: ProgressEntry): void {
  storeProgress({ ...entry, audio: entry.audio === "en" ? "en" : "de" });
}

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

interface Notice {
  text: string;
  title?: TitleItem;
}

/** A subscriptions list names the shown title: the same id or the same aniworld reference. */
function subscribedTo(items: unknown, shown: TitleItem | null): boolean {
  if (!shown || !Array.isArray(items)) return false;
  const slug = shown.refs?.aniworld;
  return items.some((item) => {
    const anime = (item as { anime?: { id?: unknown; refs?: { aniworld?: unknown } } } | null)?.anime;
    return !!anime && (anime.id === shown.id || (slug !== undefined && anime.refs?.aniworld === slug));
  });
}

/** The season the details open on: the resume target's, else the first above 0, else the first. */
function openingSeason(title: TitleItem, progress: Record<string, ProgressEntry>): number {
  const target = resumeTarget(title, progress);
  if (target) return target.season;
  const seasons = title.seasons ?? [];
  return seasons.find((s) => s.number > 0)?.number ?? seasons[0]?.number ?? 1;
}

export function AppRoot() {
  const account = useAccount();
  const bank = useBank();
  const settings = bank.settings;
  const downloads = screens.useNativeDownloads();
  const queue = screens.useDownloadQueue();
  const profileKey = getProfileKey();
  const loggedIn = getCredentials() !== null;
  const guest = account.mode !== "account";

  const [libraryTab, setLibraryTab] = useState<"saved" | "downloads">("saved");
  const [searchRetry, setSearchRetry] = useState(0);
  const [discoverRetry, setDiscoverRetry] = useState(0);
  const [discoverWanted, setDiscoverWanted] = useState(false);
  const [detailsRequest, setDetailsRequest] = useState<TitleItem | null>(null);
  const [details, setDetails] = useState<TitleItem | null>(null);
  const [detailsLoading, setDetailsLoading] = useState(false);
  const [detailsError, setDetailsError] = useState("");
  const [selectedSeason, setSelectedSeason] = useState(1);
  const [malIdText, setMalIdText] = useState("");
  const [titleCache, setTitleCache] = useState<ReadonlyMap<string, TitleItem>>(new Map());
  const [manualMalIds, setManualMalIds] = useState<ManualMalIds>(() => readManualMalIds(localStorageOrNull()));
  const [undo, setUndo] = useState<ProgressUndo | null>(null);
  const [notice, setNotice] = useState<Notice>({ text: "" });
  const [notifyActive, setNotifyActive] = useState(false);
  const [authMode, setAuthMode] = useState<AuthMode | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const detailsGeneration = useRef(0);

  // The playback ports read the latest values through this reference.
  const latest = useRef({ manualMalIds, kind: "anime" as ReturnType<typeof mediaKind>, downloads });
  const showNotice = useCallback((text: string, title?: TitleItem) => setNotice({ text, title }), []);

  const [registry] = useState(() => createRelayRegistry());
  // The party sync opens the party's episode through the playback created below.
  const playbackRef = useRef<ReturnType<typeof createPlayback> | null>(null);
  const [party] = useState(() =>
    screens.createPartySync({
      state: screens.getParty,
      subscribe: screens.subscribeParty,
      details: loadDetails,
      resolve: (title: TitleItem, season: number, episode: number, audio: "de" | "en" | "auto") =>
        playbackRef.current?.resolvePlayback(title, season, episode, audio),
      open: (...args: Parameters<ReturnType<typeof createPlayback>["openForParty"]>) =>
        playbackRef.current?.openForParty(...args) ?? Promise.resolve(null),
      command: nativePlayer.command,
      notice: (text: string) => setNotice({ text }),
    }),
  );
  const [playback] = useState(() =>
    createPlayback({
      player: nativePlayer,
      registry,
      bank: {
        progress: () => getBankSnapshot().progress,
        settings: () => getBankSnapshot().settings,
        isSaved: (id) => getBankSnapshot().library.some((entry) => entry.id === id),
        saveProgress,
        saveTitle: (title) => saveTitle(title as unknown as { id: string } & Record<string, unknown>),
      },
      requestPlayback: (title, season, episode, audio, excluded) => requestPlayback(title, season, episode, audio, excluded),
      downloads: {
        supported: () => latest.current.downloads.supported,
        resolveOfflinePlayback: (title, season, episode, audio) => screens.resolveOfflinePlayback(title, season, episode, audio),
        openOfflineDownload: (id) => screens.openOfflineDownload(id),
        enqueueEpisodeDownload: (request) => screens.enqueueEpisodeDownload(request),
        items: () => screens.getNativeDownloadItems(),
      },
      party: {
        canControl: () => party.canControl(),
        connected: () => party.connected(),
        opened: (local, automatic) => party.opened(local, automatic),
        event: (event) => party.event(event),
        media: () => {
          const room = screens.getParty().room as { code?: string; playback?: { revision?: number } } | null;
          return room ? { code: String(room.code ?? ""), revision: Number(room.playback?.revision ?? 0) } : null;
        },
      },
      skips: { loadSkips, mapEpisodeToMal },
      malOverride: (id, season) => overrideFor(latest.current.manualMalIds, id, season),
      sectionKind: () => latest.current.kind,
      ui: { notice: showNotice, showDetails: (title) => setDetails(title), selectSeason: setSelectedSeason },
    }),
  );
  playbackRef.current = playback;
  const view = useSyncExternalStore(playback.subscribe, playback.getSnapshot, playback.getSnapshot);
  const startShown = view.startFeedback !== null && !view.playerOpen;

  const cancelStart = useCallback(() => {
    detailsGeneration.current += 1;
    playback.cancelStart();
    setDetailsLoading(false);
  }, [playback]);

  const nav = useNavigationState({
    universalSearch: settings.universalSearch !== false,
    onShellPage: () => {
      const v = playback.getSnapshot();
      if (v.startFeedback && !v.playerOpen) cancelStart();
    },
  });
  const kind = nav.kind;
  latest.current = { manualMalIds, kind, downloads };

  // ----- derived values -----
  const library = bank.library as unknown as TitleItem[];
  const kindLibrary = useMemo(() => library.filter((title) => mediaKind(title) === kind), [library, kind]);
  const savedIds = useMemo(() => new Set(library.map((title) => title.id)), [library]);
  const continueItems = useMemo(() => {
    const items = [];
    for (const title of kindLibrary) {
      const progress = currentProgress(bank.progress, title.id);
      if (!progress) continue;
      const cached = titleCache.get(title.id);
      const next = cached?.seasons ? nextUnwatchedEpisode(cached, bank.progress, progress) : undefined;
      const started = !progress.completed && (progress.position > 0 || progress.duration > 0);
      if (!started && !next) continue;
      items.push({
        anime: title,
        progress,
        ...(next ? { nextEpisode: { season: next.season, episode: next.episode.number } } : {}),
      });
    }
    return items.sort((a, b) => b.progress.updated_at - a.progress.updated_at);
  }, [kindLibrary, bank.progress, titleCache]);

  const hintCandidates = useMemo(
    () =>
      kindLibrary.filter(
        (title) => mediaKind(title) !== "film" && currentProgress(bank.progress, title.id)?.completed && !titleCache.has(title.id),
      ),
    [kindLibrary, bank.progress, titleCache],
  );
  useContinueHints(hintCandidates, (found) =>
    setTitleCache((cache) => {
      const next = new Map(cache);
      for (const title of found) next.set(title.id, title as TitleItem);
      return next;
    }),
  );

  const universalOn = nav.universalSearch;
  const animeSearch = useAnimeSearch(nav.globalQuery, !universalOn, searchRetry);
  const universal = useUniversalSearch(nav.globalQuery, universalOn, searchRetry);
  const animeSection = nav.mediaSection === "anime";
  useEffect(() => {
    if (animeSection && (nav.page === "discover" || nav.page === "surprise")) setDiscoverWanted(true);
  }, [animeSection, nav.page]);
  const discover = useDiscoverList(discoverWanted, discoverRetry);

  // ----- details -----
  const rememberTitle = useCallback((title: TitleItem) => {
    setTitleCache((cache) => new Map(cache).set(title.id, title));
  }, []);

  const beginDetails = useCallback(
    (title: TitleItem) => {
      const v = playback.getSnapshot();
      if (v.resolving || v.startFeedback) cancelStart();
      const generation = ++detailsGeneration.current;
      setDetailsRequest(title);
      setDetailsError("");
      setDetails(null);
      setDetailsLoading(true);
      setNotice({ text: "" });
      return generation;
    },
    [playback, cancelStart],
  );

  const loadMerged = useCallback(
    async (title: TitleItem) => {
      const loaded = await loadDetails(title as AnimeRecord);
      const merged = withOverrides(loaded, latest.current.manualMalIds);
      rememberTitle(merged);
      return merged;
    },
    [rememberTitle],
  );

  const openDetails = useCallback(
    async (title: TitleItem) => {
      const generation = beginDetails(title);
      playback.setBusyKind("details");
      try {
        const merged = await loadMerged(title);
        if (generation !== detailsGeneration.current) return;
        setDetails(merged);
        const season = openingSeason(merged, getBankSnapshot().progress);
        setSelectedSeason(season);
        setMalIdText(malIdField(merged, season));
      } catch (error) {
        if (generation === detailsGeneration.current) setDetailsError(messageOf(error, detailsFailed));
      } finally {
        if (generation === detailsGeneration.current) {
          setDetailsLoading(false);
          playback.setBusyKind(null);
        }
      }
    },
    [beginDetails, loadMerged, playback],
  );

  const closeDetails = useCallback(() => {
    if (playback.getSnapshot().busyKind !== null) cancelStart();
    else detailsGeneration.current += 1;
    setDetailsLoading(false);
    setDetails(null);
    setDetailsRequest(null);
    setDetailsError("");
    playback.setActiveEpisode(null);
    playback.setStartFeedback(null);
  }, [playback, cancelStart]);

  const resumeTitle = useCallback(
    async (title: TitleItem) => {
      const generation = beginDetails(title);
      playback.setStartFeedback({ kind: "resume", anime: title }, "resume");
      try {
        const merged = await loadMerged(title);
        if (generation !== detailsGeneration.current) return;
        setDetailsLoading(false);
        const target = resumeTarget(merged, getBankSnapshot().progress);
        if (!target) {
          playback.setStartFeedback(null, null);
          void openDetails(title);
          return;
        }
        setSelectedSeason(target.season);
        await playback.openEpisode(merged, target.episode as EpisodeItem, target.season);
      } catch (error) {
        if (generation === detailsGeneration.current) {
          setDetailsLoading(false);
          playback.setStartFeedback({ kind: "resume", anime: title, message: messageOf(error, resumeFailed) }, null);
        }
      }
    },
    [playback, beginDetails, loadMerged, openDetails],
  );

  const playFromDetails = useCallback(
    (episode: EpisodeItem, season: number = selectedSeason) => {
      if (!party.canControl()) return showNotice("Nur der Host kann die Folge für die Party auswählen.");
      if (!details) return;
      setSelectedSeason(season);
      playback.setActiveEpisode(episode);
      void playback.openEpisode(details, episode, season);
    },
    [details, selectedSeason, party, playback, showNotice],
  );

  const playDownload = useCallback(
    (entry: { anime?: TitleItem; season?: number; episode?: number; audio?: string }) => {
      const title = screens.offlineTitleDetails(entry) as unknown as TitleItem;
      const episode = title.seasons?.find((s) => s.number === entry.season)?.episodes.find((e) => e.number === entry.episode);
      if (!episode || entry.season === undefined) return showNotice("Dieser Download ist nicht mehr verfügbar.");
      setSelectedSeason(entry.season);
      void playback.openEpisode(title, episode, entry.season, entry.audio === "en" ? "en" : "de");
    },
    [playback, showNotice],
  );

  const openTitleInSection = useCallback(
    (title: TitleItem) => {
      nav.openTitleInSection(title);
      void openDetails(title);
    },
    [nav, openDetails],
  );

  const showTitleDownloads = useCallback(
    (title: TitleItem) => {
      const section = sectionOfKind(mediaKind(title));
      if (section !== nav.mediaSection) nav.onMediaSection(section, { preserveSearch: true });
      closeDetails();
      nav.openPage("library");
      setLibraryTab("downloads");
      setNotice({ text: "" });
      requestAnimationFrame(() => {
        const group = [...document.querySelectorAll<HTMLElement>(".download-group")].find(
          (element) => element.getAttribute("aria-label") === title.title,
        );
        const target = group ?? document.getElementById("downloads-heading");
        if (!target) return;
        target.tabIndex = -1;
        target.focus();
        target.scrollIntoView({ block: "center" });
      });
    },
    [nav, closeDetails],
  );

  // ----- watched flags and undo -----
  const toggleWatched = useCallback((title: TitleItem, episode: EpisodeItem, season: number) => {
    const key = progressKey(title.id, season, episode.number);
    const before = getBankSnapshot().progress[key] as ProgressEntry | undefined;
    const now = Date.now();
    const after: ProgressEntry = {
      anime_id: title.id,
      season,
      episode: episode.number,
      position: before?.position ?? 0,
      duration: before?.duration ?? 0,
      audio: before?.audio ?? "de",
      completed: !before?.completed,
      updated_at: now,
    };
    saveProgress(after);
    const written = (getBankSnapshot().progress[key] as ProgressEntry | undefined) ?? after;
    setUndo({
      key,
      before,
      after: written,
      appliedAt: Math.max(now, written.updated_at),
      message: after.completed ? "Als gesehen markiert." : "Als ungesehen markiert. Deine Wiedergabeposition bleibt erhalten.",
    });
  }, []);

  const resetEpisodeProgress = useCallback(
    (episode: EpisodeItem, season: number = selectedSeason) => {
      if (!details) return;
      const key = progressKey(details.id, season, episode.number);
      const before = getBankSnapshot().progress[key] as ProgressEntry | undefined;
      if (!before) return;
      clearProgress(details.id, season, episode.number);
      setUndo({ key, before, appliedAt: Date.now(), message: "Fortschritt zurückgesetzt." });
    },
    [details, selectedSeason],
  );

  const undoProgressChange = useCallback(() => {
    if (!undo) return;
    const step = undoStep(undo, getBankSnapshot().progress[undo.key] as ProgressEntry | undefined);
    if (step.kind === "conflict") showNotice(undoConflictText);
    else if (step.kind === "restore") saveProgress(step.entry);
    else {
      const parts = undo.key.split(":");
      const episode = Number(parts.pop());
      const season = Number(parts.pop());
      clearProgress(parts.join(":"), season, episode);
    }
    setUndo(null);
  }, [undo, showNotice]);

  // ----- seasons and MAL overrides -----
  const onSeason = useCallback(
    (season: number) => {
      setSelectedSeason(season);
      setMalIdText(malIdField(details, season));
    },
    [details],
  );

  const onMalId = useCallback(
    (text: string) => {
      setMalIdText(text);
      if (!details) return;
      const change = changeMalId(manualMalIds, details, selectedSeason, text);
      setManualMalIds(change.map);
      if (!writeManualMalIds(localStorageOrNull(), change.map)) showNotice(malIdNotStored);
      setDetails(change.title);
      rememberTitle(change.title);
      if (savedIds.has(details.id)) saveTitle(change.title as unknown as { id: string } & Record<string, unknown>);
    },
    [details, manualMalIds, selectedSeason, savedIds, rememberTitle, showNotice],
  );

  const toggleSaved = useCallback(() => {
    if (!details) return;
    if (savedIds.has(details.id)) removeTitle(details.id);
    else saveTitle(details as unknown as { id: string } & Record<string, unknown>);
  }, [details, savedIds]);

  // ----- account: sync, sign-out, closing the player first -----
  const onSync = useCallback(() => {
    setSyncing(true);
    void syncNow()
      .catch(() => undefined)
      .finally(() => setSyncing(false));
  }, []);

  const closePlayerAndReset = useCallback(async () => {
    await playback.closePlayerAndReset();
    detailsGeneration.current += 1;
    setDetails(null);
    setDetailsRequest(null);
    setDetailsError("");
    setDetailsLoading(false);
  }, [playback]);

  const signOutFlow = useCallback(async () => {
    setSigningOut(true);
    try {
      await screens.leaveParty().catch(() => undefined);
      await closePlayerAndReset();
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([
        syncNow().catch(() => undefined),
        new Promise<void>((resolve) => {
          timer = setTimeout(resolve, SYNC_BEFORE_SIGN_OUT_MS);
        }),
      ]);
      clearTimeout(timer);
      await signOut();
    } finally {
      setSigningOut(false);
    }
  }, [closePlayerAndReset]);

  // ----- effects -----
  useEffect(() => {
    const onStorageError = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (typeof detail === "string" && detail) showNotice(detail);
    };
    window.addEventListener("tovel-storage-error", onStorageError);
    return () => window.removeEventListener("tovel-storage-error", onStorageError);
  }, [showNotice]);

  useEffect(() => setNotifyActive(false), [details?.id, profileKey]);

  useEffect(() => {
    playback.resendOpening();
  }, [settings.skipIntro, playback]);

  useEffect(() => {
    playback.updateNextPreview();
  }, [settings.autoplay, settings.audio, view.sleepTimer, playback]);

  const firstKind = useRef(kind);
  useEffect(() => {
    if (firstKind.current === kind) return;
    firstKind.current = kind;
    playback.resetPreview();
  }, [kind, playback]);

  const downloadsTabShown = downloads.supported && nav.page === "library" && libraryTab === "downloads";
  useEffect(() => {
    if (downloadsTabShown) void screens.refreshNativeDownloads();
  }, [downloadsTabShown]);

  useEffect(
    () => () => {
      void registry.clear();
      playback.dispose();
      party.dispose();
    },
    [registry, playback, party],
  );

  // ----- rendering -----
  const detailsShown = details !== null && !detailsLoading;
  const status = shellStatus({ guest, online: bank.online, pending: bank.pending });
  const frame = shellFrameProps(nav.page, nav.mediaSection, status);
  const searchShown = universalOn && nav.globalQuery.trim() !== "" && nav.page === "discover";
  const mediaPageShown =
    !animeSection && !searchShown && (nav.page === "home" || nav.page === "discover" || (nav.page === "library" && !downloadsTabShown));
  const globalSearchMode = !universalOn && nav.globalQuery.trim() !== "";

  const startPanel = view.startFeedback && !view.playerOpen ? (
    <StartFeedbackPanel
      feedback={view.startFeedback}
      loggedIn={loggedIn}
      detailsShown={detailsShown}
      onSignIn={() => {
        cancelStart();
        setAuthMode("signin");
      }}
      onRetry={() => {
        const feedback = view.startFeedback!;
        if (feedback.kind === "resume") return void resumeTitle(feedback.anime);
        if (playback.retryAsPartyGuest(feedback.anime)) return;
        if (feedback.episode && feedback.season !== undefined) {
          void playback.openEpisode(feedback.anime, feedback.episode, feedback.season, feedback.downloadedAudio);
        }
      }}
      onCancel={cancelStart}
    />
  ) : null;

  const noticeToast = notice.text ? (
    <NoticeToast
      text={notice.text}
      withDownloads={notice.title !== undefined}
      onDownloads={() => notice.title && showTitleDownloads(notice.title)}
      onClose={() => setNotice({ text: "" })}
    />
  ) : null;

  const undoBar =
    undo && details && undo.key.startsWith(`${details.id}:`) ? (
      <UndoBar message={undo.message} onUndo={undoProgressChange} onDismiss={() => setUndo(null)} />
    ) : null;

  const openPage = (page: PageId) => () => nav.openPage(page);
  // What the release calendar and the week teaser share.
  const weekProps = {
    loadWeek: screens.calendarService.loadWeek,
    cache: screens.calendarService.cacheFor(profileKey),
    preferredAudio: settings.audio,
    loggedIn,
    onOpenAnime: openTitleInSection,
  };
  const activeSeason = details?.seasons?.find((s) => s.number === selectedSeason) ?? null;

  return (
    <>
      <div {...frame}>
        <screens.NavigationShell
          page={nav.page}
          onPage={nav.onPage}
          newsActive={nav.newsActive}
          onNews={nav.onNews}
          mediaSection={nav.mediaSection}
          onMediaSection={nav.onMediaSection}
          animeActive={nav.animeActive}
          libraryCount={kindLibrary.length}
          account={{ guest, username: account.user?.username ?? null, online: bank.online, pending: bank.pending, syncing, onSync }}
          search={
            <screens.SearchField
              value={nav.search.value}
              label={nav.search.label}
              placeholder={nav.search.placeholder}
              onChange={nav.search.onChange}
              onClear={nav.search.onClear}
              ref={nav.search.ref}
            />
          }
          onOpenSearch={nav.onOpenSearch}
          party={view.playerOpen ? null : <screens.PartyIndicator onManage={() => nav.requestSettingsGroup("connections")} />}
        >
          {nav.page === "library" && downloads.supported ? (
            <screens.LibraryTabs
              tab={libraryTab}
              onTab={setLibraryTab}
              count={screens.downloadSummary(downloads.items, queue.items)[kind].total}
              failed={Object.values(screens.downloadSummary(downloads.items, queue.items)).reduce((sum, entry) => sum + entry.failed, 0)}
            />
          ) : null}
          {nav.newsActive ? <screens.NewsTabs page={nav.lastNewsPage} onPage={nav.onPage} /> : null}
          {downloadsTabShown ? (
            <div className="page-content">
              <screens.DownloadsPage
                items={downloads.items}
                queue={queue.items}
                kind={kind}
                summary={screens.downloadSummary(downloads.items, queue.items)}
                onKind={(next: string) => nav.onMediaSection(next === "film" ? "movies" : (next as "anime" | "series"))}
                loading={downloads.loading}
                error={downloads.error}
                onPlay={playDownload}
                onOpenTitle={(entry: { anime: TitleItem }) => void openDetails(entry.anime)}
                onRetry={() => void screens.refreshNativeDownloads()}
                onNotice={(text: string) => showNotice(text)}
              />
            </div>
          ) : null}
          {searchShown ? (
            <screens.UniversalSearchPage
              state={universal}
              onOpen={(title) => openTitleInSection(title as TitleItem)}
              onClear={() => nav.setGlobalQuery("")}
              onRetry={() => setSearchRetry((n) => n + 1)}
            />
          ) : null}
          {mediaPageShown ? (
            <screens.MediaCatalogPage
              key={`${kind}:${nav.page}`}
              kind={kind}
              tabbed={downloads.supported}
              view={nav.page === "library" ? "library" : nav.sectionQuery.trim() !== "" ? "discover" : nav.page === "home" ? "home" : "discover"}
              query={nav.page === "library" ? "" : universalOn ? "" : nav.sectionQuery}
              library={kindLibrary}
              continueItems={continueItems}
              progress={bank.progress}
              onOpen={openDetails}
              onClearSearch={() => nav.setSectionQuery("")}
              onDiscover={openPage("discover")}
              onLibrary={openPage("library")}
              onResume={resumeTitle}
            />
          ) : null}
          {nav.page === "calendar" ? (
            <div className="page-content news-page">
              <screens.ReleaseCalendar key={profileKey} {...weekProps} onSignIn={() => setAuthMode("signin")} />
            </div>
          ) : null}
          {nav.page === "notifications" ? (
            <div className="page-content news-page">
              <screens.NotificationInbox
                key={profileKey}
                loggedIn={loggedIn}
                onSignIn={() => setAuthMode("signin")}
                loadInbox={screens.dubSubscriptions.loadInbox}
                markRead={screens.dubSubscriptions.markRead}
                onOpenAnime={openTitleInSection}
                delivery="in-app"
              />
            </div>
          ) : null}
          {nav.page === "home" && animeSection ? (
            <screens.HomePage
              weekTeaser={
                <screens.WeekTeaser key={profileKey} {...weekProps} onCalendar={openPage("calendar")} />
              }
              audio={settings.audio}
              library={kindLibrary}
              continueItems={continueItems}
              onOpen={openDetails}
              onExplore={openPage("discover")}
              onResume={resumeTitle}
              onLibrary={openPage("library")}
              fallback={discover.items}
              fallbackLoading={discover.loading}
              onNeedFallback={() => setDiscoverWanted(true)}
            />
          ) : null}
          {nav.page === "discover" && animeSection && !searchShown ? (
            <screens.DiscoverPage
              items={globalSearchMode ? animeSearch.results : discover.items}
              loading={globalSearchMode ? animeSearch.loading : discover.loading}
              error={globalSearchMode ? animeSearch.error : discover.error}
              onRetry={() => (globalSearchMode ? setSearchRetry((n) => n + 1) : setDiscoverRetry((n) => n + 1))}
              query={nav.globalQuery}
              onOpen={(title) => void openDetails(title as TitleItem)}
              onClear={() => nav.setGlobalQuery("")}
              onSurprise={nav.openSurpriseFromDiscover}
            />
          ) : null}
          {nav.page === "surprise" && animeSection ? (
            <screens.SurprisePage
              known={[...kindLibrary, ...discover.items]}
              rejected={settings.surpriseRejected ?? []}
              onRejectedChange={(list: string[]) => updateSettings({ surpriseRejected: list.slice(-200) })}
              onWatch={openDetails}
              onBack={nav.surpriseFromDiscover ? openPage("discover") : undefined}
            />
          ) : null}
          {nav.page === "library" && animeSection && !downloadsTabShown ? (
            <screens.LibraryPage
              items={kindLibrary}
              continueItems={continueItems}
              progress={bank.progress}
              onOpen={openDetails}
              onResume={resumeTitle}
              onExplore={openPage("discover")}
              tabbed={downloads.supported}
            />
          ) : null}
          {nav.page === "settings" ? (
            <screens.SettingsPage
              settings={settings}
              onChange={updateSettings}
              syncing={syncing}
              pending={bank.pending}
              online={bank.online}
              onSync={onSync}
              account={account}
              signingOut={signingOut}
              onSignOut={signOutFlow}
              onAuth={(mode: AuthMode) => setAuthMode(mode)}
              sleepTimer={view.sleepTimer}
              playerActive={view.playerOpen}
              onSleep={(minutes: number) => void playback.setSleepTimer(minutes)}
              onResetSurprise={() => updateSettings({ surpriseRejected: [] })}
              updateSlot={<screens.UpdateCard />}
              groupRequest={nav.settingsGroup}
              onFindAnime={(text: string) => {
                if (nav.mediaSection !== "anime") nav.onMediaSection("anime", { preserveSearch: true });
                nav.openPage("discover");
                nav.setGlobalQuery(text);
              }}
            />
          ) : null}
          <div className="toast-stack">
            <screens.UpdateBanner hidden={view.playerOpen || nav.page === "settings"} onDetails={openPage("settings")} />
            {!bank.ready ? <BootToast /> : null}
            {detailsShown ? null : noticeToast}
          </div>
        </screens.NavigationShell>
      </div>
      {startPanel && !details && !detailsLoading ? <div className="start-feedback-standalone">{startPanel}</div> : null}
      {details || detailsLoading || detailsError ? (
        <screens.DetailsDialog
          title={detailsRequest}
          error={detailsError}
          onRetry={detailsRequest ? () => void openDetails(detailsRequest) : undefined}
          playbackStatus={startPanel}
          progressStatus={undoBar}
          noticeStatus={detailsShown ? noticeToast : null}
          onResetProgress={resetEpisodeProgress}
          onOpenDownloads={details ? () => showTitleDownloads(details) : undefined}
          details={details}
          loading={detailsLoading}
          season={selectedSeason}
          activeSeason={activeSeason}
          progress={bank.progress}
          isSaved={details ? savedIds.has(details.id) : false}
          onClose={closeDetails}
          onSeason={onSeason}
          onPlay={(episode, season) => playFromDetails(episode as EpisodeItem, season)}
          onSave={toggleSaved}
          onWatched={(episode) => details && toggleWatched(details, episode as EpisodeItem, selectedSeason)}
          onMalId={onMalId}
          malId={malIdText}
          activeEpisode={view.resolving ? view.activeEpisode : null}
          tv={false}
          audioSetting={settings.audio}
          onNotice={(text: string) => showNotice(text)}
          notifyActive={notifyActive}
          notifySlot={
            details && mediaKind(details) === "anime" ? (
              <screens.DubNotificationPanel
                key={`${profileKey}|${details.id}`}
                anime={details}
                preferredAudio={settings.audio}
                loggedIn={loggedIn}
                onSignIn={() => setAuthMode("signin")}
                loadSubscriptions={async () => {
                  const answer = await screens.dubSubscriptions.loadSubscriptions();
                  setNotifyActive(subscribedTo(answer?.items, details));
                  return answer;
                }}
                onSubscriptionsChange={(items: unknown[]) => setNotifyActive(subscribedTo(items, details))}
                subscribe={screens.dubSubscriptions.subscribe}
                unsubscribe={screens.dubSubscriptions.unsubscribe}
                delivery="in-app"
                onOpenInbox={() => {
                  closeDetails();
                  nav.openPage("notifications");
                }}
              />
            ) : null
          }
        />
      ) : null}
      {view.pendingSwitch && view.dialogOpen ? (
        <LanguageSwitchDialog
          pending={view.pendingSwitch}
          onConfirm={() => void playback.confirmLanguageSwitch()}
          onCancel={() => playback.cancelLanguageSwitch()}
        />
      ) : null}
      {authMode ? (
        <screens.AuthDialog mode={authMode} onModeChange={setAuthMode} onClose={() => setAuthMode(null)} beforeSubmit={closePlayerAndReset} />
      ) : null}
      {view.playerOpen ? (
        <PlayerOverlay
          title={view.record?.anime ?? details}
          season={view.record?.season ?? selectedSeason}
          episode={view.record?.episode ?? view.activeEpisode}
          intervals={view.intervals}
          sleepTimer={view.sleepTimer}
          downloadable={downloads.supported && view.record?.stream.provider !== "offline"}
          onBack={() => playback.closePlayer()}
          onPause={() => playback.pause()}
          onSkipIntro={() => playback.skipOpening()}
          onSleep={(minutes) => void playback.setSleepTimer(minutes)}
          onDownload={() => void playback.downloadCurrentEpisode()}
        />
      ) : null}
    </>
  );
}
