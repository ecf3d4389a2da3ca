// The home feed of one audio setting: shown from memory at once, refreshed
// quietly, and tried three times (again after 4 s, then after 15 s).
import { useCallback, useEffect, useState } from "react";
import { loadHomeFeed, type HomeFeed } from "../../sources/homeFeed";
import { feedMemory, nonEmptySections } from "./homeRules";

export const FEED_RETRY_DELAYS_MS = [4_000, 15_000] as const;

export interface HomeFeedState {
  feed: HomeFeed | null;
  loading: boolean;
  failed: boolean;
  /** Another attempt is scheduled. */
  retrying: boolean;
}

type FeedLoader = (audio: string, genre: string | null, page: number) => Promise<HomeFeed>;

const startState = (audio: string): HomeFeedState => {
  const remembered = feedMemory.get(audio) ?? null;
  return { feed: remembered, loading: !remembered, failed: false, retrying: false };
};

export function useHomeFeed(audio: string, load: FeedLoader = loadHomeFeed): HomeFeedState & { retry: () => void } {
  const [retryCount, setRetryCount] = useState(0);
  const [state, setState] = useState<HomeFeedState>(() => startState(audio));

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    setState(startState(audio));
    const failure = (attempt: number) => {
      if (!live) return;
      const remembered = feedMemory.has(audio);
      if (attempt < FEED_RETRY_DELAYS_MS.length) {
        timer = setTimeout(() => run(attempt + 1), FEED_RETRY_DELAYS_MS[attempt]);
        setState((s) => ({ ...s, failed: !remembered, retrying: true }));
      } else {
        setState((s) => ({ ...s, loading: false, failed: true, retrying: false }));
      }
    };
    const run = (attempt: number) => {
      let answer: Promise<HomeFeed>;
      try {
        answer = Promise.resolve(load(audio, null, 1));
      } catch (error) {
        answer = Promise.reject(error);
      }
      answer.then(
        (feed) => {
          if (!live) return;
          if (nonEmptySections(feed).length === 0) return failure(attempt);
          feedMemory.set(audio, feed);
          setState({ feed, loading: false, failed: false, retrying: false });
        },
        () => failure(attempt),
      );
    };
    run(0);
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [audio, retryCount, load]);

  const retry = useCallback(() => setRetryCount((n) => n + 1), []);
  return { ...state, retry };
}
