// "Startseite" of the anime section: hero, continue rail, week teaser, genre
// filter, feed rows, fallback rail, saved titles and the feed's attribution.
import { Bookmark, ChevronDown, ChevronRight, Compass, LoaderCircle, RefreshCw, Sparkles, WifiOff } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { growOnFocus, progressiveBudgets, useNearViewport, useProgressiveLimit } from "../../performance/progressive";
import { loadHomeFeed, type HomeFeed } from "../../sources/homeFeed";
import type { AnimeRecord } from "../../titles/records";
import { progressPercent } from "../shared/progress";
import { SkeletonList } from "../shared/SkeletonList";
import { FeedRail } from "./FeedRail";
import { ContinueStage, FeedCard, FeedHero, FeedPoster, GenreView, SectionHeading, type GenreViewState } from "./FeedParts";
import { continueLine, nonEmptySections, pluralRows, uniqueById, type ContinueItem } from "./homeRules";
import { useHomeFeed } from "./useHomeFeed";

export interface HomePageProps {
  weekTeaser?: ReactNode;
  audio?: string;
  library: AnimeRecord[];
  continueItems: ContinueItem[];
  onOpen: (anime: AnimeRecord) => void;
  onResume: (anime: AnimeRecord) => void;
  onLibrary: () => void;
  onExplore: () => void;
  fallback: AnimeRecord[];
  fallbackLoading: boolean;
  onNeedFallback: () => void;
  /** For tests: the feed source. */
  loadFeed?: typeof loadHomeFeed;
}

const flatItems = (feed: HomeFeed): AnimeRecord[] =>
  uniqueById((Array.isArray(feed?.sections) ? feed.sections : []).map((section) => (Array.isArray(section?.items) ? section.items : [])));

function Skeletons({ count }: { count: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, index) => (
        <div className="skeleton-card" key={index}>
          <i />
          <b />
          <small />
        </div>
      ))}
    </>
  );
}

