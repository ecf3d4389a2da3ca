// The media section (anime, series or films) that the pages list, kept in
// local storage as the bare value so a restart opens the same section.
import { useCallback, useState } from "react";
import type { MediaKind } from "../shared/progress";

export const mediaSectionIds = ["anime", "series", "movies"] as const;
export type MediaSection = (typeof mediaSectionIds)[number];

export const mediaSectionLabels: Record<MediaSection, string> = { anime: "Anime", series: "Serien", movies: "Filme" };

export const mediaSectionStorageKey = "tovel-media-section-v1";

export function isMediaSection(value: unknown): value is MediaSection {
  return mediaSectionIds.includes(value as MediaSection);
}

/** The title kind a section lists. */
export function kindOfSection(section: MediaSection): MediaKind {
  return section === "movies" ? "film" : section;
}

/** The section that lists a title kind. */
export function sectionOfKind(kind: MediaKind): MediaSection {
  return kind === "film" ? "movies" : kind;
}

function defaultStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readMediaSection(storage: Storage | null = defaultStorage()): MediaSection {
  try {
    const stored = storage?.getItem(mediaSectionStorageKey);
    return isMediaSection(stored) ? stored : "anime";
  } catch {
    return "anime";
  }
}

export function storeMediaSection(section: MediaSection, storage: Storage | null = defaultStorage()): void {
  try {
    storage?.setItem(mediaSectionStorageKey, section);
  } catch {
    // A refused write leaves the section for this window's life only.
  }
}

/** The current section, read once when the hook first runs, and a setter that stores it. */
export function useMediaSection(): [MediaSection, (section: MediaSection) => void] {
  const [section, setSection] = useState<MediaSection>(() => readMediaSection());
  const change = useCallback((next: MediaSection) => {
    setSection(next);
    storeMediaSection(next);
  }, []);
  return [section, change];
}
