import { Poster } from "./Poster";
import type { CardTitle } from "./titleShape";

export function TitlePoster({ anime, className, eager }: { anime: CardTitle; className?: string; eager?: boolean }) {
  return <Poster url={anime.cover} title={anime.title} className={className} eager={eager} />;
}
