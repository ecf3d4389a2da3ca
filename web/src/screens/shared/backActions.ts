// The stack of back actions: the newest handler answers the host's back
// request first. The desktop host never raises one; other hosts do.
import { useEffect, useRef, type MutableRefObject } from "react";

type BackHandler = () => boolean | void;

const stack: { handler: BackHandler }[] = [];

/** Puts the handler on top; the answer removes it again. */
export function pushBackAction(handler: BackHandler): () => void {
  const entry = { handler };
  stack.push(entry);
  return () => {
    const index = stack.lastIndexOf(entry);
    if (index >= 0) stack.splice(index, 1);
  };
}

/** Runs the newest handler; false when there is none. */
export function runBackAction(): boolean {
  const entry = stack[stack.length - 1];
  if (!entry) return false;
  return entry.handler() !== false;
}

/** Keeps the handler on the stack while `active` is true. */
export function useBackAction(active: boolean, handler: BackHandler): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    return pushBackAction(() => latest.current());
  }, [active]);
}

/**
 * A page's own answer to the application's back request, kept in `backRef`
 * while the page is mounted: true when the page handled it (closed a form or
 * a confirmation), false to let the application go back.
 */
export function usePageBack(backRef: MutableRefObject<(() => boolean) | null> | undefined, handler: () => boolean): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!backRef) return;
    backRef.current = () => latest.current();
    return () => {
      backRef.current = null;
    };
  }, [backRef]);
}

if (typeof window !== "undefined") {
  window.addEventListener("tovel-back", () => void runBackAction());
}
