import { Play } from "lucide-react";
import { kindLabels, mediaKind, progressPercent, seasonLabel, type ProgressEntry } from "./progress";
import { TitlePoster } from "./TitlePoster";
import type { CardTitle } from "./titleShape";

export interface AnimeCardProps {
  anime: CardTitle;
  progress?: ProgressEntry | null;
  onClick?: () => void;
  /** Show the kind: true for the kind's own label, or the label to show. */
  kindLabel?: boolean | string;
  actionLabel?: string;
  subtitle?: string;
}

function animeCardSubtitle({ anime, progress, kindLabel, subtitle }: AnimeCardProps): string {
  if (subtitle) return subtitle;
  if (progress) return `${seasonLabel(progress.season)} · Folge ${progress.episode}${progress.completed ? " · gesehen" : ""}`;
  if (kindLabel) {
    const label = typeof kindLabel === "string" ? kindLabel : kindLabels[mediaKind(anime)];
    return [label, anime.year].filter(Boolean).join(" · ");
  }
  return anime.year || "Anime";
}

export function AnimeCard(props: AnimeCardProps) {
  const { anime, progress, onClick, kindLabel, actionLabel } = props;
  return (
    <button
      type="button"
      className="anime-card"
      aria-label={actionLabel || undefined}
      data-media-kind={kindLabel ? mediaKind(anime) : undefined}
      onClick={onClick}
    >
      <span className="poster-wrap">
        <TitlePoster anime={anime} />
        <span className="poster-hover">
          <span className="poster-play">
            <Play fill="currentColor" />
          </span>
        </span>
        {progress ? (
          <span className="poster-progress">
            <i style={{ width: `${progressPercent(progress)}%` }} />
          </span>
        ) : null}
      </span>
      <span className="card-title">{anime.title}</span>
      <span className="card-subtitle">{animeCardSubtitle(props)}</span>
    </button>
  );
}
