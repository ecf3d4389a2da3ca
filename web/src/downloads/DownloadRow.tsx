import { Ban, CircleAlert, Clock, LoaderCircle, Play, RefreshCw, Trash2, X } from "lucide-react";
import { memo, useEffect, useRef, type KeyboardEvent } from "react";
import { classNames } from "../screens/shared/classNames";
import { downloadKind, formatDownloadSize, rowStatus, type DownloadRowEntry } from "./downloadRows";
import { isActiveStatus } from "./downloadQueue";
import type { DownloadItem } from "./nativeList";

export const audioName = (audio: string) => (audio === "en" ? "Englisch" : "Deutsch");

/** The texts a row is built from. */
export function rowTexts(row: DownloadRowEntry) {
  const status = rowStatus(row);
  const film = downloadKind(row.anime) === "film";
  const episodeLabel = film ? "Film" : `${row.season === 0 ? "Film" : `Staffel ${row.season}`} · Folge ${row.episode}`;
  const lineTitle = row.episodeTitle && !film ? `${episodeLabel} · ${row.episodeTitle}` : episodeLabel;
  const fileProgress = row.file?.status === "downloading" ? row.file.progress : undefined;
  const progress = Math.round(fileProgress ?? row.queued?.progress ?? row.file?.progress ?? 0);
  const active = isActiveStatus(status);
  return {
    status,
    active,
    lineTitle,
    fullName: `${row.anime.title}, ${lineTitle}`,
    audio: audioName(row.audio),
    progress,
    message: row.queued?.error || row.file?.error || "",
    total: formatDownloadSize(row.file?.totalBytes),
    downloaded: formatDownloadSize(row.file?.downloadedBytes),
    askText: active ? "Download abbrechen" : "Download entfernen",
  };
}

const joined = (...parts: Array<string | false | undefined>) => parts.filter(Boolean).join(" · ");

function statusLine(row: DownloadRowEntry, t: ReturnType<typeof rowTexts>): string {
  switch (t.status) {
    case "ready":
      return joined(t.audio, t.total || t.downloaded, "Bereit");
    case "downloading":
      return t.message || joined(t.audio, `${t.progress} %`, t.total ? `${t.downloaded || "0 MB"} von ${t.total}` : t.downloaded);
    case "queued":
      return `${t.audio} · ${row.queued?.needsResume ? "Ausstehend · Fortsetzen bestätigen" : "Wartet in der Warteschlange"}`;
    case "resolving":
      return `${t.audio} · Quelle wird vorbereitet …`;
    case "cancelled":
      return `${t.audio} · Abgebrochen`;
    default:
      return `${t.audio} · ${t.message || "Der Download ist fehlgeschlagen."}${row.queued ? "" : " Öffne den Titel und starte den Download dort erneut."}`;
  }
}

function StatusIcon({ status }: { status: string }) {
  switch (status) {
    case "ready":
      return <Play size={18} fill="currentColor" aria-hidden="true" />;
    case "queued":
      return <Clock size={18} aria-hidden="true" />;
    case "resolving":
    case "downloading":
      return <LoaderCircle size={18} className="spin" aria-hidden="true" />;
    case "cancelled":
      return <Ban size={18} aria-hidden="true" />;
    default:
      return <CircleAlert size={18} aria-hidden="true" />;
  }
}

export interface DownloadRowProps {
  row: DownloadRowEntry;
  confirming: boolean;
  removing: boolean;
  onPlay: (file: DownloadItem) => void;
  onOpenTitle: (file: DownloadItem) => void;
  onRetryQueued: (orderId: string) => void;
  onAskRemove: (key: string | null) => void;
  onCancel: () => void;
  onRemove: (row: DownloadRowEntry) => void;
  /** Receives the row's icon button, where the focus returns when the confirmation closes. */
  onAskButton?: (key: string, element: HTMLButtonElement | null) => void;
}

