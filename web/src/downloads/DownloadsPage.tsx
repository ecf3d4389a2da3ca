// The "Downloads" tab of "Meine Liste": files and orders of one media kind,
// grouped by title, with playing, retrying, cancelling and removing.
import { CircleAlert, Download, LoaderCircle, RefreshCw } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { usePageBack } from "../screens/shared/backActions";
import { EmptyState } from "../screens/shared/EmptyState";
import { Poster } from "../screens/shared/Poster";
import { messageOr } from "./downloadProfile";
import {
  cancelDownloadOrder,
  isActiveStatus,
  removeDownloadFile,
  resumePendingOrders,
  retryDownloadOrder,
  useDownloadQueue,
  type DownloadOrder,
} from "./downloadQueue";
import { DownloadRow, type DownloadRowProps } from "./DownloadRow";
import {
  DOWNLOAD_KINDS,
  downloadKind,
  downloadKindLabels,
  formatDownloadSize,
  mergeDownloadRows,
  rowStatus,
  type DownloadKind,
  type DownloadRowEntry,
  type DownloadSummary,
} from "./downloadRows";
import type { DownloadItem } from "./nativeList";

export interface DownloadsPageProps {
  items: DownloadItem[];
  queue: DownloadOrder[];
  kind: DownloadKind;
  summary: DownloadSummary;
  onKind: (kind: DownloadKind) => void;
  loading: boolean;
  error: string;
  onPlay: (file: DownloadItem) => void;
  onOpenTitle: (file: DownloadItem) => void;
  onRetry: () => void;
  onNotice: (text: string) => void;
  backRef?: MutableRefObject<(() => boolean) | null>;
}

const countOf = (n: number) => `${n} ${n === 1 ? "Download" : "Downloads"}`;

function OtherKinds({ kind, summary, onKind }: Pick<DownloadsPageProps, "kind" | "summary" | "onKind">) {
  const others = DOWNLOAD_KINDS.filter((other) => other !== kind && summary[other].total > 0);
  if (others.length === 0) return null;
  const failing = others.filter((other) => summary[other].failed > 0);
  const failed = failing.reduce((sum, other) => sum + summary[other].failed, 0);
  const parts = others.map((other) => {
    const { total, failed: otherFailed, active } = summary[other];
    return `${downloadKindLabels[other]}: ${countOf(total)}${otherFailed > 0 ? `, ${otherFailed} fehlgeschlagen` : ""}${active > 0 ? `, ${active} in Arbeit` : ""}`;
  });
  return (
    <div
      className={failed > 0 ? "downloads-others has-errors" : "downloads-others"}
      role={failed > 0 ? "alert" : "status"}
      aria-label="Downloads in anderen Bereichen"
    >
      {failed > 0 ? <CircleAlert size={20} aria-hidden="true" /> : <Download size={20} aria-hidden="true" />}
      <div className="downloads-others-copy">
        <b>
          {failed > 0
            ? `${countOf(failed)} in ${failing.map((other) => downloadKindLabels[other]).join(" und ")} fehlgeschlagen`
            : "Weitere Downloads in anderen Bereichen"}
        </b>
        <small>{`Diese Liste zeigt nur ${downloadKindLabels[kind]}. ${parts.join(" · ")}.`}</small>
      </div>
      <div className="downloads-others-actions">
        {others.map((other) => (
          <button
            key={other}
            type="button"
            className="outline-button"
            aria-label={`Downloads in ${downloadKindLabels[other]} anzeigen`}
            onClick={() => onKind(other)}
          >
            {`${downloadKindLabels[other]} anzeigen`}
          </button>
        ))}
      </div>
    </div>
  );
}

interface Group {
  id: string;
  anime: DownloadRowEntry["anime"];
  rows: DownloadRowEntry[];
}

