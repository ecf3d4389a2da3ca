import { messageHost } from "./hostKinds";
import { texts } from "./texts";

export const DEFAULT_REQUEST_LIMIT_MS = 30_000;

export type NativeRequest = (
  type: string,
  payload: unknown,
  limitMs?: number,
  signal?: AbortSignal,
) => Promise<unknown>;

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
  timer: ReturnType<typeof setTimeout>;
  cleanup(): void;
}

interface ResultDetail {
  id?: unknown;
  result?: unknown;
  error?: unknown;
}

function sourceIdOf(payload: unknown): unknown {
  return typeof payload === "object" && payload !== null ? (payload as { sourceId?: unknown }).sourceId : undefined;
}

/**
 * Requests to a message host: each is posted as JSON text with a fresh id and
 * settled by the "tovel-native-result" window event carrying that id, by its
 * time limit, or by the caller's abort. Runs on the page's script thread.
 */
export function createMessageRequests(win: Window): NativeRequest {
  const pending = new Map<string, Pending>();
  let listening = false;

  const onResult = (event: Event) => {
    const detail = (event as CustomEvent<ResultDetail | null>).detail;
    if (typeof detail !== "object" || detail === null || typeof detail.id !== "string") return;
    const request = pending.get(detail.id);
    if (!request) return;
    pending.delete(detail.id);
    clearTimeout(request.timer);
    request.cleanup();
    const { error } = detail;
    if (error !== undefined && error !== null && error !== "") {
      request.reject(typeof error === "string" ? error : String(error));
    } else {
      request.resolve(detail.result);
    }
  };

  return (type, payload, limitMs = DEFAULT_REQUEST_LIMIT_MS, signal) =>
    new Promise((resolve, reject) => {
      const host = messageHost(win);
      if (!host) {
        reject(new Error(texts.noMessageHost));
        return;
      }
      if (signal?.aborted) {
        reject(new Error(texts.sourceAborted));
        return;
      }
      if (!listening) {
        win.addEventListener("tovel-native-result", onResult);
        listening = true;
      }
      const id = crypto.randomUUID();
      const onAbort = () => {
        const request = pending.get(id);
        if (!request) return;
        pending.delete(id);
        clearTimeout(request.timer);
        if (type === "fetchSource") {
          const cancel = { id: crypto.randomUUID(), type: "cancelSource", payload: { sourceId: sourceIdOf(payload) } };
          try {
            host.postMessage(JSON.stringify(cancel));
          } catch {
            // The request has failed for the caller already; a lost cancel only
            // leaves the host to finish a fetch whose answer nobody reads.
          }
        }
        reject(new Error(texts.sourceAborted));
      };
      const cleanup = () => signal?.removeEventListener("abort", onAbort);
      const timer = setTimeout(() => {
        if (!pending.delete(id)) return;
        cleanup();
        reject(new Error(texts.messageTimeout));
      }, limitMs);
      pending.set(id, { resolve, reject, timer, cleanup });
      signal?.addEventListener("abort", onAbort, { once: true });
      try {
        host.postMessage(JSON.stringify({ id, type, payload }));
      } catch (error) {
        pending.delete(id);
        clearTimeout(timer);
        cleanup();
        reject(error);
      }
    });
}
