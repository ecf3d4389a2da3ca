// The host's back action ("tovel-back", raised by hosts with a back key; the
// desktop never raises it) goes to the newest handler first.
import { useEffect, useRef } from "react";

type BackHandler = () => void;

const stack: BackHandler[] = [];
let listening = false;

function onBack(): void {
  stack.at(-1)?.();
}

/** Puts a handler on top of the stack; the answer removes it again. */
export function pushBackAction(handler: BackHandler): () => void {
  if (!listening && typeof window !== "undefined") {
    window.addEventListener("tovel-back", onBack);
    listening = true;
  }
  stack.push(handler);
  return () => {
    const at = stack.lastIndexOf(handler);
    if (at >= 0) stack.splice(at, 1);
  };
}

/** Keeps the handler on the stack while `active` is true; the latest handler is called. */
export function useBackAction(active: boolean, handler: BackHandler): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!active) return;
    return pushBackAction(() => latest.current());
  }, [active]);
}