function Confirmation({ row, removing, onCancel, onRemove }: { row: DownloadRowEntry; removing: boolean; onCancel: () => void; onRemove: () => void }) {
  const t = rowTexts(row);
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => keep.current?.focus(), []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.stopPropagation();
    event.preventDefault();
    onCancel();
  };
  return (
    <div className="download-confirm" role="group" aria-label={`${t.askText}: ${t.fullName}`} onKeyDown={onKeyDown}>
      <div className="download-confirm-copy">
        <b>{t.active ? "Download abbrechen?" : "Download entfernen?"}</b>
        <p>
          {t.lineTitle}
          {t.active ? " wird nicht weiter geladen; bereits geladene Teile werden gelöscht." : " wird von diesem Gerät gelöscht."}
          {" Merkliste und Fortschritt bleiben erhalten."}
        </p>
      </div>
      <div className="download-confirm-actions">
        <button ref={keep} type="button" className="outline-button" disabled={removing} onClick={onCancel}>
          Behalten
        </button>
        <button type="button" className="primary-button is-danger" disabled={removing} onClick={onRemove}>
          {removing ? <LoaderCircle size={16} className="spin" aria-hidden="true" /> : null}
          {t.active ? "Download abbrechen" : "Entfernen"}
        </button>
      </div>
    </div>
  );
}

function DownloadRowView(props: DownloadRowProps) {
  const { row } = props;
  const t = rowTexts(row);
  const failedOrCancelled = t.status === "error" || t.status === "cancelled";
  const className = classNames("download-row", `is-${t.status}`);
  if (props.confirming) {
    return (
      <li className={className} data-download-status={t.status}>
        <Confirmation row={row} removing={props.removing} onCancel={props.onCancel} onRemove={() => props.onRemove(row)} />
      </li>
    );
  }
  const copy = (
    <span className="download-info">
      <b>{t.lineTitle}</b>
      <small>{statusLine(row, t)}</small>
    </span>
  );
  return (
    <li className={className} data-download-status={t.status}>
      {t.status === "ready" && row.file ? (
        <button
          type="button"
          className="download-main"
          aria-label={`${t.fullName} abspielen (${t.audio}, heruntergeladen)`}
          onClick={() => row.file && props.onPlay(row.file)}
        >
          <span className="download-state">
            <StatusIcon status={t.status} />
          </span>
          {copy}
        </button>
      ) : (
        <div className="download-main">
          <span className="download-state">
            <StatusIcon status={t.status} />
          </span>
          {copy}
        </div>
      )}
      {t.status === "downloading" ? (
        <div
          className="download-progress"
          role="progressbar"
          aria-label={`${t.fullName} wird heruntergeladen`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={t.progress}
        >
          <i style={{ width: `${t.progress}%` }} />
        </div>
      ) : null}
      <div className="download-actions">
        {failedOrCancelled && row.queued ? (
          <button
            type="button"
            className="outline-button"
            aria-label={`${t.fullName} erneut herunterladen`}
            onClick={() => row.queued && props.onRetryQueued(row.queued.id)}
          >
            <RefreshCw size={16} aria-hidden="true" />
            Erneut versuchen
          </button>
        ) : null}
        {t.status === "error" && !row.queued && row.file ? (
          <button
            type="button"
            className="outline-button"
            aria-label={`Titel öffnen, um ${t.fullName} erneut zu laden`}
            onClick={() => row.file && props.onOpenTitle(row.file)}
          >
            Titel öffnen
          </button>
        ) : null}
        {t.active || row.file ? (
          <button
            ref={(element) => props.onAskButton?.(row.key, element)}
            type="button"
            className="icon-button"
            aria-label={`${t.askText}: ${t.fullName}`}
            title={t.askText}
            onClick={() => props.onAskRemove(row.key)}
          >
            {t.active ? <X size={18} aria-hidden="true" /> : <Trash2 size={18} aria-hidden="true" />}
          </button>
        ) : null}
      </div>
    </li>
  );
}

/**
 * A progress event replaces one item; the other rows keep their file and
 * order objects and are not drawn again (the page passes stable callbacks).
 */
export const DownloadRow = memo(
  DownloadRowView,
  (before, after) =>
    before.row.key === after.row.key &&
    before.row.file === after.row.file &&
    before.row.queued === after.row.queued &&
    before.row.anime === after.row.anime &&
    before.confirming === after.confirming &&
    before.removing === after.removing &&
    before.onPlay === after.onPlay &&
    before.onOpenTitle === after.onOpenTitle &&
    before.onRetryQueued === after.onRetryQueued &&
    before.onAskRemove === after.onAskRemove &&
    before.onCancel === after.onCancel &&
    before.onRemove === after.onRemove &&
    before.onAskButton === after.onAskButton,
);
