// "Meine Liste": titles to continue and the saved titles of one kind, with a
// text filter, a progress filter and three sort orders.
import { Bookmark, Compass, SearchX } from "lucide-react";
import { useId, useMemo, useState, type ReactNode } from "react";
import { progressiveBudgets } from "../../performance/progressive";
import type { AnimeRecord } from "../../titles/records";
import { AnimeCard } from "../shared/AnimeCard";
import { classNames } from "../shared/classNames";
import { EmptyState } from "../shared/EmptyState";
import { currentProgress, seasonLabel, type ProgressEntry, type ProgressMap } from "../shared/progress";
import { ProgressiveList } from "../shared/ProgressiveList";
import type { ContinueItem } from "../home/homeRules";
import { filterLibrary, foldLibraryText, progressSummaries, savedCountText, type LibrarySort, type ProgressFilter } from "./libraryRules";

export interface LibraryPageProps {
  items: AnimeRecord[];
  continueItems: ContinueItem[];
  progress: ProgressMap;
  onOpen: (anime: AnimeRecord) => void;
  onResume?: (anime: AnimeRecord) => void;
  onExplore: () => void;
  tabbed?: boolean;
  kind?: "anime" | "series" | "film";
  className?: string;
  renderCard?: (anime: AnimeRecord, progress: ProgressEntry | undefined, saved: boolean) => ReactNode;
}

const plural = { series: "Serien", film: "Filme" } as const;

export function LibraryPage(props: LibraryPageProps) {
  const kind = props.kind ?? "anime";
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<ProgressFilter>("all");
  const [sort, setSort] = useState<LibrarySort>("saved");
  const ids = useId();
  const summaries = useMemo(() => progressSummaries(props.progress), [props.progress]);
  const withNext = useMemo(() => new Set(props.continueItems.filter((item) => item.nextEpisode).map((item) => item.anime.id)), [props.continueItems]);
  const shown = useMemo(
    () => filterLibrary(props.items, { search, filter, sort, summaries, withNext }),
    [props.items, search, filter, sort, summaries, withNext],
  );
  const folded = foldLibraryText(search);
  const narrowed = folded !== "" || filter !== "all";
  const detailsText = kind === "film" ? "Details" : "Alle Folgen";

  const continueCard = (item: ContinueItem) => {
    const progress = item.nextEpisode ? undefined : item.progress;
    if (props.renderCard) return props.renderCard(item.anime, progress, false);
    const action = item.nextEpisode ? "Nächste Folge" : props.onResume ? "Fortsetzen" : "Details";
    return (
      <AnimeCard
        anime={item.anime}
        progress={progress}
        actionLabel={`${item.anime.title}: ${action}`}
        subtitle={item.nextEpisode ? `${seasonLabel(item.nextEpisode.season)} · Folge ${item.nextEpisode.episode} starten` : undefined}
        onClick={() => (props.onResume ? props.onResume(item.anime) : props.onOpen(item.anime))}
      />
    );
  };

  return (
    <div className={classNames("page-content library-content", props.tabbed && "is-tabbed", props.className)} data-media-kind={kind}>
      <div className="page-heading">
        <h1>Meine Liste</h1>
        {props.items.length > 0 ? <p>{savedCountText(props.items.length)}</p> : null}
      </div>
      {props.continueItems.length > 0 ? (
        <section className="library-section" aria-labelledby="library-continue">
          <div className="section-heading">
            <h2 id="library-continue">Weiterschauen</h2>
          </div>
          <ProgressiveList
            className="anime-grid"
            budget={progressiveBudgets.grid}
            items={props.continueItems}
            render={(item) => (
              <div className="library-continue-entry">
                {continueCard(item)}
                {props.onResume ? (
                  <button type="button" className="text-button" aria-label={`${item.anime.title}: ${detailsText}`} onClick={() => props.onOpen(item.anime)}>
                    {detailsText}
                  </button>
                ) : null}
              </div>
            )}
          />
        </section>
      ) : null}
      <section className="library-section" aria-labelledby="library-saved">
        <div className={classNames("section-heading", props.continueItems.length === 0 && "is-redundant")}>
          <h2 id="library-saved">Merkliste</h2>
        </div>
        {props.items.length > 0 ? (
          <>
            <div className="library-controls">
              <label htmlFor={`${ids}-search`}>
                <span>In der Merkliste suchen</span>
                <input id={`${ids}-search`} className="text-input" type="search" value={search} onChange={(event) => setSearch(event.target.value)} />
              </label>
              <label htmlFor={`${ids}-filter`}>
                <span>Fortschritt</span>
                <select id={`${ids}-filter`} className="text-input" value={filter} onChange={(event) => setFilter(event.target.value as ProgressFilter)}>
                  <option value="all">Alle</option>
                  <option value="started">Angefangen</option>
                  <option value="unseen">Ungesehen</option>
                </select>
              </label>
              <label htmlFor={`${ids}-sort`}>
                <span>Sortieren nach</span>
                <select id={`${ids}-sort`} className="text-input" value={sort} onChange={(event) => setSort(event.target.value as LibrarySort)}>
                  <option value="saved">Reihenfolge der Merkliste</option>
                  <option value="title">Titel A–Z</option>
                  <option value="recent">Zuletzt geschaut</option>
                </select>
              </label>
            </div>
            {narrowed ? (
              <p className="library-results" role="status">
                {shown.length} von {props.items.length} Titeln
              </p>
            ) : null}
            {shown.length > 0 ? (
              <ProgressiveList
                className="anime-grid"
                budget={progressiveBudgets.grid}
                resetKey={`${folded}\u0000${filter}\u0000${sort}`}
                items={shown}
                render={(anime) =>
                  props.renderCard ? (
                    props.renderCard(anime, currentProgress(props.progress, anime.id), true)
                  ) : (
                    <AnimeCard anime={anime} progress={currentProgress(props.progress, anime.id)} onClick={() => props.onOpen(anime)} />
                  )
                }
              />
            ) : (
              <EmptyState
                icon={SearchX}
                title="Keine passenden Titel"
                copy="Ändere den Suchbegriff oder den Fortschrittsfilter."
                action={
                  <button
                    type="button"
                    className="outline-button"
                    onClick={() => {
                      setSearch("");
                      setFilter("all");
                    }}
                  >
                    Suche und Filter zurücksetzen
                  </button>
                }
              />
            )}
          </>
        ) : (
          <EmptyState
            icon={Bookmark}
            title={kind === "anime" ? "Hier ist noch Platz für deine Favoriten" : `Noch keine ${plural[kind]} gespeichert`}
            copy="Öffne einen Titel und tippe auf „Merken“, um ihn hier zu speichern."
            action={
              <button type="button" className="primary-button" onClick={props.onExplore}>
                <Compass aria-hidden="true" />
                {kind === "anime" ? "Anime entdecken" : `${plural[kind]} entdecken`}
              </button>
            }
          />
        )}
      </section>
    </div>
  );
}
