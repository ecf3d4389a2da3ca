import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useCoverImage } from "../../covers/coverLoader";

export type CoverState = "loading" | "ready" | "error";

export interface CoverRender {
  src: string;
  state: CoverState;
  onError: () => void;
}

export interface CoverImageProps {
  url?: string | null;
  children: (cover: CoverRender) => ReactNode;
}

/** Resolves a cover address and hands its state to the render function. After an
 * error it tries once more on every return of the connection. */
export function CoverImage({ url, children }: CoverImageProps) {
  const address = url ?? "";
  const [attempt, setAttempt] = useState({ address, number: 0 });
  const current = attempt.address === address ? attempt : { address, number: 0 };
  if (current !== attempt) setAttempt(current);
  const retry = useCallback(() => setAttempt((previous) => ({ ...previous, number: previous.number + 1 })), []);
  return (
    <CoverAttempt key={`${address}\u0000${current.number}`} address={address} onRetry={retry}>
      {children}
    </CoverAttempt>
  );
}

function CoverAttempt({ address, onRetry, children }: { address: string; onRetry: () => void; children: CoverImageProps["children"] }) {
  const cover = useCoverImage(address);
  const [failed, setFailed] = useState<ReadonlySet<string>>(() => new Set());
  const src = cover.src && !failed.has(cover.src) ? cover.src : "";
  const state: CoverState = src ? "ready" : cover.loading ? "loading" : "error";
  const onError = useCallback(() => {
    if (!src) return;
    setFailed((previous) => new Set(previous).add(src));
  }, [src]);

  const waitForConnection = state === "error" && address !== "";
  useEffect(() => {
    if (!waitForConnection) return;
    window.addEventListener("online", onRetry, { once: true });
    return () => window.removeEventListener("online", onRetry);
  }, [waitForConnection, onRetry]);

  return <>{children({ src, state, onError })}</>;
}
