import { ChevronDown } from "lucide-react";
import { Fragment, useCallback, useLayoutEffect, useRef, type AriaRole, type ReactNode } from "react";
import {
  focusedChildIndex,
  growOnFocus,
  useNearViewport,
  useProgressiveLimit,
  type ProgressiveBudget,
} from "../../performance/progressive";

export interface ProgressiveListProps<T> {
  items: readonly T[];
  budget?: ProgressiveBudget | null;
  render: (item: T, index: number) => ReactNode;
  className?: string;
  resetKey?: unknown;
  minimum?: number;
  noun?: string;
  role?: AriaRole;
  label?: string;
}

const focusable = "button, a[href], [tabindex]";

/** Draws every item in full mode; in lite mode a growing slice with a "more" button. */
export function ProgressiveList<T>({ items, budget, render, className, resetKey, minimum, noun = "Titel", role, label }: ProgressiveListProps<T>) {
  const container = useRef<HTMLDivElement>(null);
  const focusedIndex = useCallback(() => focusedChildIndex(container.current), []);
  const { limit, hidden, grow } = useProgressiveLimit(items.length, budget, resetKey, minimum, focusedIndex);
  const focusAfterGrowth = useRef<number | null>(null);

  useLayoutEffect(() => {
    const index = focusAfterGrowth.current;
    if (index === null || index >= limit) return;
    focusAfterGrowth.current = null;
    const item = container.current?.children[index] as HTMLElement | undefined;
    const target = item?.matches(focusable) ? item : item?.querySelector<HTMLElement>(focusable);
    target?.focus();
  }, [limit]);

  const more = useNearViewport<HTMLButtonElement>(hidden > 0, grow, "600px");

  return (
    <>
      <div
        ref={container}
        className={className}
        role={role}
        aria-label={label}
        data-progressive={hidden > 0 ? "partial" : undefined}
        onFocus={(event) => growOnFocus(container.current, event.target, limit, hidden, budget?.lead ?? 0, grow)}
      >
        {items.slice(0, limit).map((item, index) => (
          <Fragment key={index}>{render(item, index)}</Fragment>
        ))}
      </div>
      {hidden > 0 ? (
        <div className="progressive-more">
          <button
            ref={more}
            type="button"
            className="outline-button progressive-more-button"
            onClick={() => {
              focusAfterGrowth.current = limit;
              grow();
            }}
          >
            <ChevronDown />
            Weitere anzeigen
            <small>
              {hidden} {noun}
            </small>
          </button>
        </div>
      ) : null}
    </>
  );
}
