// JSON requests to the metadata services (AniList, Jikan): an AbortController
// with a setTimeout limit (fake timers drive it), an optional outer signal,
// and a cap on the answer text counted in characters while it streams in.
import { isRecord } from "./text";

export const ANSWER_CHAR_LIMIT = 1_000_000;

export interface ServiceTexts {
  status(status: number): string;
  tooLarge: string;
  incomplete: string;
}

/** The body as text, or null once it passes `limit` characters (the stream is cancelled). */
async function readLimitedText(response: Response, limit: number): Promise<string | null> {
  const body = response.body;
  if (!body) {
    const text = await response.text();
    return text.length > limit ? null : text;
  }
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      text += done ? decoder.decode() : decoder.decode(value, { stream: true });
      if (text.length > limit) {
        await reader.cancel().catch(() => {});
        return null;
      }
      if (done) return text;
    }
  } finally {
    reader.releaseLock();
  }
}

export interface ServiceRequest {
  url: string;
  method: "GET" | "POST";
  body?: unknown;
  limitMs: number;
  texts: ServiceTexts;
  signal?: AbortSignal;
}

/** The parsed JSON object of a service answer; engine errors (TypeError, AbortError) pass through. */
export async function requestServiceJson(request: ServiceRequest): Promise<Record<string, unknown>> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), request.limitMs);
  const outer = request.signal;
  const onAbort = () => controller.abort();
  if (outer?.aborted) controller.abort();
  outer?.addEventListener("abort", onAbort, { once: true });
  try {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (request.method === "POST") headers["Content-Type"] = "application/json";
    const response = await fetch(request.url, {
      method: request.method,
      headers,
      body: request.body === undefined ? undefined : JSON.stringify(request.body),
      signal: controller.signal,
    });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(request.texts.status(response.status));
    }
    const text = await readLimitedText(response, ANSWER_CHAR_LIMIT);
    if (text === null) throw new Error(request.texts.tooLarge);
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error(request.texts.incomplete);
    }
    if (!isRecord(parsed)) throw new Error(request.texts.incomplete);
    return parsed;
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", onAbort);
  }
}

/** Whether a failure came from the engine (no answer, aborted, timed out) rather than from our own checks. */
export function isEngineError(error: unknown): boolean {
  return error instanceof TypeError || (typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError");
}
