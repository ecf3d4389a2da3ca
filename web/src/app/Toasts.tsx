// The root's small status elements: the notice toast, the undo bar of a
// progress change and the boot toast while the local library opens.
import { CircleAlert, LoaderCircle, X } from "lucide-react";

export function NoticeToast(props: { text: string; withDownloads: boolean; onDownloads: () => void; onClose: () => void }) {
  return (
    <div className="notice-toast" role="status">
      <CircleAlert aria-hidden="true" />
      <span>{props.text}</span>
      {props.withDownloads ? (
        <button type="button" className="outline-button" onClick={props.onDownloads}>
          Downloads ansehen
        </button>
      ) : null}
      <button type="button" aria-label="Meldung schließen" onClick={props.onClose}>
        <X aria-hidden="true" />
      </button>
    </div>
  );
}

export function UndoBar(props: { message: string; onUndo: () => void; onDismiss: () => void }) {
  return (
    <div className="progress-undo" role="status">
      <span>{props.message}</span>
      <span className="progress-undo-actions">
        <button type="button" className="outline-button" onClick={props.onUndo}>
          Rückgängig
        </button>
        <button type="button" className="outline-button" aria-label="Rückgängig-Hinweis schließen" onClick={props.onDismiss}>
          <X aria-hidden="true" />
        </button>
      </span>
    </div>
  );
}

export function BootToast() {
  return (
    <div className="boot-toast" role="status">
      <LoaderCircle className="spin" aria-hidden="true" />
      Lokale Mediathek wird geöffnet …
    </div>
  );
}