function groupRows(rows: DownloadRowEntry[]): Group[] {
  const groups = new Map<string, Group>();
  for (const row of rows) {
    const group = groups.get(row.anime.id) ?? { id: row.anime.id, anime: row.anime, rows: [] };
    group.rows.push(row);
    groups.set(row.anime.id, group);
  }
  for (const group of groups.values()) {
    group.rows.sort((a, b) => a.season - b.season || a.episode - b.episode || (a.audio < b.audio ? -1 : a.audio > b.audio ? 1 : 0));
  }
  return [...groups.values()];
}

function groupLine(rows: DownloadRowEntry[]): string {
  const ready = rows.filter((row) => rowStatus(row) === "ready");
  const bytes = ready.reduce((sum, row) => sum + (row.file ? row.file.totalBytes || row.file.downloadedBytes : 0), 0);
  const notReady = rows.length - ready.length;
  return [countOf(rows.length), formatDownloadSize(bytes), ready.length > 0 && notReady > 0 ? `${notReady} noch nicht fertig` : ""]
    .filter(Boolean)
    .join(" · ");
}

interface DownloadGroupProps extends Omit<DownloadRowProps, "row" | "confirming" | "removing"> {
  group: Group;
  confirming: string | null;
  removing: string | null;
}

const sameRows = (a: DownloadRowEntry[], b: DownloadRowEntry[]) =>
  a.length === b.length && a.every((row, i) => row.key === b[i].key && row.file === b[i].file && row.queued === b[i].queued);
const holds = (group: Group, key: string | null) => key !== null && group.rows.some((row) => row.key === key);

/** One title's rows; drawn again only when one of its rows or its confirmation changed. */
const DownloadGroup = memo(
  function DownloadGroup({ group, confirming, removing, ...handlers }: DownloadGroupProps) {
    return (
      <article className="download-group" aria-label={group.anime.title}>
        <header className="download-group-head">
          <Poster url={typeof group.anime.cover === "string" ? group.anime.cover : undefined} title={group.anime.title} className="download-cover" />
          <div>
            <h3>{group.anime.title}</h3>
            <small>{groupLine(group.rows)}</small>
          </div>
        </header>
        <ul className="download-list">
          {group.rows.map((row) => (
            <DownloadRow key={row.key} row={row} confirming={confirming === row.key} removing={removing === row.key} {...handlers} />
          ))}
        </ul>
      </article>
    );
  },
  (before, after) =>
    sameRows(before.group.rows, after.group.rows) &&
    before.group.anime === after.group.anime &&
    holds(before.group, before.confirming) === holds(after.group, after.confirming) &&
    (!holds(after.group, after.confirming) || before.confirming === after.confirming) &&
    holds(before.group, before.removing) === holds(after.group, after.removing) &&
    (!holds(after.group, after.removing) || before.removing === after.removing),
);

