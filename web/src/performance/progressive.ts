// Lite mode draws long lists in growing slices and mounts images only near the
// viewport; these hooks hold the slice budgets and the growth rules.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import { resolvedPerformanceMode, subscribeLiteMode } from "./performanceMode";

const isLite = () => resolvedPerformanceMode() === "lite";

/** True while the resolved mode is lite; false outside a browser. */
export function useLiteMode(): boolean {
  return useSyncExternalStore(subscribeLiteMode, isLite, () => false);
}

export interface ProgressiveBudget {
  initial: number;
  step: number;
  lead: number;
}

export const progressiveBudgets = {
  rail: { initial: 8, step: 8, lead: 3 },
  homeRows: { initial: 2, step: 2, lead: 1 },
  grid: { initial: 18, step: 18, lead: 7 },
  episodes: { initial: 24, step: 24, lead: 4 },
} as const satisfies Record<string, ProgressiveBudget>;

export interface ProgressiveLimit {
  limit: number;
  hidden: number;
  grow: () => void;
}

interface LimitState {
  resetKey: unknown;
  lite: boolean;
  limit: number;
}

/** The slice of a list to draw. The budget applies only in lite mode; without it every item shows. */
export function useProgressiveLimit(
  total: number,
  budget: ProgressiveBudget | null | undefined,
  resetKey: unknown,
  minimum = 0,
  focusedIndex?: () => number,
): ProgressiveLimit {
  const lite = useLiteMode();
  const active = lite ? budget ?? undefined : undefined;
  const initial = active ? active.initial : Number.POSITIVE_INFINITY;
  const [state, setState] = useState<LimitState>(() => ({ resetKey, lite, limit: initial }));
  let current = state;
  if (!Object.is(state.resetKey, resetKey)) {
    current = { resetKey, lite, limit: initial };
  } else if (state.lite !== lite) {
    // Switching modes keeps the focused item and its lead reachable.
    const focused = focusedIndex?.() ?? -1;
    current = { resetKey, lite, limit: active ? Math.max(initial, focused + active.lead + 1) : Number.POSITIVE_INFINITY };
  }
  if (current !== state) setState(current);

  const limit = Math.min(total, Math.max(current.limit, minimum));
  const hidden = Math.max(0, total - limit);
  const step = active?.step ?? 0;
  const grow = useCallback(() => {
    setState((previous) => ({ ...previous, limit: Math.max(previous.limit, limit) + step }));
  }, [limit, step]);
  return { limit, hidden, grow };
}

/** Index of the container's direct child that holds the focused element, -1 when none. */
export function focusedChildIndex(container: Element | null, focused: Element | null = document.activeElement): number {
  if (!container || !focused) return -1;
  const children = Array.from(container.children);
  return children.findIndex((child) => child === focused || child.contains(focused));
}

/** Grows the list by one step when focus lands within `lead` items of its visible end. */
export function growOnFocus(
  container: Element | null,
  focused: Element | null,
  limit: number,
  hidden: number,
  lead: number,
  grow: () => void,
): void {
  if (hidden <= 0) return;
  const index = focusedChildIndex(container, focused);
  if (index >= 0 && index >= limit - lead) grow();
}

/** Calls back while the element intersects the viewport grown by `rootMargin`;
 * without an intersection observer it calls back at once. A new callback observes
 * afresh, so a list that grew and still reaches the margin grows again. */
export function useNearViewport<T extends Element = HTMLElement>(
  enabled: boolean,
  callback: () => void,
  rootMargin = "600px",
): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  useEffect(() => {
    if (!enabled) return;
    if (typeof IntersectionObserver === "undefined") {
      callback();
      return;
    }
    const element = ref.current;
    if (!element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) callback();
      },
      { rootMargin },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [enabled, callback, rootMargin]);
  return ref;
}

/** `show` is true at once outside lite mode or when eager; otherwise from the first
 * time the element comes within 400 px of the viewport, and then for good. */
export function useDeferredMount<T extends Element = HTMLElement>(eager = false): { ref: RefObject<T | null>; show: boolean } {
  const lite = useLiteMode();
  const [seen, setSeen] = useState(false);
  const show = seen || eager || !lite;
  if (show && !seen) setSeen(true);
  const reveal = useCallback(() => setSeen(true), []);
  const ref = useNearViewport<T>(!show, reveal, "400px");
  return { ref, show };
}
