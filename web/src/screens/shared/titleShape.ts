// The fields of a title record (anime, series or film) that the shared cards read.
export interface CardTitle {
  id?: string;
  title?: string;
  cover?: string;
  year?: string;
  genres?: string[];
  media_type?: string;
  backdrop?: string;
  artwork_source?: unknown;
}