export function DownloadsPage(props: DownloadsPageProps) {
  const { items, queue, kind, loading, error } = props;
  const queueError = useDownloadQueue().error;
  // Only the selected kind, whatever lists the host hands over.
  const rows = useMemo(
    () => mergeDownloadRows(items, queue).filter((row) => downloadKind(row.anime) === kind),
    [items, queue, kind],
  );
  const groups = useMemo(() => groupRows(rows), [rows]);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const askButtons = useRef(new Map<string, HTMLButtonElement>());
  const lastConfirmed = useRef<string | null>(null);

  const pending = queue.filter((order) => order.needsResume === true && order.status === "queued").length;
  const running = rows.some((row) => row.queued && isActiveStatus(row.queued.status));
  const film = kind === "film";

  // Closing a confirmation gives the focus back to the row's icon button.
  useLayoutEffect(() => {
    if (confirming === null && lastConfirmed.current !== null) {
      askButtons.current.get(lastConfirmed.current)?.focus();
    }
    lastConfirmed.current = confirming;
  }, [confirming]);

  usePageBack(props.backRef, () => {
    if (confirming === null) return false;
    setConfirming(null);
    return true;
  });

  // Rows get callbacks that never change, so a progress event draws one row only.
  const latest = useRef(props);
  latest.current = props;
  const play = useCallback((file: DownloadItem) => latest.current.onPlay(file), []);
  const openTitle = useCallback((file: DownloadItem) => latest.current.onOpenTitle(file), []);
  const closeConfirmation = useCallback(() => setConfirming(null), []);
  const rememberAskButton = useCallback((key: string, element: HTMLButtonElement | null) => {
    if (element) askButtons.current.set(key, element);
    else askButtons.current.delete(key);
  }, []);

  const remove = useCallback(async (row: DownloadRowEntry) => {
    setRemoving(row.key);
    try {
      if (row.queued && isActiveStatus(row.queued.status)) await cancelDownloadOrder(row.queued.id);
      else if (row.file) await removeDownloadFile(row.file.id);
      setConfirming(null);
    } catch (failure) {
      latest.current.onNotice(messageOr(failure, "Der Download konnte nicht entfernt werden."));
    } finally {
      setRemoving(null);
    }
  }, []);
  const removeRow = useCallback((row: DownloadRowEntry) => void remove(row), [remove]);

  const retry = useCallback((orderId: string) => {
    retryDownloadOrder(orderId).catch((failure: unknown) =>
      latest.current.onNotice(messageOr(failure, "Der Download konnte nicht erneut gestartet werden.")),
    );
  }, []);

  const resume = () => {
    resumePendingOrders(kind).catch((failure: unknown) =>
      latest.current.onNotice(messageOr(failure, "Downloads konnten nicht fortgesetzt werden.")),
    );
  };

  return (
    <section className="downloads-panel" aria-labelledby="downloads-heading">
      <header className="downloads-head">
        <h2 id="downloads-heading">Downloads</h2>
        <p>Auf diesem Gerät gespeichert und ohne Verbindung abspielbar.</p>
      </header>
      <OtherKinds kind={kind} summary={props.summary} onKind={props.onKind} />
      {queueError ? (
        <p className="downloads-note is-error" role="alert">
          {queueError}
        </p>
      ) : null}
      {error ? (
        <div className="downloads-error load-error" role="alert">
          <h3>Downloads konnten nicht geladen werden</h3>
          <p>{error}</p>
          <button type="button" className="outline-button" disabled={loading} onClick={props.onRetry}>
            {loading ? <LoaderCircle size={16} className="spin" aria-hidden="true" /> : <RefreshCw size={16} aria-hidden="true" />}
            Erneut versuchen
          </button>
        </div>
      ) : null}
      {loading && rows.length === 0 && !error ? (
        <p className="downloads-loading" role="status">
          <LoaderCircle size={18} className="spin" aria-hidden="true" />
          Downloads werden gelesen …
        </p>
      ) : null}
      {!loading && !error && rows.length === 0 ? (
        <EmptyState
          icon={Download}
          title="Noch keine Downloads"
          copy={`Öffne einen Titel und wähle dort „${film ? "Film herunterladen" : "Ganze Staffel herunterladen"}“${film ? "" : " oder das Download-Symbol einer Folge"}. Gespeicherte ${downloadKindLabels[kind]} erscheinen dann hier.`}
        />
      ) : null}
      {pending > 0 ? (
        <div className="downloads-note is-pending">
          <p>{`${pending} ausstehende Aufträge. Quellen werden neu geprüft; unterbrochene Dateien werden gegebenenfalls neu geladen.`}</p>
          <button type="button" className="primary-button" onClick={resume}>
            Ausstehende fortsetzen
          </button>
        </div>
      ) : null}
      {running ? (
        <p className="downloads-note">
          Wartende Downloads laufen nacheinander, solange Tovel geöffnet ist. Ausstehende Aufträge bleiben nach einem Neustart erhalten und werden erst nach deiner Bestätigung neu gestartet.
        </p>
      ) : null}
      {groups.map((group) => (
        <DownloadGroup
          key={group.id}
          group={group}
          confirming={confirming}
          removing={removing}
          onPlay={play}
          onOpenTitle={openTitle}
          onRetryQueued={retry}
          onAskRemove={setConfirming}
          onCancel={closeConfirmation}
          onRemove={removeRow}
          onAskButton={rememberAskButton}
        />
      ))}
    </section>
  );
}
