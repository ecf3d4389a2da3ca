// The pieces of the home page: posters, cards, hero panels, headings and the genre view.
import { ArrowLeft, ChevronRight, Compass, LoaderCircle, Play, WifiOff } from "lucide-react";
import { useState, type RefObject } from "react";
import { useDeferredMount, useLiteMode, progressiveBudgets } from "../../performance/progressive";
import type { HomeFeed } from "../../sources/homeFeed";
import type { AnimeRecord } from "../../titles/records";
import { classNames } from "../shared/classNames";
import { PosterFallback } from "../shared/Poster";
import { progressPercent } from "../shared/progress";
import { ProgressiveList } from "../shared/ProgressiveList";
import { SkeletonList } from "../shared/SkeletonList";
import { continueLine, heroChips, plainDescription, type ContinueItem } from "./homeRules";

type Categories = HomeFeed["categories"];

/** The feed's poster: the cover address as it is, initials without one or after a failure. */
export function FeedPoster({ anime, className, eager }: { anime: AnimeRecord; className?: string; eager?: boolean }) {
  const { ref, show } = useDeferredMount<HTMLSpanElement>(eager);
  const [failed, setFailed] = useState("");
  const cover = typeof anime.cover === "string" ? anime.cover : "";
  const drawn = show && cover !== "" && failed !== cover;
  return (
    <span ref={ref} className={classNames("poster", className)}>
      {drawn ? (
        <img src={cover} alt="" decoding="async" loading={eager ? "eager" : "lazy"} onError={() => setFailed(cover)} />
      ) : (
        <PosterFallback title={anime.title} />
      )}
    </span>
  );
}

export function FeedCard({ anime, categories, eager, onClick }: { anime: AnimeRecord; categories?: Categories; eager?: boolean; onClick: () => void }) {
  const chips = heroChips(anime, categories, 2).map((chip) => chip.label).join(", ");
  const subtitle = [anime.year, chips].filter(Boolean).join(" · ") || "Anime";
  return (
    <button type="button" className="anime-card" onClick={onClick}>
      <span className="poster-wrap">
        <FeedPoster anime={anime} eager={eager} />
        <span className="poster-hover">
          <span className="poster-play">
            <Play fill="currentColor" aria-hidden="true" />
          </span>
        </span>
      </span>
      <span className="card-title">{anime.title}</span>
      <span className="card-subtitle">{subtitle}</span>
    </button>
  );
}

