// The modal view of one title: artwork, facts, the play, save and download
// buttons, the season chooser and the episode list. The root owns the title
// and carries out every action; the dialog draws and reports.
import {
  Bell,
  BellRing,
  Bookmark,
  Check,
  ChevronDown,
  Clapperboard,
  Clock,
  Download,
  Film,
  LoaderCircle,
  Play,
  X,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import * as services from "../../app/screens";
import { progressiveBudgets, useLiteMode } from "../../performance/progressive";
import type { AnimeRecord, EpisodeRecord, SeasonRecord } from "../../titles/records";
import { ArtCredit } from "../shared/ArtCredit";
import { classNames } from "../shared/classNames";
import { CoverImage } from "../shared/CoverImage";
import { EmptyState } from "../shared/EmptyState";
import { LoadError } from "../shared/LoadError";
import {
  currentProgress,

  mediaKind,
  progressKey,
  progressPercent,
  resumeTarget,
  type ProgressMap,
} from "../shared/progress";
import { ProgressiveList } from "../shared/ProgressiveList";
import { TitleArtwork } from "../shared/TitleArtwork";
import { TitlePoster } from "../shared/TitlePoster";
import {
  audioNoteText,
  badgeTitles,
  catalogNote,
  detailGenres,
  detailsMetaLine,
  downloadAllLabel,
  downloadAllNote,
  episodeBadges,
  episodeMinimum,
  episodeSubline,
  eyebrowText,
  playLabel,
  resumeHintText,
  validMalText,
  type EpisodeDownloadState,
} from "./detailsRules";

export interface DetailsDialogProps {
  details: AnimeRecord | null;
  loading: boolean;
  title?: { title?: string } | null;
  error: string;
  onRetry?: () => void;
  season: number;
  activeSeason?: SeasonRecord | null;
  progress: ProgressMap;
  isSaved?: boolean;
  activeEpisode?: EpisodeRecord | null;
  malId?: string;
  audioSetting?: string;
  notifySlot?: ReactNode;
  notifyActive?: boolean;
  playbackStatus?: ReactNode;
  progressStatus?: ReactNode;
  noticeStatus?: ReactNode;
  tv?: boolean;
  onClose: () => void;
  onSeason: (season: number) => void;
  onPlay: (episode: EpisodeRecord, season?: number) => void;
  onSave?: () => void;
  onWatched: (episode: EpisodeRecord) => void;
  onResetProgress?: (episode: EpisodeRecord, season: number) => void;
  onMalId?: (text: string) => void;
  onOpenDownloads?: () => void;
  onNotice?: (text: string) => void;
}

function DetailsBackdrop({ anime }: { anime: AnimeRecord }) {
  return (
    <TitleArtwork anime={anime}>
      {({ banner, cover, bannerState, credit }) => {
        const bannerShown = banner?.state === "ready";
        return (
          <>
            <div
              className={classNames("details-backdrop", bannerShown && "details-backdrop--banner")}
              aria-hidden="true"
              data-cover={cover.state}
              data-banner={bannerState}
            >
              {bannerShown ? (
                <img src={banner.src} alt="" decoding="async" onError={banner.onError} />
              ) : cover.state === "ready" ? (
                <img src={cover.src} alt="" decoding="async" onError={cover.onError} />
              ) : null}
            </div>
            <ArtCredit name={credit} className="details-art-credit" />
          </>
        );
      }}
    </TitleArtwork>
  );
}

function MalField({ malId, resetKey, onMalId }: { malId: string; resetKey: string; onMalId?: (text: string) => void }) {
  const [field, setField] = useState({ key: resetKey, source: malId, text: malId });
  let current = field;
  if (field.key !== resetKey || field.source !== malId) current = { key: resetKey, source: malId, text: malId };
  if (current !== field) setField(current);
  const valid = validMalText(current.text);
  return (
    <div className="mal-row">
      <span>
        <b>MAL-ID</b>
        <small>Die Zahl aus der MyAnimeList-Adresse dieser Staffel</small>
      </span>
      <input
        aria-label="MAL-ID"
        inputMode="numeric"
        pattern="[1-9][0-9]{0,9}"
        maxLength={10}
        placeholder="z. B. 5114"
        value={current.text}
        aria-invalid={valid ? undefined : true}
        className={valid ? undefined : "is-invalid"}
        onChange={(event) => {
          const text = event.target.value;
          setField({ ...current, text });
          if (validMalText(text)) onMalId?.(text);
        }}
      />
      {valid ? null : (
        <small className="mal-validation" role="status">
          Gib eine positive Zahl mit höchstens 10 Ziffern ein oder lasse das Feld leer.
        </small>
      )}
    </div>
  );
}

function EpisodeRow(props: {
  anime: AnimeRecord;
  film: boolean;
  season: number;
  episode: EpisodeRecord;
  progress: ProgressMap;
  starting: boolean;
  downloads: ReturnType<typeof services.useDownloadActions>;
  onPlay: DetailsDialogProps["onPlay"];
  onWatched: DetailsDialogProps["onWatched"];
  onResetProgress?: DetailsDialogProps["onResetProgress"];
  onNotice: (text: string) => void;
}) {
  const { anime, film, season, episode, downloads } = props;
  const entry = props.progress[progressKey(anime.id, season, episode.number)];
  const watched = entry?.completed === true;
  const started = !!entry && !entry.completed && entry.position > 0 && entry.duration > 0;
  const badges = episodeBadges(episode);
  const subline = episodeSubline(film, anime.year, season, episode, entry);
  const state = downloads.stateOf(season, episode.number) as EpisodeDownloadState | undefined;
  const stored = state?.storedAudios ?? [];
  const watchedButton = useRef<HTMLButtonElement>(null);
  const disclosure = useRef<HTMLDetailsElement>(null);
  const resettable = !!props.onResetProgress && !!entry && (entry.position > 0 || entry.duration > 0 || entry.completed);
  const name = `Folge ${episode.number}`;
  return (
    <article className={classNames("episode-row", watched && "is-watched", started && "is-started", resettable && "has-progress-actions")}>
      <button type="button" className="episode-main" aria-label={film ? "Film abspielen" : `Folge ${episode.number} abspielen`} onClick={() => props.onPlay(episode, season)}>
        <span className="episode-index">
          {props.starting ? (
            <LoaderCircle className="spin" aria-hidden="true" />
          ) : (
            <>
              {film ? <Film aria-hidden="true" /> : <em>{episode.number}</em>}
              <Play fill="currentColor" aria-hidden="true" />
            </>
          )}
        </span>
        <span className="episode-info">
          <b>{film ? anime.title : episode.title?.trim() ? episode.title : `Folge ${episode.number}`}</b>
          {subline ? <small>{subline}</small> : null}
          {started ? (
            <span className="episode-progress">
              <i style={{ width: `${progressPercent(entry)}%` }} />
            </span>
          ) : null}
          <small className="episode-audio-hint">{catalogNote(badges)}</small>
          {stored.length > 0 ? (
            <small className="episode-audio-hint episode-offline-hint">Offline gespeichert: {stored.map((a) => services.offlineAudioName(a)).join(" · ")}</small>
          ) : null}
        </span>
      </button>
      {badges.length > 0 ? (
        <div className="episode-badges">
          {badges.map((badge) => (
            <span key={badge} className={badge === "JP" ? "jp-badge" : undefined} title={badgeTitles[badge]}>
              {badge}
            </span>
          ))}
        </div>
      ) : null}
      {!film && downloads.supported ? (
        <services.EpisodeDownloadButton state={state} name={name} busy={downloads.busy} onRequest={() => downloads.request([episode], season)} onInfo={props.onNotice} />
      ) : null}
      <button
        ref={watchedButton}
        type="button"
        className={classNames("watched-button", watched && "is-watched")}
        aria-pressed={watched}
        aria-label={film ? `Film als ${watched ? "ungesehen" : "gesehen"} markieren` : `Folge ${episode.number} als ${watched ? "ungesehen" : "gesehen"} markieren`}
        title={watched ? "Als ungesehen markieren · Position bleibt erhalten" : "Als gesehen markieren"}
        onClick={() => props.onWatched(episode)}
      >
        <Check aria-hidden="true" />
      </button>
      {resettable ? (
        <details className="episode-progress-actions" ref={disclosure}>
          <summary>{film ? "Filmfortschritt verwalten" : `Fortschritt für Folge ${episode.number} verwalten`}</summary>
          <div className="episode-reset-confirm">
            <p>Gespeicherte Position und Gesehen-Markierung {film ? "dieses Films" : "dieser Folge"} zurücksetzen? Die heruntergeladene Datei bleibt erhalten.</p>
            <button
              type="button"
              className="outline-button"
              onClick={() => {
                const element = disclosure.current;
                if (element) element.open = false;
                element?.querySelector("summary")?.focus();
              }}
            >
              Behalten
            </button>
            <button
              type="button"
              className="outline-button"
              onClick={() => {
                watchedButton.current?.focus();
                props.onResetProgress?.(episode, season);
              }}
            >
              Fortschritt zurücksetzen
            </button>
          </div>
        </details>
      ) : null}
    </article>
  );
}

export function DetailsDialog(props: DetailsDialogProps) {
  const { details, onClose } = props;
  const lite = useLiteMode();
  const notice = props.onNotice ?? (() => undefined);
  const downloads = services.useDownloadActions(details, props.season, props.audioSetting ?? "auto", notice);

  // Escape closes unless another handler (the download consent dialog) took it first.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const name = details?.title || props.title?.title || "Details";
  const kind = details ? mediaKind(details) : undefined;
  let body: ReactNode;
  if (props.error && !details) {
    body = (
      <div className="details-load-feedback">
        <h2>{props.title?.title || "Titeldetails"}</h2>
        {props.onRetry ? (
          <LoadError title="Details konnten nicht geladen werden" message={props.error} onRetry={props.onRetry} />
        ) : (
          <p role="alert">{props.error}</p>
        )}
      </div>
    );
  } else if (props.loading || !details || !kind) {
    body = (
      <div className="details-loading" role="status">
        <LoaderCircle className="spin" aria-hidden="true" />
        {props.title?.title ? <b>{props.title.title}</b> : null}
        <span>Details werden geladen …</span>
      </div>
    );
  } else {
    const film = kind === "film";
    const seasons = Array.isArray(details.seasons) ? details.seasons : [];
    const season = props.activeSeason ?? null;
    const episodes = Array.isArray(season?.episodes) ? season.episodes : [];
    const current = currentProgress(props.progress, details.id);
    const target = resumeTarget(details, props.progress);
    const genres = detailGenres(details);
    const states = episodes.map((e) => downloads.stateOf(props.season, e.number) as EpisodeDownloadState | undefined);
    const allReady = episodes.length > 0 && states.every((s) => s?.status === "ready");
    const working = states.some((s) => s && s.status !== "ready" && s.status !== "error");
    const minimum = episodeMinimum(episodes, props.season, {
      target: target ? { season: target.season, episode: target.episode.number } : null,
      current: current ? { season: current.season, episode: current.episode } : null,
      active: props.activeEpisode?.number ?? null,
    });
    const note = downloadAllNote(film, props.season, states);
    body = (
      <>
        <div className="details-hero">
          {kind === "anime" ? (
            !lite ? (
              <CoverImage url={details.cover}>
                {(cover) => (
                  <div className="details-backdrop" aria-hidden="true" data-cover={cover.state}>
                    {cover.state === "ready" ? <img src={cover.src} alt="" decoding="async" onError={cover.onError} /> : null}
                  </div>
                )}
              </CoverImage>
            ) : null
          ) : (
            <DetailsBackdrop anime={details} />
          )}
          <div className="details-lead">
            <TitlePoster anime={details} className="details-poster" eager />
            <div className="details-copy">
              <span className="eyebrow">{eyebrowText(kind, details.year)}</span>
              <h2>{details.title}</h2>
              {!film ? <p className="details-meta">{detailsMetaLine(details)}</p> : null}
              {genres.length > 0 ? (
                <ul className="details-tags" aria-label="Genres">
                  {genres.map((genre) => (
                    <li key={genre}>{genre}</li>
                  ))}
                </ul>
              ) : null}
            </div>
          </div>
        </div>
        <div className="details-body">
          <div className="details-actions">
            <button type="button" className="primary-button" disabled={!target} onClick={() => target && props.onPlay(target.episode, target.season)}>
              <Play fill="currentColor" aria-hidden="true" />
              {playLabel(kind, current, target)}
            </button>
            <button type="button" className={classNames("outline-button save-button", props.isSaved && "saved")} aria-pressed={!!props.isSaved} onClick={props.onSave}>
              {props.isSaved ? <Check aria-hidden="true" /> : <Bookmark aria-hidden="true" />}
              {props.isSaved ? "Gespeichert" : "Merken"}
            </button>
            {downloads.supported && episodes.length > 0 ? (
              <button
                type="button"
                className="outline-button download-all"
                disabled={downloads.busy || allReady || (film && working)}
                onClick={() => downloads.request(episodes, props.season)}
              >
                {downloads.busy ? <LoaderCircle className="spin" aria-hidden="true" /> : allReady ? <Check aria-hidden="true" /> : <Download aria-hidden="true" />}
                <span>
                  {downloadAllLabel(film, props.season, allReady)}
                  {note ? <small>{note}</small> : null}
                </span>
              </button>
            ) : null}
          </div>
          {downloads.supported && downloads.hasDownloads && props.onOpenDownloads ? (
            <div className="title-download-access">
              <p>Downloads und ausstehende Folgen dieses Titels verwalten.</p>
              <button type="button" className="outline-button" onClick={props.onOpenDownloads}>
                <Download aria-hidden="true" />
                Downloads ansehen
              </button>
            </div>
          ) : null}
          <p className="details-audio-note">{audioNoteText(props.audioSetting)}</p>
          {props.playbackStatus}
          {props.progressStatus}
          {props.noticeStatus}
          {!downloads.supported ? (
            <p className="download-hint">Downloads sind in der installierten App verfügbar.</p>
          ) : downloads.queueError ? (
            <p className="download-hint" role="status">
              {downloads.queueError}
            </p>
          ) : null}
          {current && !current.completed ? (
            <p className="resume-hint">
              <Clock aria-hidden="true" />
              {resumeHintText(kind, current)}
            </p>
          ) : null}
          <div className="details-columns">
            <div className="details-about">
              <p className="details-description">{details.description || "Noch keine Beschreibung verfügbar."}</p>
              {props.notifySlot ? (
                <details className="details-notify">
                  <summary>
                    <span className={classNames("details-notify-icon", props.notifyActive && "is-on")}>
                      {props.notifyActive ? <BellRing aria-hidden="true" /> : <Bell aria-hidden="true" />}
                    </span>
                    <span className="details-notify-text">
                      <b>Benachrichtigungen</b>
                      <small>{props.notifyActive ? "Aktiv für neue Dub-Folgen" : "Bei neuen Dub-Folgen Bescheid bekommen"}</small>
                    </span>
                    <ChevronDown aria-hidden="true" />
                  </summary>
                  {props.notifySlot}
                </details>
              ) : null}
              {kind === "anime" ? (
                <details className="intro-correction" key={`${details.id}:${props.season}`}>
                  <summary>
                    Intro-Zeitmarken korrigieren <ChevronDown aria-hidden="true" />
                  </summary>
                  <p>
                    Optional: Ordne diese Staffel dem passenden Eintrag bei MyAnimeList zu, wenn Intro-Zeitmarken fehlen oder zur falschen Staffel gehören. Die
                    Wiedergabe funktioniert auch ohne diese Angabe.
                  </p>
                  <MalField malId={props.malId ?? ""} resetKey={`${details.id}\u0000${props.season}`} onMalId={props.onMalId} />
                </details>
              ) : null}
            </div>
            <div className="details-episodes">
              <div className="details-episode-column">
                <div className="details-toolbar">
                  <h3>{film ? "Film" : "Folgen"}</h3>
                  {!film && seasons.length > 0 ? (
                    <label className="season-select">
                      <span>Staffel</span>
                      <select value={props.season} onChange={(event) => props.onSeason(Number(event.target.value))}>
                        {seasons.map((s) => (
                          <option key={s.number} value={s.number}>
                            {s.number === 0 ? "Filme" : `Staffel ${s.number}`}
                          </option>
                        ))}
                      </select>
                      <ChevronDown aria-hidden="true" />
                    </label>
                  ) : null}
                </div>
                {episodes.length > 0 ? (
                  <ProgressiveList
                    className="episode-list"
                    budget={progressiveBudgets.episodes}
                    noun="Folgen"
                    resetKey={`${details.id}\u0000${props.season}`}
                    minimum={minimum}
                    items={episodes}
                    render={(episode) => (
                      <EpisodeRow
                        anime={details}
                        film={film}
                        season={props.season}
                        episode={episode}
                        progress={props.progress}
                        starting={props.activeEpisode?.number === episode.number}
                        downloads={downloads}
                        onPlay={props.onPlay}
                        onWatched={props.onWatched}
                        onResetProgress={props.onResetProgress}
                        onNotice={notice}
                      />
                    )}
                  />
                ) : (
                  <EmptyState
                    icon={Clapperboard}
                    title="Keine Folgen gefunden"
                    copy={film ? "Die Quelle nennt für diesen Film keinen Eintrag." : "Für diese Staffel sind derzeit keine Folgen bekannt."}
                  />
                )}
              </div>
            </div>
          </div>
        </div>
        {downloads.dialog}
      </>
    );
  }

  return (
    <div
      className="modal-scrim details-scrim"
      role="presentation"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <section className="details-dialog" role="dialog" aria-modal="true" aria-label={name} data-media-kind={details ? kind : undefined}>
        <button type="button" className="dialog-close" aria-label="Schließen" onClick={onClose}>
          <X aria-hidden="true" />
        </button>
        {body}
      </section>
    </div>
  );
}