export function HomePage(props: HomePageProps) {
  const audio = props.audio ?? "auto";
  const load = props.loadFeed ?? loadHomeFeed;
  const home = useHomeFeed(audio, load);
  const feed = home.feed;
  const categories = Array.isArray(feed?.categories) ? feed.categories : [];
  const rows = nonEmptySections(feed);
  const empty = rows.length === 0 && (home.failed || !home.loading);

  // The fallback rail: ask the root once each time the feed turns out empty.
  const { onNeedFallback } = props;
  useEffect(() => {
    if (empty) onNeedFallback();
  }, [empty, onNeedFallback]);

  // ----- genre view -----
  const [view, setView] = useState<GenreViewState | null>(null);
  const requests = useRef(0);
  const remembered = useRef<{ element: HTMLElement; label: string | null } | null>(null);
  const backRef = useRef<HTMLButtonElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);
  const viewId = view?.id ?? null;

  const fetchGenre = (id: string, label: string, page: number, previous: AnimeRecord[]) => {
    const request = ++requests.current;
    setView((v) => (v && v.id === id ? { ...v, loading: true, failed: false } : { id, label, items: [], page, loading: true, done: false, failed: false, sectionOnly: false }));
    Promise.resolve()
      .then(() => load(audio, id, page))
      .then(
        (answer) => {
          if (request !== requests.current) return;
          const seen = new Set(previous.map((item) => item.id));
          const added = uniqueById([flatItems(answer)], seen);
          setView((v) => (v && v.id === id ? { ...v, items: [...previous, ...added], page, loading: false, done: added.length === 0 } : v));
        },
        () => {
          if (request !== requests.current) return;
          setView((v) => (v && v.id === id ? { ...v, loading: false, failed: true } : v));
        },
      );
  };

  const rememberFocus = () => {
    if (remembered.current) return;
    const element = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    if (element) remembered.current = { element, label: element.getAttribute("aria-label") };
  };

  const openCategory = (id: string, label: string) => {
    rememberFocus();
    window.scrollTo?.({ top: 0 });
    fetchGenre(id, label, 1, []);
  };

  const openRow = (section: HomeFeed["sections"][number]) => {
    const category = categories.find((c) => c.id === section.id);
    if (category) return openCategory(category.id, category.label);
    rememberFocus();
    requests.current++;
    window.scrollTo?.({ top: 0 });
    setView({ id: section.id, label: section.title, items: uniqueById([section.items]), page: 1, loading: false, done: true, failed: false, sectionOnly: true });
  };

  const closeView = () => {
    requests.current++;
    setView(null);
  };

  // Focus: to the back button on open; on close back where it was.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (viewId !== null && !wasOpen.current) backRef.current?.focus();
    if (viewId === null && wasOpen.current) {
      const memory = remembered.current;
      remembered.current = null;
      const page = pageRef.current;
      const byLabel = memory?.label
        ? Array.from(page?.querySelectorAll<HTMLElement>(".section-heading button") ?? []).find((b) => b.getAttribute("aria-label") === memory.label)
        : undefined;
      const target = memory && page?.contains(memory.element) ? memory.element : byLabel ?? page?.querySelector<HTMLElement>("details.home-categories > summary");
      target?.focus();
    }
    wasOpen.current = viewId !== null;
  }, [viewId]);

  // ----- rows in lite mode -----
  const rowsRef = useRef<HTMLDivElement>(null);
  const rowLimit = useProgressiveLimit(rows.length, progressiveBudgets.homeRows, viewId ?? "home");
  const moreRows = useNearViewport<HTMLButtonElement>(rowLimit.hidden > 0, rowLimit.grow, "120px");

  const attribution = rows.length > 0 || view ? (
    <p className="feed-attribution">
      Titelinfos, Cover und Genres:{" "}
      <a href="https://anilist.co" target="_blank" rel="noopener noreferrer">
        AniList
      </a>
      . Streams kommen weiterhin aus deinen Quellen.
    </p>
  ) : null;

  if (view) {
    return (
      <div ref={pageRef} className="page-content home-content home-feed">
        <GenreView
          view={view}
          categories={categories}
          backRef={backRef}
          onBack={closeView}
          onOpen={props.onOpen}
          onMore={() => {
            if (!view.loading && !view.done && !view.sectionOnly) fetchGenre(view.id, view.label, view.page + 1, view.items);
          }}
          onRetry={() => (view.items.length > 0 ? fetchGenre(view.id, view.label, view.page + 1, view.items) : fetchGenre(view.id, view.label, 1, []))}
        />
        {attribution}
      </div>
    );
  }

  const first = props.continueItems[0];
  const heroTitle = rows[0]?.items[0] ?? (empty ? props.fallback[0] : undefined);
  let hero: ReactNode;
  if (first) {
    hero = <ContinueStage item={first} onResume={() => props.onResume(first.anime)} onOpen={() => props.onOpen(first.anime)} />;
  } else if (home.loading && !home.failed && rows.length === 0) {
    hero = (
      <section className="hero-panel hero-loading" aria-label="Startseite wird geladen">
        <span className="skeleton-line short" />
        <span className="skeleton-line wide" />
        <span className="skeleton-line" />
      </section>
    );
  } else if (heroTitle) {
    hero = <FeedHero anime={heroTitle} categories={categories} audio={audio} onOpen={() => props.onOpen(heroTitle)} onExplore={props.onExplore} />;
  } else {
    hero = (
      <section className="hero-panel hero-empty">
        <span className="sun-disc" aria-hidden="true" />
        <span className="mountain" aria-hidden="true" />
        <div className="hero-inner">
          <div className="hero-copy">
            <span className="eyebrow">
              <Sparkles aria-hidden="true" /> Willkommen bei Tovel
            </span>
            <h1>Dein nächstes Anime-Kapitel.</h1>
            <p>Suche einen Titel oder stöbere durch Entdecken. Was du speicherst, bleibt in deiner persönlichen Mediathek.</p>
            <div className="hero-actions">
              <button type="button" className="primary-button" onClick={props.onExplore}>
                <Compass aria-hidden="true" />
                Anime entdecken
              </button>
            </div>
          </div>
        </div>
      </section>
    );
  }

  const more = props.continueItems.slice(1, 13);
  return (
    <div ref={pageRef} className="page-content home-content home-feed">
      {hero}
      {props.continueItems.length > 1 ? (
        <section className="content-section" aria-labelledby="home-continue">
          <SectionHeading id="home-continue" eyebrow="Deine Titel" title="Weiterschauen" action="Zur Liste" onAction={props.onLibrary} />
          <FeedRail label="Weiterschauen" wide>
            {more.map((item) => {
              const action = item.nextEpisode ? "Nächste Folge" : "Fortsetzen";
              return (
                <div className="home-continue-entry" key={item.anime.id}>
                  <button type="button" className="continue-card feed-continue" aria-label={`${item.anime.title}: ${action}`} onClick={() => props.onResume(item.anime)}>
                    <FeedPoster anime={item.anime} className="continue-poster" />
                    <span className="continue-info">
                      <b>{item.anime.title}</b>
                      <small>{continueLine(item)}</small>
                      {!item.nextEpisode ? (
                        <span className="progress-track">
                          <i style={{ width: `${progressPercent(item.progress)}%` }} />
                        </span>
                      ) : null}
                    </span>
                    <span className="continue-play" aria-hidden="true" />
                  </button>
                  <button type="button" className="text-button" aria-label={`${item.anime.title}: Alle Folgen`} onClick={() => props.onOpen(item.anime)}>
                    Alle Folgen
                  </button>
                </div>
              );
            })}
          </FeedRail>
        </section>
      ) : null}
      {props.weekTeaser}
      {categories.length > 0 ? (
        <details className="home-categories">
          <summary>
            Nach Genre filtern <ChevronDown aria-hidden="true" />
          </summary>
          <nav className="feed-chips" aria-label="Genres">
            {categories.map((category) => (
              <button key={category.id} type="button" className="feed-chip" onClick={() => openCategory(category.id, category.label)}>
                {category.label}
              </button>
            ))}
          </nav>
        </details>
      ) : null}
      {home.failed && rows.length === 0 ? (
        <div className="feed-quiet" role="status">
          <WifiOff aria-hidden="true" />
          <span>
            <b>Die Startseite ist gerade nicht erreichbar.</b>
            <small>{home.retrying ? "Wir versuchen es gleich automatisch erneut." : "Deine Liste und dein Fortschritt bleiben verfügbar."}</small>
          </span>
          <button type="button" className="outline-button" onClick={home.retry}>
            {home.retrying ? <LoaderCircle className="spin" aria-hidden="true" /> : <RefreshCw aria-hidden="true" />}
            Erneut versuchen
          </button>
        </div>
      ) : null}
      {home.loading && !home.failed && rows.length === 0 ? (
        <>
          {[0, 1].map((index) => (
            <section className="content-section" aria-hidden="true" key={index}>
              <div className="feed-heading-skeleton" />
              <div className="anime-rail skeleton-list">
                <Skeletons count={6} />
              </div>
            </section>
          ))}
        </>
      ) : null}
      <div
        ref={rowsRef}
        className="home-rows"
        onFocus={(event) => growOnFocus(rowsRef.current, event.target, rowLimit.limit, rowLimit.hidden, progressiveBudgets.homeRows.lead, rowLimit.grow)}
      >
        {rows.slice(0, rowLimit.limit).map((section, index) => (
          <section className="content-section" aria-labelledby={`home-row-${index}`} key={`${section.id}:${index}`}>
            <SectionHeading
              id={`home-row-${index}`}
              eyebrow={categories.some((c) => c.id === section.id) ? "Genre" : "Für dich"}
              title={section.title}
              action="Alle ansehen"
              actionLabel={`Alle ansehen: ${section.title}`}
              onAction={() => openRow(section)}
            />
            <FeedRail label={section.title}>
              {section.items.map((anime, position) => (
                <FeedCard key={`${anime.id}:${position}`} anime={anime} categories={categories} eager={index === 0 && position < 4} onClick={() => props.onOpen(anime)} />
              ))}
            </FeedRail>
          </section>
        ))}
      </div>
      {rowLimit.hidden > 0 ? (
        <div className="progressive-more">
          <button ref={moreRows} type="button" className="outline-button progressive-more-button" onClick={rowLimit.grow}>
            <ChevronDown aria-hidden="true" />
            Weitere Reihen anzeigen
            <small>{pluralRows(rowLimit.hidden)}</small>
          </button>
        </div>
      ) : null}
      {empty && (props.fallback.length > 0 || props.fallbackLoading) ? (
        <section className="content-section" aria-labelledby="home-fallback">
          <SectionHeading id="home-fallback" eyebrow="Dein Feed" title="Für dich entdeckt" action="Mehr entdecken" onAction={props.onExplore} />
          {props.fallback.length > 0 ? (
            <FeedRail label="Für dich entdeckt">
              {props.fallback.slice(0, 12).map((anime) => (
                <FeedCard key={anime.id} anime={anime} categories={categories} onClick={() => props.onOpen(anime)} />
              ))}
            </FeedRail>
          ) : (
            <SkeletonList count={6} horizontal />
          )}
        </section>
      ) : null}
      {props.library.length > 0 ? (
        <section className="content-section" aria-labelledby="home-library">
          <SectionHeading id="home-library" eyebrow="Gespeichert" title="Aus deiner Liste" action="Zur Liste" onAction={props.onLibrary} />
          <FeedRail label="Aus deiner Liste">
            {props.library.slice(0, 18).map((anime) => (
              <FeedCard key={anime.id} anime={anime} categories={categories} onClick={() => props.onOpen(anime)} />
            ))}
          </FeedRail>
        </section>
      ) : (
        <section className="library-nudge">
          <span className="nudge-icon">
            <Bookmark aria-hidden="true" />
          </span>
          <span>
            <b>Deine Liste ist noch leer</b>
            <p>Merke dir Titel, um sie hier jederzeit wiederzufinden.</p>
          </span>
          <button type="button" className="text-button" onClick={props.onExplore}>
            Entdecken <ChevronRight aria-hidden="true" />
          </button>
        </section>
      )}
      {attribution}
    </div>
  );
}