export function SectionHeading(props: { id: string; eyebrow: string; title: string; action?: string; actionLabel?: string; onAction?: () => void }) {
  return (
    <div className="section-heading">
      <span className="eyebrow">{props.eyebrow}</span>
      <h2 id={props.id}>{props.title}</h2>
      {props.action ? (
        <button type="button" className="text-button" aria-label={props.actionLabel ?? props.action} onClick={props.onAction}>
          {props.action}
          <ChevronRight aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}

export function ContinueStage({ item, onResume, onOpen }: { item: ContinueItem; onResume: () => void; onOpen: () => void }) {
  const showBar = !item.nextEpisode && item.progress.duration > 0;
  return (
    <section className="hero-panel feed-hero stage-continue" aria-labelledby="stage-continue-title">
      <div className="hero-inner">
        <div className="hero-copy">
          <span className="eyebrow">Weiterschauen</span>
          <h1 id="stage-continue-title">{item.anime.title}</h1>
          <p className="stage-meta">{continueLine(item)}</p>
          {showBar ? (
            <span className="progress-track stage-progress">
              <i style={{ width: `${progressPercent(item.progress)}%` }} />
            </span>
          ) : null}
          <div className="hero-actions">
            <button type="button" className="primary-button" onClick={onResume}>
              <Play fill="currentColor" aria-hidden="true" />
              {item.nextEpisode ? "Nächste Folge" : "Fortsetzen"}
            </button>
            <button type="button" className="ghost-button" onClick={onOpen}>
              Alle Folgen
            </button>
          </div>
        </div>
        <FeedPoster anime={item.anime} className="hero-poster" eager />
      </div>
    </section>
  );
}

export function FeedHero(props: { anime: AnimeRecord; categories: Categories; audio: string; onOpen: () => void; onExplore: () => void }) {
  const { anime } = props;
  const lite = useLiteMode();
  const chips = heroChips(anime, props.categories, 8);
  const description = plainDescription(anime.description) || "Entdecke eine neue Geschichte und finde deinen nächsten Lieblingsanime.";
  return (
    <section className="hero-panel feed-hero" aria-labelledby="feed-hero-title">
      {!lite && anime.cover ? (
        <div className="hero-backdrop" aria-hidden="true">
          <img src={anime.cover} alt="" decoding="async" />
        </div>
      ) : null}
      <div className="hero-inner">
        <div className="hero-copy">
          {anime.year || chips.length > 0 ? (
            <ul className="hero-meta hero-tags" aria-label="Jahr, Genres und Tags">
              {anime.year ? <li className="hero-year">{anime.year}</li> : null}
              {chips.map((chip) => (
                <li key={`${chip.kind}:${chip.label}`} className={`hero-tag hero-tag--${chip.kind}`}>
                  {chip.label}
                </li>
              ))}
            </ul>
          ) : null}
          <h1 id="feed-hero-title">{anime.title}</h1>
          <p>{description}</p>
          <div className="hero-actions">
            <button type="button" className="primary-button" onClick={props.onOpen}>
              <Play fill="currentColor" aria-hidden="true" />
              Folgen ansehen
            </button>
            <button type="button" className="ghost-button" onClick={props.onExplore}>
              <Compass aria-hidden="true" />
              Alle Anime
            </button>
          </div>
          <small className="feed-hero-hint">{props.audio === "en" ? "Englische Synchro bevorzugt" : "Deutsche Synchro bevorzugt"}</small>
        </div>
        <FeedPoster anime={anime} className="hero-poster" eager />
      </div>
    </section>
  );
}

export interface GenreViewState {
  id: string;
  label: string;
  items: AnimeRecord[];
  page: number;
  loading: boolean;
  done: boolean;
  failed: boolean;
  sectionOnly: boolean;
}

export function GenreView(props: {
  view: GenreViewState;
  categories: Categories;
  backRef: RefObject<HTMLButtonElement | null>;
  onBack: () => void;
  onOpen: (anime: AnimeRecord) => void;
  onMore: () => void;
  onRetry: () => void;
}) {
  const { view } = props;
  const firstLoading = view.loading && view.items.length === 0;
  return (
    <section className="feed-genre" aria-labelledby="feed-genre-title">
      <div className="feed-genre-head">
        <button ref={props.backRef} type="button" className="icon-button feed-back" aria-label="Zurück zur Startseite" onClick={props.onBack}>
          <ArrowLeft aria-hidden="true" />
        </button>
        <span className="eyebrow">{view.sectionOnly ? "Auswahl" : "Genre"}</span>
        <h1 id="feed-genre-title">{view.label}</h1>
      </div>
      {view.items.length > 0 ? (
        <ProgressiveList
          className="anime-grid"
          budget={progressiveBudgets.grid}
          resetKey={view.id}
          items={view.items}
          render={(anime) => <FeedCard anime={anime} categories={props.categories} onClick={() => props.onOpen(anime)} />}
        />
      ) : null}
      {firstLoading ? <SkeletonList count={8} /> : null}
      {!view.loading && !view.failed && view.items.length === 0 ? (
        <div className="feed-quiet">
          <Compass aria-hidden="true" />
          <span>
            <b>Gerade keine Titel in {view.label}</b>
            <small>Schau später noch einmal vorbei oder wähle ein anderes Genre.</small>
          </span>
        </div>
      ) : null}
      {view.failed ? (
        <div className="feed-quiet">
          <WifiOff aria-hidden="true" />
          <span>
            <b>Weitere Titel konnten nicht geladen werden.</b>
            <small>Prüfe die Verbindung und versuche es erneut.</small>
          </span>
          <button type="button" className="outline-button" onClick={props.onRetry}>
            Erneut versuchen
          </button>
        </div>
      ) : null}
      {view.items.length > 0 && !view.done && !view.failed && !view.sectionOnly ? (
        <div className="feed-more">
          <button type="button" className="outline-button" disabled={view.loading} onClick={props.onMore}>
            {view.loading ? <LoaderCircle className="spin" aria-hidden="true" /> : null}
            {view.loading ? "Lädt …" : "Mehr laden"}
          </button>
        </div>
      ) : null}
    </section>
  );
}
