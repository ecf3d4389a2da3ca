import { useDeferredMount } from "../../performance/progressive";
import { classNames } from "./classNames";
import { CoverImage } from "./CoverImage";
import { titleInitials } from "./progress";

export interface PosterProps {
  url?: string | null;
  title?: string;
  className?: string;
  eager?: boolean;
}

export function PosterFallback({ title }: { title?: string }) {
  return (
    <span className="poster-fallback" aria-hidden="true">
      <b>{titleInitials(title)}</b>
    </span>
  );
}

/** The poster as soon as it may load: the image once ready, the initials before and after a failure. */
export function CoverPoster({ url, title, className, eager }: PosterProps) {
  return (
    <CoverImage url={url}>
      {({ src, state, onError }) => (
        <span className={classNames("poster", className)} data-cover={state}>
          {state === "ready" ? (
            <img src={src} alt="" decoding="async" loading={eager ? "eager" : "lazy"} onError={onError} />
          ) : (
            <PosterFallback title={title} />
          )}
        </span>
      )}
    </CoverImage>
  );
}

/** In lite mode a poster that is not eager waits until it comes near the viewport. */
export function Poster(props: PosterProps) {
  const { ref, show } = useDeferredMount<HTMLSpanElement>(props.eager);
  if (show) return <CoverPoster {...props} />;
  return (
    <span ref={ref} className={classNames("poster", props.className)} data-cover="deferred">
      <PosterFallback title={props.title} />
    </span>
  );
}
