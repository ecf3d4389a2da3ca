// Every shared component in its states, for screenshots and the lite-list checks.
// Query: appearance=dark|light, accent=<id>, performance=full|lite.
import { Clapperboard, Info, SearchX, Star } from "lucide-react";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { applyAppearance } from "../src/appearance/appearance";
import { applyPerformanceMode } from "../src/performance/performanceMode";
import { progressiveBudgets, useLiteMode } from "../src/performance/progressive";
import { AnimeCard } from "../src/screens/shared/AnimeCard";
import { ArtCredit } from "../src/screens/shared/ArtCredit";
import { BrandMark } from "../src/screens/shared/BrandMark";
import { BrandWordmark } from "../src/screens/shared/BrandWordmark";
import { EmptyState } from "../src/screens/shared/EmptyState";
import { LoadError } from "../src/screens/shared/LoadError";
import { MediaCatalogCard } from "../src/screens/shared/MediaCatalogCard";
import { Poster } from "../src/screens/shared/Poster";
import { ProgressiveList } from "../src/screens/shared/ProgressiveList";
import type { ProgressEntry } from "../src/screens/shared/progress";
import { SkeletonList } from "../src/screens/shared/SkeletonList";
import { ToggleSetting } from "../src/screens/shared/ToggleSetting";
import { MediaSectionSwitcher } from "../src/screens/shell/MediaSectionSwitcher";
import type { MediaSection } from "../src/screens/shell/mediaSection";
import { SearchField } from "../src/screens/shell/SearchField";
import { LibraryTabs, NewsTabs } from "../src/screens/shell/SubNavigation";
import "../src/styles/index.css";
import "./gallery.css";

const params = new URLSearchParams(location.search);
applyAppearance(params.get("appearance") ?? "dark", params.get("accent") ?? "mono");
applyPerformanceMode(params.get("performance") ?? "full");

const entry = (fields: Partial<ProgressEntry>): ProgressEntry => ({
  anime_id: "g", season: 1, episode: 3, position: 700, duration: 1400, audio: "de", completed: false, updated_at: 1, ...fields,
});
const titles = [
  { id: "g:1", title: "Sternenfänger", cover: "gallery:ready:210", year: "2021", media_type: "anime" },
  { id: "g:2", title: "Die Uhrmacherin", cover: "gallery:ready:20", year: "2019", media_type: "series", genres: ["Drama"] },
  { id: "g:3", title: "Nebelhafen", cover: "gallery:loading", year: "2024", media_type: "film", genres: ["Krimi"] },
  { id: "g:4", title: "Kein Bild vorhanden", cover: "https://bild.invalid/x.jpg", year: "", media_type: "series" },
];

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="gallery-section" aria-label={title}>
      <h2>{title}</h2>
      {children}
    </section>
  );
}

function Gallery() {
  const [section, setSection] = useState<MediaSection>("anime");
  const [query, setQuery] = useState("Uhrmacher");
  const [toggle, setToggle] = useState(true);
  const lite = useLiteMode();
  const many = Array.from({ length: 40 }, (_, index) => ({ id: `m:${index}`, title: `Titel Nummer ${index + 1}`, cover: `gallery:ready:${(index * 37) % 360}`, year: "2020" }));
  return (
    <main className="page-content gallery">
      <header className="gallery-head">
        <BrandMark />
        <BrandWordmark label="Tovel" />
      </header>
      <Section title="Schaltflächen">
        <div className="gallery-row">
          <button type="button" className="primary-button"><Star />Primär</button>
          <button type="button" className="outline-button">Umriss</button>
          <button type="button" className="ghost-button">Dezent</button>
          <button type="button" className="text-button"><Info />Text</button>
          <button type="button" className="icon-button" aria-label="Symbol"><Clapperboard /></button>
          <button type="button" className="primary-button" disabled>Gesperrt</button>
        </div>
        <div className="gallery-row">
          <button type="button" className="chip is-active">Aktiv</button>
          <button type="button" className="chip">Chip</button>
          <button type="button" className="chip" aria-pressed="true">Gedrückt</button>
        </div>
      </Section>
      <Section title="Navigation">
        <div className="gallery-row">
          <MediaSectionSwitcher value={section} onChange={setSection} />
          <SearchField value={query} label="Titel suchen" placeholder="Titel suchen" onChange={setQuery} onClear={() => setQuery("")} />
        </div>
        <LibraryTabs tab="downloads" onTab={() => {}} count={3} failed={1} />
        <NewsTabs page="calendar" onPage={() => {}} />
      </Section>
      <Section title="Schalter">
        <div className="gallery-stack">
          <ToggleSetting title="Automatisch weiter" copy="Startet die nächste Folge" checked={toggle} onChange={setToggle} />
          <ToggleSetting title="Aus" copy="Ausgeschaltet" checked={false} onChange={() => {}} />
          <ToggleSetting title="Gesperrt" copy="Nicht verfügbar" checked onChange={() => {}} disabled />
        </div>
      </Section>
      <Section title="Poster">
        <div className="gallery-posters">
          <Poster url="gallery:ready:280" title="Bereit" eager />
          <Poster url="gallery:loading" title="Lädt noch" eager />
          <Poster url="https://bild.invalid/y.jpg" title="Fehler beim Laden" eager />
          <Poster url="" title="" eager />
        </div>
        <ArtCredit name="Bildnachweis Beispiel" />
      </Section>
      <Section title="Karten">
        <div className="anime-grid">
          <AnimeCard anime={titles[0]} progress={entry({})} />
          <AnimeCard anime={titles[1]} kindLabel />
          <AnimeCard anime={titles[2]} subtitle="Eigener Untertitel" />
          <MediaCatalogCard anime={titles[1]} kind="series" saved progress={entry({ completed: true })} />
          <MediaCatalogCard anime={titles[2]} kind="film" action="Weiterschauen" progress={entry({ season: 0 })} />
          <MediaCatalogCard anime={titles[3]} kind="series" nextEpisode={{ season: 2, episode: 4 }} />
        </div>
      </Section>
      <Section title="Willkommen">
        <section className="hero-panel hero-empty gallery-hero">
          <span className="sun-disc" aria-hidden="true" />
          <span className="mountain" aria-hidden="true" />
          <h1>Dein nächstes Anime-Kapitel.</h1>
        </section>
      </Section>
      <Section title="Zustände">
        <EmptyState icon={SearchX} title="Keine Treffer" copy="Versuche einen anderen Suchbegriff." action={<button type="button" className="outline-button">Suche leeren</button>} />
        <LoadError title="Keine Verbindung" message="Der Katalog konnte nicht geladen werden." onRetry={() => {}} />
        <SkeletonList count={4} horizontal />
        <div className="notice-toast gallery-toast" role="status"><Info /><span>Eine Meldung</span></div>
      </Section>
      <div className="gallery-spacer" />
      <Section title="Lange Liste">
        <ProgressiveList
          items={many}
          budget={progressiveBudgets.grid}
          className="anime-grid"
          label="Lange Liste"
          role="list"
          resetKey="gallery"
          render={(title) => <AnimeCard anime={title} />}
        />
        <p className="gallery-mode">{lite ? "Sparsam" : "Volle Darstellung"}</p>
      </Section>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Gallery />);
