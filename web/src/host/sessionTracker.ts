// Which player session is active, learned from successful opens and from the
// player's own events. The generation counter lets callers notice that the
// session changed while they were waiting.

export type SessionListener = (sessionId: string | null) => void;

export interface SessionTracker {
  opened(sessionId: string): void;
  active(): string | null;
  generation(): number;
  onChange(listener: SessionListener): () => void;
}

function reportLater(error: unknown): void {
  // One failing listener must neither stop the others nor fail the open that
  // announced the change; the error still reaches the page's error handling.
  setTimeout(() => {
    throw error;
  });
}

/** `subscribe` is called once, on the first open, and kept for the page's life. */
export function createSessionTracker(subscribe: (handler: (event: unknown) => void) => unknown): SessionTracker {
  let activeId: string | null = null;
  let lastOpened: string | null = null;
  let generation = 0;
  let subscribed = false;
  const listeners = new Set<{ listener: SessionListener }>();

  const announce = (value: string | null) => {
    if (value === activeId) return;
    activeId = value;
    generation += 1;
    for (const entry of [...listeners]) {
      try {
        entry.listener(value);
      } catch (error) {
        reportLater(error);
      }
    }
  };

  const onEvent = (event: unknown) => {
    if (typeof event !== "object" || event === null) return;
    const { type, sessionId } = event as { type?: unknown; sessionId?: unknown };
    if (type === "closed") {
      if (activeId !== null && sessionId === activeId) announce(null);
      return;
    }
    if (lastOpened !== null && sessionId === lastOpened) announce(lastOpened);
  };

  return {
    opened(sessionId) {
      lastOpened = sessionId;
      if (!subscribed) {
        subscribed = true;
        subscribe(onEvent);
      }
      // Re-opening the active session still tells listeners that a new player began.
      if (sessionId === activeId) announce(null);
      announce(sessionId);
    },
    active: () => activeId,
    generation: () => generation,
    onChange(listener) {
      const entry = { listener };
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
  };
}
