import { Check, CircleAlert, Download, LoaderCircle } from "lucide-react";

export interface EpisodeDownloadState {
  status: string;
  progress: number;
  error: string;
  audio: "de" | "en";
  storedAudios: Array<"de" | "en">;
}

/** What the button reads of an episode's download state. */
export interface EpisodeButtonState {
  status: string;
  progress: number;
  error?: string;
}

export interface EpisodeDownloadButtonProps {
  state?: EpisodeButtonState | null;
  /** "Folge " and the number. */
  name: string;
  onRequest: () => void;
  onInfo: (text: string) => void;
  busy?: boolean;
}

const OVERVIEW = "„Meine Liste“ › „Downloads“";

function activeText(state: EpisodeButtonState): string {
  if (state.status === "queued") return "wartet in der Warteschlange";
  if (state.status === "resolving") return "wird vorbereitet";
  return `wird heruntergeladen (${Math.round(state.progress)} %)`;
}

export function EpisodeDownloadButton({ state, name, onRequest, onInfo, busy = false }: EpisodeDownloadButtonProps) {
  const status = state?.status;
  if (state && status === "ready") {
    return (
      <button
        type="button"
        className="episode-download is-ready"
        data-download-state="ready"
        aria-label={`${name} ist heruntergeladen`}
        title="Heruntergeladen, auch offline abspielbar"
        onClick={() => onInfo(`${name} ist heruntergeladen und auch offline abspielbar. Entfernen kannst du sie unter ${OVERVIEW}.`)}
      >
        <Check size={16} aria-hidden="true" />
      </button>
    );
  }
  if (state && (status === "queued" || status === "resolving" || status === "downloading")) {
    const text = activeText(state);
    return (
      <button
        type="button"
        className="episode-download is-active"
        data-download-state={status}
        aria-label={`${name} ${text}`}
        title={text}
        onClick={() => onInfo(`${name} ${text}. Den Stand siehst du unter ${OVERVIEW}; dort kannst du den Download auch abbrechen.`)}
      >
        <LoaderCircle size={16} className="spin" aria-hidden="true" />
        {status === "downloading" ? <small>{`${Math.round(state.progress)} %`}</small> : null}
      </button>
    );
  }
  const failed = state?.status === "error";
  return (
    <button
      type="button"
      className={failed ? "episode-download is-error" : "episode-download"}
      data-download-state={failed ? "error" : "none"}
      aria-label={failed ? `${name}: Download fehlgeschlagen, erneut versuchen` : `${name} herunterladen`}
      aria-busy={busy || undefined}
      title={failed ? state?.error || "Download fehlgeschlagen. Erneut versuchen." : "Herunterladen"}
      onClick={() => {
        if (!busy) onRequest();
      }}
    >
      {failed ? <CircleAlert size={16} aria-hidden="true" /> : <Download size={16} aria-hidden="true" />}
    </button>
  );
}
