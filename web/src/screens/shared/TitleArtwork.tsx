import type { ReactNode } from "react";
import { validArtworkSource, validArtworkUrl } from "../../titles/artwork";
import { CoverImage, type CoverRender } from "./CoverImage";
import type { CardTitle } from "./titleShape";

export interface ArtworkRender {
  banner: CoverRender | null;
  cover: CoverRender;
  bannerState: CoverRender["state"] | "none";
  /** Name of the artwork's source, only while artwork it covers is shown. */
  credit: string | undefined;
}

/** Banner and cover of a title, and the credit owed for what is shown. */
export function TitleArtwork({ anime, children }: { anime: CardTitle; children: (artwork: ArtworkRender) => ReactNode }) {
  const banner = anime.backdrop && validArtworkUrl(anime.backdrop, "background") ? anime.backdrop : "";
  const source = validArtworkSource(anime.artwork_source)?.name;
  const posterArtwork = !!anime.cover && !!validArtworkUrl(anime.cover, "poster");
  const withCover = (bannerCover: CoverRender | null) => (
    <CoverImage url={anime.cover}>
      {(cover) => {
        const shown = (bannerCover?.state === "ready") || (cover.state === "ready" && posterArtwork);
        return children({
          banner: bannerCover,
          cover,
          bannerState: bannerCover ? bannerCover.state : "none",
          credit: source && shown ? source : undefined,
        });
      }}
    </CoverImage>
  );
  if (!banner) return withCover(null);
  return <CoverImage url={banner}>{(bannerCover) => withCover(bannerCover)}</CoverImage>;
}
