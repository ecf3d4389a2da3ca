// A horizontal rail of cards with arrow buttons and arrow-key movement; in
// lite mode it draws a growing slice of its children.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { Children, useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { focusedChildIndex, growOnFocus, progressiveBudgets, useProgressiveLimit } from "../../performance/progressive";

const EDGE_PX = 4;
const GROW_AT = 0.6;

/** How far one arrow press scrolls: 85 % of the visible width, at least 200 px. */
export const railStep = (visibleWidth: number) => Math.max(200, visibleWidth * 0.85);

/** The child to focus for a key inside the rail, or -1 when the key does not move focus. */
export function railKeyTarget(key: string, index: number, count: number): number {
  if (count === 0) return -1;
  if (key === "ArrowRight") return Math.min(count - 1, index + 1);
  if (key === "ArrowLeft") return Math.max(0, index - 1);
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return -1;
}

export function FeedRail({ label, wide, children }: { label: string; wide?: boolean; children: ReactNode }) {
  const items = Children.toArray(children);
  const rail = useRef<HTMLDivElement>(null);
  const { limit, hidden, grow } = useProgressiveLimit(items.length, progressiveBudgets.rail, label);
  const [edges, setEdges] = useState({ start: true, end: true });

  const measure = useCallback(() => {
    const element = rail.current;
    if (!element) return;
    const start = element.scrollLeft <= EDGE_PX;
    const right = element.scrollLeft + element.clientWidth;
    const end = hidden === 0 && right >= element.scrollWidth - EDGE_PX;
    setEdges((previous) => (previous.start === start && previous.end === end ? previous : { start, end }));
    if (hidden > 0 && element.scrollWidth - right <= element.clientWidth * GROW_AT) grow();
  }, [hidden, grow]);

  useLayoutEffect(measure, [measure, items.length, limit]);
  useEffect(() => {
    const element = rail.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure]);

  const scrollBy = (direction: 1 | -1) => {
    const element = rail.current;
    if (element) element.scrollBy({ left: direction * railStep(element.clientWidth), behavior: "smooth" });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const element = rail.current;
    if (!element) return;
    const children = Array.from(element.children) as HTMLElement[];
    const index = focusedChildIndex(element, event.target as Element);
    if (index < 0) return;
    const target = railKeyTarget(event.key, index, children.length);
    if (target < 0) return;
    event.preventDefault();
    const child = children[target];
    const focusable = child.matches("button, a[href]") ? child : child.querySelector<HTMLElement>("button, a[href]");
    (focusable ?? child).focus();
    child.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  };

  return (
    <div className="feed-rail-wrap">
      <button
        type="button"
        className="feed-rail-arrow prev"
        aria-label={`${label}: zurück blättern`}
        tabIndex={-1}
        disabled={edges.start}
        onClick={() => scrollBy(-1)}
      >
        <ChevronLeft aria-hidden="true" />
      </button>
      <div
        ref={rail}
        className={wide ? "anime-rail feed-rail feed-rail-wide" : "anime-rail feed-rail"}
        role="group"
        aria-label={label}
        data-progressive={hidden > 0 ? "partial" : undefined}
        onScroll={measure}
        onKeyDown={onKeyDown}
        onFocus={(event) => growOnFocus(rail.current, event.target, limit, hidden, progressiveBudgets.rail.lead, grow)}
      >
        {items.slice(0, limit)}
      </div>
      <button
        type="button"
        className="feed-rail-arrow next"
        aria-label={`${label}: weiter blättern`}
        tabIndex={-1}
        disabled={edges.end}
        onClick={() => scrollBy(1)}
      >
        <ChevronRight aria-hidden="true" />
      </button>
    </div>
  );
}
