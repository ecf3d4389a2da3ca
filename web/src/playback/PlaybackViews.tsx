// What the root shows around playback: the start panel, the language-switch
// dialog and the overlay of the main view while the player is open. The
// overlay sits under the hidden main view; nothing here animates or waits for
// animation frames, since a hidden view gets none.
import { ChevronLeft, Download, Languages, LoaderCircle, Pause, Play, SkipForward, X } from "lucide-react";
import { useEffect, useRef } from "react";
import type { SkipInterval } from "./introLookup";
import type { PendingLanguageSwitch, SleepTimerInfo, StartFeedback } from "./playback";
import { audioName, type EpisodeItem, type TitleItem } from "./playbackRules";
import { SleepTimerPicker } from "./SleepTimerPicker";

const episodeLine = (season: number | undefined, episode: number | undefined) =>
  season === 0 ? "Film" : `Staffel ${season} · Folge ${episode}`;

export interface StartFeedbackPanelProps {
  feedback: StartFeedback;
  loggedIn: boolean;
  detailsShown: boolean;
  onSignIn: () => void;
  onRetry: () => void;
  onCancel: () => void;
}

export function StartFeedbackPanel({ feedback, loggedIn, detailsShown, onSignIn, onRetry, onCancel }: StartFeedbackPanelProps) {
  const working = feedback.message === undefined;
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!detailsShown) cancelRef.current?.focus();
  }, [detailsShown, working]);
  const status = feedback.message ?? (feedback.kind === "resume" ? "Fortsetzen wird vorbereitet …" : "Folge wird vorbereitet …");
  const detail =
    feedback.kind === "resume"
      ? "Titeldaten und gespeicherte Position werden geladen."
      : `${episodeLine(feedback.season, feedback.episode?.number)} · ${audioName(feedback.audio ?? "de")} angefragt`;
  return (
    <section className="start-feedback" role="region" aria-label="Wiedergabestart" aria-busy={working}>
      {working ? <LoaderCircle className="spin" aria-hidden="true" /> : null}
      <span className="start-feedback-copy">
        <b>{feedback.anime.title}</b>
        <span role="status">{status}</span>
        <small>{detail}</small>
      </span>
      <span className="start-feedback-actions">
        {!working && !loggedIn ? (
          <button type="button" className="primary-button" onClick={onSignIn}>
            Anmelden
          </button>
        ) : null}
        {!working && loggedIn ? (
          <button type="button" className="outline-button" onClick={onRetry}>
            Erneut versuchen
          </button>
        ) : null}
        <button
          ref={cancelRef}
          type="button"
          className="outline-button"
          aria-label={working ? "Wiedergabestart abbrechen" : "Wiedergabehinweis ausblenden"}
          onClick={onCancel}
        >
          {working ? "Abbrechen" : "Ausblenden"}
        </button>
      </span>
    </section>
  );
}

export interface LanguageSwitchDialogProps {
  pending: PendingLanguageSwitch;
  onConfirm: () => void;
  onCancel: () => void;
}

export function LanguageSwitchDialog({ pending, onConfirm, onCancel }: LanguageSwitchDialogProps) {
  const language = audioName(pending.audio);
  return (
    <div
      className="modal-scrim high-scrim"
      role="presentation"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <section className="choice-dialog" role="dialog" aria-modal="true" aria-labelledby="language-title">
        <button type="button" className="dialog-close" aria-label="Schließen" onClick={onCancel}>
          <X aria-hidden="true" />
        </button>
        <span className="choice-icon">
          <Languages aria-hidden="true" />
        </span>
        <span className="eyebrow">Sprachwechsel</span>
        <h2 id="language-title">{`Auf ${language} fortfahren?`}</h2>
        <p className="choice-context">
          {pending.anime.title}
          {" · "}
          {pending.season === 0 ? "Film" : `Staffel ${pending.season}, Folge ${pending.episode.number}`}
        </p>
        <p className="language-confirm">{`Ab hier geht es auf ${language} weiter. Der Fortschritt bleibt erhalten.`}</p>
        <div className="language-actions">
          <button type="button" className="outline-button" onClick={onCancel}>
            Abbrechen
          </button>
          <button type="button" className="primary-button" onClick={onConfirm}>
            {`Auf ${language} fortfahren`}
          </button>
        </div>
      </section>
    </div>
  );
}

export interface PlayerOverlayProps {
  title: TitleItem | null;
  season: number;
  episode: EpisodeItem | null;
  intervals: SkipInterval[];
  sleepTimer: SleepTimerInfo | null;
  downloadable: boolean;
  onBack: () => void;
  onPause: () => void;
  onSkipIntro: () => void;
  onSleep: (minutes: number) => void;
  onDownload: () => void;
}

export function PlayerOverlay(props: PlayerOverlayProps) {
  const opening = props.intervals.some((i) => i.type === "op");
  const heading =
    props.season === 0
      ? "Film"
      : `Staffel ${props.season} · Folge ${props.episode?.number ?? ""}${props.episode?.title ? ` · ${props.episode.title}` : ""}`;
  return (
    <div className="player-overlay">
      <header className="player-top">
        <button type="button" className="player-icon" aria-label="Zurück" title="Zurück" onClick={props.onBack}>
          <ChevronLeft aria-hidden="true" />
        </button>
        <div className="player-heading">
          <b>{props.title?.title ?? ""}</b>
          <small>{heading}</small>
        </div>
        <button type="button" className="player-icon" aria-label="Wiedergabe pausieren" onClick={props.onPause}>
          <Pause aria-hidden="true" />
        </button>
      </header>
      <div className="native-player-wait" role="status" aria-live="polite">
        <span className="player-orbit">
          <Play fill="currentColor" aria-hidden="true" />
        </span>
        <b>Video wird geladen …</b>
        <span>Die Wiedergabe startet gleich hier. Mit „Zurück“ kehrst du jederzeit zu Tovel zurück.</span>
        {opening ? (
          <button type="button" className="skip-button" onClick={props.onSkipIntro}>
            <SkipForward aria-hidden="true" />
            Intro überspringen
          </button>
        ) : null}
        <SleepTimerPicker timer={props.sleepTimer} onSelect={props.onSleep} />
        {props.downloadable ? (
          <button type="button" className="outline-button" onClick={props.onDownload}>
            <Download aria-hidden="true" />
            Folge herunterladen
          </button>
        ) : null}
      </div>
    </div>
  );
}
