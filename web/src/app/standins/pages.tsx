// Stand-ins for the pages until the pages work lands: each renders its outer
// element, and the search pages their result cards, so flows keep working.
import type { ReactNode } from "react";
import type { UniversalSearchState } from "../useSearches";

import type { AnimeRecord } from "../../titles/records";

type Titled = AnimeRecord;

function Cards({ items, onOpen }: { items: Titled[]; onOpen: (title: Titled) => void }) {
  return (
    <div className="anime-grid">
      {items.map((item) => (
        <button key={item.id} type="button" className="anime-card" onClick={() => onOpen(item)}>
          <span className="card-title">{item.title}</span>
        </button>
      ))}
    </div>
  );
}


const kindOf = (item: Titled) => (item.media_type === "series" || item.media_type === "film" ? item.media_type : "anime");

export function UniversalSearchPage(props: {
  state: UniversalSearchState;
  onOpen: (title: Titled) => void;
  onClear: () => void;
  onRetry: () => void;
}) {
  const { state } = props;
  return (
    <div className="page-content universal-search" aria-busy={!state.complete}>
      {state.error ? <p role="alert">{state.error}</p> : null}
      {state.errors.map((line) => (
        <small key={line}>{line}</small>
      ))}
      {(["anime", "series", "film"] as const).map((kind) => {
        const items = state.items.filter((item) => kindOf(item) === kind);
        return items.length > 0 ? (
          <section key={kind} id={`universal-${kind}`} className="universal-group library-section">
            <Cards items={items} onOpen={props.onOpen} />
          </section>
        ) : null;
      })}
    </div>
  );
}

export function DiscoverPage(props: {
  items: Titled[];
  loading: boolean;
  error: string;
  onRetry: () => void;
  query: string;
  onOpen: (title: Titled) => void;
  onClear: () => void;
  onSurprise: () => void;
}) {
  return (
    <div className="page-content discover-content">
      {props.error ? <p role="alert">{props.error}</p> : null}
      <Cards items={props.items} onOpen={props.onOpen} />
    </div>
  );
}

export function HomePage(_props: Record<string, unknown> & { weekTeaser?: ReactNode }) {
  return <div className="page-content home-content home-feed">{_props.weekTeaser}</div>;
}

export function MediaCatalogPage(props: { kind: string; view: string } & Record<string, unknown>) {
  return <div className={`page-content mc-page mc-page--${props.view}`} data-media-kind={props.kind} />;
}

export function SurprisePage(_props: Record<string, unknown>) {
  return <div className="page-content surprise-content" />;
}

export function LibraryPage(props: { kind?: string; tabbed?: boolean } & Record<string, unknown>) {
  return <div className={props.tabbed ? "page-content library-content is-tabbed" : "page-content library-content"} />;
}
