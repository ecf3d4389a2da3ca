// The "Serien" and "Filme" sections: start page, whole catalog or search
// results of the source, and the section's "Meine Liste".
import { Clapperboard, Info, LoaderCircle, Play, RefreshCw, SearchX, Sparkles, Tv, WifiOff, X } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { progressiveBudgets, useLiteMode } from "../../performance/progressive";
import type { AnimeRecord } from "../../titles/records";
import { ArtCredit } from "../shared/ArtCredit";
import { classNames } from "../shared/classNames";
import { MediaCatalogCard } from "../shared/MediaCatalogCard";
import { progressPercent, type ProgressEntry, type ProgressMap } from "../shared/progress";
import { ProgressiveList } from "../shared/ProgressiveList";
import { SkeletonList } from "../shared/SkeletonList";
import { TitleArtwork } from "../shared/TitleArtwork";
import type { ContinueItem } from "../home/homeRules";
import { LibraryPage } from "../library/LibraryPage";
import { catalogKinds, type CatalogKind } from "./catalogRules";
import { useCatalog, type CatalogLoader } from "./useCatalog";

export interface MediaCatalogPageProps {
  /** The root mounts this page only outside the anime section. */
  kind: CatalogKind | "anime";
  view: "home" | "discover" | "library";
  query: string;
  library: AnimeRecord[];
  continueItems: ContinueItem[];
  progress: ProgressMap;
  onOpen: (anime: AnimeRecord) => void;
  onResume: (anime: AnimeRecord) => void;
  onClearSearch: () => void;
  onDiscover: () => void;
  onLibrary: () => void;
  tabbed?: boolean;
  loadPage?: CatalogLoader;
}

const KindIcon = ({ kind }: { kind: CatalogKind }) => (kind === "film" ? <Clapperboard aria-hidden="true" /> : <Tv aria-hidden="true" />);

function episodeText(kind: CatalogKind, progress?: ProgressEntry | null, next?: { season: number; episode: number } | null): string {
  if (next) return `Staffel ${next.season} · Folge ${next.episode}`;
  if (!progress) return "";
  if (kind === "film" || progress.season === 0) return "Film";
  return `Staffel ${progress.season} · Folge ${progress.episode}`;
}

export function CatalogHero(props: {
  anime: AnimeRecord;
  kind: CatalogKind;
  label: string;
  primary: string;
  progress?: ProgressEntry | null;
  nextEpisode?: { season: number; episode: number } | null;
  onOpen: () => void;
  onDetails?: () => void;
}) {
  const { anime, kind, progress, nextEpisode } = props;
  const lite = useLiteMode();
  const meta = [episodeText(kind, progress, nextEpisode), anime.year ?? "", ...(anime.genres ?? []).slice(0, 3)].filter(Boolean);
  return (
    <TitleArtwork anime={anime}>
      {({ banner, cover, bannerState, credit }) => {
        const bannerShown = banner?.state === "ready";
        const coverShown = cover.state === "ready";
        return (
          <section className={classNames("mc-hero", bannerShown && "mc-hero--banner")} aria-label={`Hervorgehoben: ${anime.title}`}>
            <div className="mc-hero-art" aria-hidden="true" data-cover={cover.state} data-banner={bannerState}>
              {bannerShown ? <img className="mc-hero-banner" src={banner.src} alt="" decoding="async" onError={banner.onError} /> : null}
              {!bannerShown && !lite && coverShown ? <img className="mc-hero-backdrop" src={cover.src} alt="" decoding="async" /> : null}
              {coverShown ? (
                <img className="mc-hero-poster" src={cover.src} alt="" decoding="async" onError={cover.onError} />
              ) : !bannerShown ? (
                <span className="mc-hero-fallback">
                  <KindIcon kind={kind} />
                </span>
              ) : null}
            </div>
            <div className="mc-hero-copy">
              <span className="mc-kicker">
                <i />
                {props.label}
              </span>
              <h1>{anime.title}</h1>
              {meta.length > 0 ? (
                <p className="mc-hero-meta">
                  {meta.map((text, index) => (
                    <span key={index}>{text}</span>
                  ))}
                </p>
              ) : null}
              {progress && progress.duration > 0 && !nextEpisode ? (
                <span className="mc-hero-progress">
                  <i style={{ width: `${progressPercent(progress)}%` }} />
                </span>
              ) : null}
              {anime.description ? <p className="mc-hero-description">{anime.description}</p> : null}
              <div className="mc-hero-actions">
                <button type="button" className="primary-button mc-cta" onClick={props.onOpen}>
                  {progress ? <Play fill="currentColor" aria-hidden="true" /> : <Sparkles aria-hidden="true" />}
                  {props.primary}
                </button>
                {props.onDetails ? (
                  <button type="button" className="ghost-button" onClick={props.onDetails}>
                    {kind === "film" ? "Details" : "Alle Folgen"}
                  </button>
                ) : null}
              </div>
            </div>
            <ArtCredit name={credit} className="mc-art-credit" />
          </section>
        );
      }}
    </TitleArtwork>
  );
}

