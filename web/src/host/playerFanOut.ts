import type { InPageHost } from "./hostKinds";

/**
 * One registration with the in-page host's `onPlayerEvent`, shared by every
 * subscriber; renewed when the page's host object has been replaced.
 */
export function createPlayerFanOut() {
  const subscribers = new Set<{ callback: (event: unknown) => void }>();
  let registeredWith: InPageHost | null = null;
  let unregister: (() => void) | null = null;

  const dispatch = (event: unknown) => {
    const errors: unknown[] = [];
    for (const entry of [...subscribers]) {
      try {
        entry.callback(event);
      } catch (error) {
        errors.push(error);
      }
    }
    if (errors.length > 0) throw errors[0];
  };

  const drop = () => {
    const remove = unregister;
    registeredWith = null;
    unregister = null;
    remove?.();
  };

  return {
    add(host: InPageHost, callback: (event: unknown) => void): () => void {
      if (host !== registeredWith) {
        drop();
        const answer = host.onPlayerEvent(dispatch);
        registeredWith = host;
        unregister = typeof answer === "function" ? (answer as () => void) : null;
      }
      const entry = { callback };
      subscribers.add(entry);
      return () => {
        if (!subscribers.delete(entry)) return;
        if (subscribers.size === 0) drop();
      };
    },
  };
}
