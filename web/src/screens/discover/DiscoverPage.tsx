// "Entdecken" of the anime section and the results of the search across
// sections; both draw the states the root hands them.
import { ChevronRight, CircleAlert, Compass, RefreshCw, SearchX, Shuffle, X } from "lucide-react";
import { progressiveBudgets } from "../../performance/progressive";
import type { UniversalSearchState } from "../../app/useSearches";
import type { AnimeRecord } from "../../titles/records";
import { AnimeCard } from "../shared/AnimeCard";
import { EmptyState } from "../shared/EmptyState";
import { LoadError } from "../shared/LoadError";
import { kindLabels, mediaKind, type MediaKind } from "../shared/progress";
import { ProgressiveList } from "../shared/ProgressiveList";
import { SkeletonList } from "../shared/SkeletonList";

export interface DiscoverPageProps {
  items: AnimeRecord[];
  loading: boolean;
  query: string;
  error: string;
  onOpen: (anime: AnimeRecord) => void;
  onClear: () => void;
  onRetry: () => void;
  onSurprise: () => void;
}

function ClearSearch({ onClear }: { onClear: () => void }) {
  return (
    <button type="button" className="text-button" onClick={onClear}>
      Suche löschen <X aria-hidden="true" />
    </button>
  );
}

export function DiscoverPage(props: DiscoverPageProps) {
  const query = props.query.trim() ? props.query : "";
  const items = Array.isArray(props.items) ? props.items : [];
  return (
    <div className="page-content discover-content">
      <div className="page-heading">
        {query ? (
          <>
            <span className="eyebrow">Suche</span>
            <h1>Suchergebnisse für „{query}“</h1>
          </>
        ) : (
          <h1>Entdecken</h1>
        )}
      </div>
      {query ? (
        <div className="result-meta">
          <span>{props.loading ? "Suche läuft …" : `${items.length} Titel gefunden`}</span>
          <ClearSearch onClear={props.onClear} />
        </div>
      ) : (
        <button type="button" className="entry-card discover-surprise" aria-label="Überrasch mich" onClick={props.onSurprise}>
          <span className="entry-card-icon">
            <Shuffle aria-hidden="true" />
          </span>
          <span className="entry-card-text">
            <b>Überrasch mich</b>
            <small>Zufälligen Anime vorschlagen lassen</small>
          </span>
          <ChevronRight aria-hidden="true" />
        </button>
      )}
      {props.error && !props.loading ? (
        <LoadError title={query ? "Die Suche ist fehlgeschlagen" : "Entdeckungen konnten nicht geladen werden"} message={props.error} onRetry={props.onRetry} />
      ) : items.length > 0 ? (
        <ProgressiveList
          className="anime-grid"
          budget={progressiveBudgets.grid}
          resetKey={query}
          items={items}
          render={(anime) => <AnimeCard anime={anime} onClick={() => props.onOpen(anime)} />}
        />
      ) : props.loading ? (
        <SkeletonList count={8} />
      ) : query ? (
        <EmptyState icon={SearchX} title="Nichts gefunden" copy="Versuche einen anderen Titel oder eine andere Schreibweise." />
      ) : (
        <EmptyState icon={Compass} title="Noch keine Entdeckungen" copy="Sobald Titel verfügbar sind, erscheinen sie hier." />
      )}
    </div>
  );
}

const groups: { kind: MediaKind; label: string }[] = [
  { kind: "anime", label: "Anime" },
  { kind: "series", label: "Serien" },
  { kind: "film", label: "Filme" },
];

export function UniversalSearchPage(props: { state: UniversalSearchState; onOpen: (anime: AnimeRecord) => void; onClear: () => void; onRetry: () => void }) {
  const { state } = props;
  const items = Array.isArray(state.items) ? state.items : [];
  const errors = Array.isArray(state.errors) ? state.errors : [];
  const count = items.length;
  const status = state.complete ? `${count} Titel gefunden` : count > 0 ? `${count} Titel bisher · weitere Quellen werden durchsucht …` : "Suche läuft …";
  return (
    <div className="page-content universal-search" aria-busy={!state.complete}>
      <div className="page-heading">
        <span className="eyebrow">Suche · Anime, Serien und Filme</span>
        <h1>Suchergebnisse für „{state.query}“</h1>
      </div>
      <div className="result-meta">
        <span role="status" aria-live="polite">
          {status}
        </span>
        <ClearSearch onClear={props.onClear} />
      </div>
      {state.error ? (
        <LoadError title="Die Suche ist fehlgeschlagen" message={state.error} onRetry={props.onRetry} />
      ) : (
        <>
          {errors.length > 0 ? (
            <div className="universal-partial" role="alert">
              <CircleAlert aria-hidden="true" />
              <span>
                <b>{count > 0 ? "Nicht alle Bereiche konnten durchsucht werden" : "Keine Bereiche erreichbar"}</b>
                {errors.map((line, index) => (
                  <small key={index}>{line}</small>
                ))}
                <small>Fehlende Treffer aus diesen Bereichen heißen nicht, dass es den Titel dort nicht gibt.</small>
              </span>
              <button type="button" className="outline-button" onClick={props.onRetry}>
                <RefreshCw aria-hidden="true" />
                Erneut versuchen
              </button>
            </div>
          ) : null}
          {groups.map((group) => {
            const members = items.filter((item) => mediaKind(item) === group.kind);
            if (members.length === 0) return null;
            return (
              <section className="universal-group library-section" id={`universal-${group.kind}`} aria-labelledby={`universal-${group.kind}-title`} key={group.kind}>
                <div className="section-heading">
                  <h2 id={`universal-${group.kind}-title`}>
                    {group.label} <small>{members.length}</small>
                  </h2>
                </div>
                <ProgressiveList
                  className="anime-grid"
                  budget={progressiveBudgets.grid}
                  resetKey={state.query}
                  items={members}
                  render={(anime) => <AnimeCard anime={anime} kindLabel={kindLabels[group.kind]} onClick={() => props.onOpen(anime)} />}
                />
              </section>
            );
          })}
          {!state.complete && count === 0 ? <SkeletonList count={8} /> : null}
          {state.complete && count === 0 && errors.length === 0 ? (
            <EmptyState
              icon={SearchX}
              title="Nichts gefunden"
              copy="Weder bei Anime noch bei Serien oder Filmen. Versuche einen anderen Titel oder eine andere Schreibweise."
            />
          ) : null}
        </>
      )}
    </div>
  );
}