function CatalogHeading({ eyebrow, title, lead }: { eyebrow: string; title: string; lead: string }) {
  return (
    <div className="page-heading mc-heading">
      <span className="eyebrow">{eyebrow}</span>
      <h1>{title}</h1>
      <p>{lead}</p>
    </div>
  );
}

function CatalogSectionHeading({ eyebrow, title, action }: { eyebrow: string; title: string; action?: ReactNode }) {
  return (
    <div className="section-heading">
      <span className="eyebrow">{eyebrow}</span>
      <h2>{title}</h2>
      {action}
    </div>
  );
}

export function MediaCatalogPage(props: MediaCatalogPageProps) {
  const kind: CatalogKind = props.kind === "film" ? "film" : "series";
  const { view } = props;
  const info = catalogKinds[kind];
  const query = props.query.trim();
  const rootClass = `page-content mc-page ms-theme ms-theme--${info.theme} mc-page--${view}`;
  const catalog = useCatalog(kind, props.query, view !== "library", props.loadPage);

  const latest = useMemo(() => {
    const newest = new Map<string, ProgressEntry>();
    for (const entry of Object.values(props.progress ?? {})) {
      if (!entry) continue;
      const known = newest.get(entry.anime_id);
      if (!known || entry.updated_at > known.updated_at) newest.set(entry.anime_id, entry);
    }
    return newest;
  }, [props.progress]);
  const savedIds = useMemo(() => new Set(props.library.map((title) => title.id)), [props.library]);

  if (view === "library") {
    return (
      <LibraryPage
        kind={kind}
        className={`mc-page ms-theme ms-theme--${info.theme} mc-page--library`}
        tabbed={props.tabbed}
        items={props.library}
        continueItems={props.continueItems}
        progress={props.progress}
        onOpen={props.onOpen}
        onResume={props.onResume}
        onExplore={props.onDiscover}
        renderCard={(anime, progress, saved) =>
          saved ? (
            <MediaCatalogCard anime={anime} kind={kind} progress={progress} saved onClick={() => props.onOpen(anime)} />
          ) : (
            <MediaCatalogCard anime={anime} kind={kind} action="Fortsetzen" onClick={() => props.onResume(anime)} />
          )
        }
      />
    );
  }

  const items = catalog.entry?.items ?? [];
  const first = props.continueItems[0];
  let heading: ReactNode;
  if (view === "home" && !query && first) {
    heading = (
      <CatalogHero
        anime={first.anime}
        kind={kind}
        label="Weiterschauen"
        progress={first.progress}
        nextEpisode={first.nextEpisode}
        primary={first.nextEpisode ? "Nächste Folge" : "Fortsetzen"}
        onOpen={() => props.onResume(first.anime)}
        onDetails={() => props.onOpen(first.anime)}
      />
    );
  } else if (view === "home" && !query && items.length > 0) {
    const pick = items.find((title) => title.backdrop || title.cover) ?? items[0];
    heading = <CatalogHero anime={pick} kind={kind} label={`${info.noun} · aus der Quelle`} primary="Details ansehen" onOpen={() => props.onOpen(pick)} />;
  } else if (view === "home" && !query) {
    heading = <CatalogHeading eyebrow={info.noun} title={kind === "film" ? "Filme finden" : "Serien finden"} lead={info.hint} />;
  } else if (query) {
    heading = <CatalogHeading eyebrow="Suche" title={`${info.noun}: „${query}“`} lead="Wähle einen Titel, um Details zu sehen." />;
  } else {
    heading = <CatalogHeading eyebrow={info.noun} title={`${info.noun} entdecken`} lead={info.hint} />;
  }

  const card = (anime: AnimeRecord) => (
    <MediaCatalogCard anime={anime} kind={kind} progress={latest.get(anime.id)} saved={savedIds.has(anime.id)} onClick={() => props.onOpen(anime)} />
  );
  const moreExists = !!catalog.entry && !catalog.entry.done;

  return (
    <div className={rootClass} data-media-kind={kind}>
      {heading}
      {catalog.offline && items.length > 0 ? (
        <p className="mc-banner" role="status">
          <WifiOff aria-hidden="true" />
          Offline · du siehst zuletzt geladene Titel.
        </p>
      ) : null}
      {!catalog.offline && catalog.error && items.length > 0 ? (
        <div className="mc-banner" role="status">
          <Info aria-hidden="true" />
          <span>Aktualisierung fehlgeschlagen: {catalog.error}</span>
          <button type="button" className="text-button" onClick={catalog.retry}>
            <RefreshCw aria-hidden="true" />
            Erneut versuchen
          </button>
        </div>
      ) : null}
      {view === "home" && !query && props.continueItems.length > 1 ? (
        <section className="mc-section" aria-label="Weiterschauen">
          <CatalogSectionHeading eyebrow="Aktuell" title="Weiterschauen" />
          <div className="anime-rail mc-rail">
            {props.continueItems.slice(1).map((item) => {
              const text = kind === "film" ? "Details" : "Alle Folgen";
              return (
                <div className="catalog-continue-entry" key={item.anime.id}>
                  <MediaCatalogCard
                    anime={item.anime}
                    kind={kind}
                    progress={item.progress}
                    nextEpisode={item.nextEpisode}
                    action={item.nextEpisode ? "Nächste Folge" : "Fortsetzen"}
                    onClick={() => props.onResume(item.anime)}
                  />
                  <button type="button" className="text-button" aria-label={`${item.anime.title}: ${text}`} onClick={() => props.onOpen(item.anime)}>
                    {text}
                  </button>
                </div>
              );
            })}
          </div>
        </section>
      ) : null}
      {view === "home" && !query && props.library.length > 0 ? (
        <section className="mc-section" aria-label="Merkliste">
          <CatalogSectionHeading
            eyebrow="Gespeichert"
            title="Deine Merkliste"
            action={
              <button type="button" className="text-button" onClick={props.onLibrary}>
                Alle ansehen
              </button>
            }
          />
          <div className="anime-rail mc-rail">
            {props.library.slice(0, 20).map((anime) => (
              <MediaCatalogCard key={anime.id} anime={anime} kind={kind} progress={latest.get(anime.id)} saved onClick={() => props.onOpen(anime)} />
            ))}
          </div>
        </section>
      ) : null}
      <section className="mc-section" aria-label={query ? "Suchergebnisse" : `${info.noun} aus der Quelle`} aria-busy={catalog.loading}>
        {query ? (
          <div className="result-meta">
            <span role="status">
              {catalog.loading && items.length === 0 ? "Suche läuft …" : `${items.length}${moreExists ? "+" : ""} Titel gefunden`}
            </span>
            <button type="button" className="text-button" onClick={props.onClearSearch}>
              Suche löschen <X aria-hidden="true" />
            </button>
          </div>
        ) : (
          <CatalogSectionHeading eyebrow="Quelle" title={view === "home" ? `Neu in ${info.noun}` : `Alle ${info.noun}`} />
        )}
        {catalog.error && items.length === 0 && !catalog.loading ? (
          <div className="load-error mc-error" role="alert">
            <span className="load-error-icon">{catalog.offline ? <WifiOff aria-hidden="true" /> : <Info aria-hidden="true" />}</span>
            <span>
              <b>{catalog.offline ? "Du bist offline" : query ? "Die Suche ist fehlgeschlagen" : `${info.noun} konnten nicht geladen werden`}</b>
              <small>{catalog.offline ? "Ohne Verbindung sind nur bereits geladene Titel und deine Liste verfügbar." : catalog.error}</small>
            </span>
            <button type="button" className="outline-button" onClick={catalog.retry}>
              Erneut versuchen
            </button>
          </div>
        ) : items.length > 0 ? (
          <>
            <ProgressiveList className="anime-grid mc-grid" budget={progressiveBudgets.grid} resetKey={catalog.key} items={items} render={card} />
            {catalog.moreError ? (
              <p className="mc-banner" role="alert">
                <Info aria-hidden="true" />
                {catalog.moreError}
              </p>
            ) : null}
            {moreExists ? (
              <div className="mc-more">
                <button type="button" className="outline-button mc-more-button" disabled={catalog.loadingMore} onClick={catalog.loadMore}>
                  {catalog.loadingMore ? (
                    <>
                      <LoaderCircle className="spin" aria-hidden="true" />
                      Wird geladen …
                    </>
                  ) : catalog.moreError ? (
                    <>
                      <RefreshCw aria-hidden="true" />
                      Erneut versuchen
                    </>
                  ) : (
                    "Mehr laden"
                  )}
                </button>
              </div>
            ) : null}
          </>
        ) : catalog.loading ? (
          <SkeletonList count={10} />
        ) : (
          <div className="empty-state mc-empty">
            <span>{query ? <SearchX aria-hidden="true" /> : <KindIcon kind={kind} />}</span>
            <h3>{query ? "Nichts gefunden" : `Noch keine ${info.noun} in der Übersicht`}</h3>
            <p>{query ? `Keine passenden ${info.noun}. Versuche eine andere Schreibweise.` : info.empty}</p>
            <button type="button" className="outline-button" onClick={catalog.retry}>
              <RefreshCw aria-hidden="true" />
              Erneut prüfen
            </button>
          </div>
        )}
      </section>
    </div>
  );
}

