import { Bookmark, Play } from "lucide-react";
import { useDeferredMount } from "../../performance/progressive";
import { CoverPoster, PosterFallback } from "./Poster";
import { progressPercent, seasonLabel, type ProgressEntry } from "./progress";
import type { CardTitle } from "./titleShape";

export interface MediaCatalogCardProps {
  anime: CardTitle;
  kind: "series" | "film";
  progress?: ProgressEntry | null;
  saved?: boolean;
  nextEpisode?: { season: number; episode: number } | null;
  action?: string;
  onClick?: () => void;
}

function catalogSubtitle({ anime, kind, progress, nextEpisode }: MediaCatalogCardProps): string {
  if (nextEpisode) return `Staffel ${nextEpisode.season} · Folge ${nextEpisode.episode}`;
  if (progress) {
    if (kind === "film" || progress.season === 0) return progress.completed ? "Film · gesehen" : "Film · angefangen";
    return `${seasonLabel(progress.season)} · Folge ${progress.episode}${progress.completed ? " · gesehen" : ""}`;
  }
  const details = [anime.year, anime.genres?.[0]].filter(Boolean).join(" · ");
  return details || (kind === "film" ? "Film" : "Serie");
}

export function MediaCatalogCard(props: MediaCatalogCardProps) {
  const { anime, progress, saved, nextEpisode, action, onClick } = props;
  const { ref, show } = useDeferredMount<HTMLSpanElement>();
  const title = anime.title ?? "";
  const label = action ? `${title}: ${action}` : `${title}${saved ? ", gespeichert" : ""}`;
  return (
    <button type="button" className="anime-card mc-card" aria-label={label} onClick={onClick}>
      <span className="poster-wrap" ref={ref}>
        {show ? (
          <CoverPoster url={anime.cover} title={title} />
        ) : (
          <span className="poster" data-cover="deferred">
            <PosterFallback title={title} />
          </span>
        )}
        {saved ? (
          <span className="mc-saved">
            <Bookmark fill="currentColor" />
          </span>
        ) : null}
        {action ? (
          <span className="catalog-continue-play">
            <Play fill="currentColor" />
          </span>
        ) : null}
        {progress && !nextEpisode ? (
          <span className="poster-progress">
            <i style={{ width: `${progressPercent(progress)}%` }} />
          </span>
        ) : null}
      </span>
      <span className="card-title">{title}</span>
      <span className="card-subtitle">{catalogSubtitle(props)}</span>
    </button>
  );
}
