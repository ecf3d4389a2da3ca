// Genre rows of the anime home feed; the label is also the AniList genre name.
export interface HomeCategory {
  id: string;
  label: string;
}

export const HOME_CATEGORIES: readonly HomeCategory[] = Object.freeze([
  { id: "romance", label: "Romance" },
  { id: "action", label: "Action" },
  { id: "fantasy", label: "Fantasy" },
  { id: "comedy", label: "Comedy" },
  { id: "drama", label: "Drama" },
  { id: "slice-of-life", label: "Slice of Life" },
  { id: "mystery", label: "Mystery" },
  { id: "sci-fi", label: "Sci-Fi" },
]);

export const DEFAULT_HOME_CATEGORIES = 6;
