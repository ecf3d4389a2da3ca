// The texts and numbers of the details dialog, as pure functions of the title,
// its progress and its download states.
import type { AnimeRecord, EpisodeRecord, SeasonRecord } from "../../titles/records";
import { formatPlaybackTime, languageBadges, seasonLabel, type MediaKind, type ProgressEntry } from "../shared/progress";

/** Genre texts trimmed, blanks and repeats dropped, at most 6. */
export function detailGenres(title: Pick<AnimeRecord, "genres">): string[] {
  const out: string[] = [];
  for (const raw of Array.isArray(title.genres) ? title.genres : []) {
    const text = typeof raw === "string" ? raw.trim() : "";
    if (text && !out.includes(text)) out.push(text);
    if (out.length === 6) break;
  }
  return out;
}

const seasonsOf = (title: Pick<AnimeRecord, "seasons">): SeasonRecord[] =>
  (Array.isArray(title.seasons) ? title.seasons : []).filter((s) => s && typeof s.number === "number");
const episodesOf = (season: SeasonRecord | null | undefined): EpisodeRecord[] => (Array.isArray(season?.episodes) ? season.episodes : []);

/** "2 Staffeln · Filme · 24 Folgen". */
export function detailsMetaLine(title: Pick<AnimeRecord, "seasons">): string {
  const seasons = seasonsOf(title);
  const count = seasons.filter((s) => s.number > 0).length;
  const episodes = seasons.reduce((sum, s) => sum + episodesOf(s).length, 0);
  const parts: string[] = [];
  if (count > 0) parts.push(`${count} ${count === 1 ? "Staffel" : "Staffeln"}`);
  if (seasons.some((s) => s.number === 0)) parts.push("Filme");
  parts.push(`${episodes} ${episodes === 1 ? "Folge" : "Folgen"}`);
  return parts.join(" · ");
}

export function eyebrowText(kind: MediaKind, year: string | undefined): string {
  const label = kind === "film" ? "Film" : kind === "series" ? "Serie" : "";
  return [label, year ?? ""].filter(Boolean).join(" · ") || "Anime";
}

export function playLabel(kind: MediaKind, current: ProgressEntry | undefined, target: { episode: { number: number } } | undefined): string {
  if (kind === "film") return current && !current.completed ? "Fortsetzen" : "Film ansehen";
  if (current && !current.completed) return "Weiterschauen";
  if (current && target) return `Folge ${target.episode.number} starten`;
  return "Erste Folge";
}

export function resumeHintText(kind: MediaKind, current: ProgressEntry): string {
  let text = kind === "film" ? "Film" : `${seasonLabel(current.season)} · Folge ${current.episode}`;
  if (current.duration > 0) text += ` · bei ${formatPlaybackTime(current.position)} von ${formatPlaybackTime(current.duration)}`;
  return text;
}

export const audioNoteText = (audio: string | undefined) =>
  `${audio === "en" ? "Bevorzugt: Englisch" : audio === "de" ? "Bevorzugt: Deutsch" : "Bevorzugt: Deutsch oder zuletzt gehörte Tonspur"}. Verfügbarkeit wird beim Start geprüft; ein Wechsel zu einer anderen Tonspur braucht deine Bestätigung.`;

/** How many episodes the list shows at least: index + 3 of the furthest of the
 * resume target, the current record and the episode being started. */
export function episodeMinimum(
  episodes: readonly { number: number }[],
  season: number,
  marks: { target?: { season: number; episode: number } | null; current?: { season: number; episode: number } | null; active?: number | null },
): number {
  const at = (number: number | null | undefined) => {
    if (number === null || number === undefined) return 0;
    const index = episodes.findIndex((e) => e.number === number);
    return index < 0 ? 0 : index + 3;
  };
  return Math.max(
    marks.target && marks.target.season === season ? at(marks.target.episode) : 0,
    marks.current && marks.current.season === season ? at(marks.current.episode) : 0,
    at(marks.active ?? null),
  );
}

/** Empty, or 1 to 10 digits without a leading zero that make a safe integer. */
export function validMalText(text: string): boolean {
  if (text === "") return true;
  return /^[1-9][0-9]{0,9}$/.test(text) && Number.isSafeInteger(Number(text));
}

const badgeNames = { DE: "Deutsch", EN: "Englisch", JP: "Japanisch" } as const;
export const badgeTitles = {
  DE: "Katalogangabe: Deutsche Synchronisation",
  EN: "Katalogangabe: Englische Synchronisation",
  JP: "Katalogangabe: Japanisch. Deutsche oder englische Tonspur wird beim Start geprüft.",
} as const;

export function catalogNote(badges: readonly ("DE" | "EN" | "JP")[]): string {
  if (badges.length === 0) return "Tonspur wird beim Start geprüft";
  if (badges.length === 1 && badges[0] === "JP") return "Katalog: Japanisch · DE/EN wird beim Start geprüft";
  return `Katalog: ${badges.map((b) => badgeNames[b]).join(" · ")}`;
}

export const episodeBadges = (episode: EpisodeRecord) => languageBadges(episode.languages);

/** The small line under an episode's name. */
export function episodeSubline(
  film: boolean,
  year: string | undefined,
  season: number,
  episode: EpisodeRecord,
  entry: ProgressEntry | undefined,
): string {
  const watched = entry?.completed === true;
  const started = !!entry && !entry.completed && entry.position > 0 && entry.duration > 0;
  const named = typeof episode.title === "string" && episode.title.trim() !== "";
  if (!film && !named && !watched && !started) return "";
  const parts: string[] = [];
  if (film) parts.push(...["Film", year ?? ""].filter(Boolean));
  else if (named) parts.push(`${season === 0 ? "Film" : "Folge"} ${episode.number}`);
  if (watched) parts.push("Gesehen");
  else if (started) parts.push(`Fortsetzen bei ${formatPlaybackTime(entry!.position)}`);
  return parts.join(" · ");
}

export interface EpisodeDownloadState {
  status: "queued" | "resolving" | "downloading" | "ready" | "error";
  progress: number;
  error?: string;
  audio?: string;
  storedAudios?: string[];
}

export function downloadAllLabel(film: boolean, season: number, allReady: boolean): string {
  if (film) return allReady ? "Film heruntergeladen" : "Film herunterladen";
  if (season === 0) return allReady ? "Filme heruntergeladen" : "Alle Filme herunterladen";
  return allReady ? "Staffel heruntergeladen" : "Ganze Staffel herunterladen";
}

export function downloadAllNote(film: boolean, season: number, states: readonly (EpisodeDownloadState | undefined)[]): string {
  if (film) {
    const state = states[0];
    switch (state?.status) {
      case "queued":
        return "Wartet in der Warteschlange";
      case "resolving":
        return "Wird vorbereitet";
      case "downloading":
        return `Wird heruntergeladen · ${Math.round(state.progress)} %`;
      case "error":
        return "Fehlgeschlagen · erneut versuchen";
      default:
        return "";
    }
  }
  const count = states.length;
  const ready = states.filter((s) => s?.status === "ready").length;
  const working = states.filter((s) => s && s.status !== "ready" && s.status !== "error").length;
  const parts: string[] = [];
  if (season !== 0) parts.push(`Staffel ${season}`);
  parts.push(`${count} ${count === 1 ? "Folge" : "Folgen"}`);
  if (ready > 0 && ready < count) parts.push(`${ready} gespeichert`);
  if (working > 0) parts.push(`${working} in Arbeit`);
  return parts.join(" · ");
}
