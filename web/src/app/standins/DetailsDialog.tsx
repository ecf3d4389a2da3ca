// Stand-in for the details dialog until the pages work lands: loading and
// error states, the season choice, one row per episode with its play and
// watched buttons, and the root's three status slots.
import type { ReactNode } from "react";

interface Episode {
  number: number;
  title?: string;
}
interface Season {
  number: number;
  episodes: Episode[];
}
interface Details {
  id: string;
  title: string;
  media_type?: string;
  seasons?: Season[];
}
interface Entry {
  completed?: boolean;
}

export interface DetailsDialogProps {
  title?: { title?: string } | null;
  error: string;
  onRetry?: () => void;
  playbackStatus?: ReactNode;
  progressStatus?: ReactNode;
  noticeStatus?: ReactNode;
  details: Details | null;
  loading: boolean;
  season: number;
  activeSeason?: Season | null;
  progress: Record<string, Entry>;
  onClose: () => void;
  onSeason: (season: number) => void;
  onPlay: (episode: Episode, season?: number) => void;
  onWatched: (episode: Episode) => void;
  [prop: string]: unknown;
}

// Enough drawing to read the stand-in; the real dialog brings its own rules.
const standInFrame = {
  position: "fixed",
  inset: "8vh 12vw",
  overflow: "auto",
  display: "grid",
  alignContent: "start",
  gap: "12px",
  padding: "24px",
  borderRadius: "14px",
  background: "var(--dlg)",
  border: "1px solid var(--line)",
} as const;

export function DetailsDialog(props: DetailsDialogProps) {
  const { details } = props;
  const name = details?.title || props.title?.title || "Details";
  const film = details?.media_type === "film";
  const key = (episode: Episode) => `${details?.id}:${props.season}:${episode.number}`;
  return (
    <div
      className="modal-scrim details-scrim"
      role="presentation"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <section className="details-dialog" role="dialog" aria-modal="true" aria-label={name} style={standInFrame}>
        <button type="button" className="dialog-close" aria-label="Schließen" onClick={props.onClose}>
          Schließen
        </button>
        {props.error && !details ? (
          <div className="details-load-feedback">
            <p role="alert">{props.error}</p>
            {props.onRetry ? (
              <button type="button" className="outline-button" onClick={props.onRetry}>
                Erneut versuchen
              </button>
            ) : null}
          </div>
        ) : props.loading || !details ? (
          <div className="details-loading" role="status">
            Details werden geladen …
          </div>
        ) : (
          <div className="details-body">
            {props.playbackStatus}
            {props.progressStatus}
            {props.noticeStatus}
            {!film && (details.seasons?.length ?? 0) > 0 ? (
              <select value={props.season} onChange={(event) => props.onSeason(Number(event.target.value))}>
                {details.seasons!.map((s) => (
                  <option key={s.number} value={s.number}>
                    {s.number === 0 ? "Filme" : `Staffel ${s.number}`}
                  </option>
                ))}
              </select>
            ) : null}
            {(props.activeSeason?.episodes ?? []).map((episode) => {
              const watched = props.progress[key(episode)]?.completed === true;
              const subject = film ? "Film" : `Folge ${episode.number}`;
              return (
                <article key={episode.number} className="episode-row">
                  <button
                    type="button"
                    className="episode-main"
                    aria-label={film ? "Film abspielen" : `Folge ${episode.number} abspielen`}
                    onClick={() => props.onPlay(episode, props.season)}
                  >
                    {episode.title}
                  </button>
                  <button
                    type="button"
                    className={watched ? "watched-button is-watched" : "watched-button"}
                    aria-pressed={watched}
                    aria-label={`${subject} als ${watched ? "ungesehen" : "gesehen"} markieren`}
                    onClick={() => props.onWatched(episode)}
                  />
                </article>
              );
            })}
          </div>
        )}
      </section>
    </div>
  );
}
