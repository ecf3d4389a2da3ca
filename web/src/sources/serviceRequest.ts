// JSON requests to the metadata services (AniList, Jikan) under a time limit,
// with the answer text capped at 1,000,000 characters.
import { readCappedText } from "../http/cappedBody";
import { TimeLimitError, withTimeLimit } from "../http/timeLimit";
import { isRecord } from "./text";

export const ANSWER_CHAR_LIMIT = 1_000_000;
// A text of at most 1,000,000 UTF-16 units takes at most 3,000,000 UTF-8 bytes,
// so the byte cap stops the stream early and never refuses a valid answer.
const ANSWER_BYTE_CAP = 3 * ANSWER_CHAR_LIMIT;

export interface ServiceTexts {
  status(status: number): string;
  tooLarge: string;
  incomplete: string;
}

export interface ServiceRequest {
  url: string;
  method: "GET" | "POST";
  body?: unknown;
  limitMs: number;
  texts: ServiceTexts;
}

/** The parsed JSON object of a service answer; engine failures (no answer, time limit) pass through. */
export function requestServiceJson(request: ServiceRequest): Promise<Record<string, unknown>> {
  const { texts } = request;
  return withTimeLimit(request.limitMs, async (signal) => {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (request.method === "POST") headers["Content-Type"] = "application/json";
    const response = await fetch(request.url, {
      method: request.method,
      headers,
      body: request.body === undefined ? undefined : JSON.stringify(request.body),
      signal,
    });
    if (!response.ok) throw new Error(texts.status(response.status));
    const text = await readCappedText(response, ANSWER_BYTE_CAP, { tooLarge: texts.tooLarge });
    if (text.length > ANSWER_CHAR_LIMIT) throw new Error(texts.tooLarge);
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error(texts.incomplete);
    }
    if (!isRecord(parsed)) throw new Error(texts.incomplete);
    return parsed;
  });
}

/** Whether a failure came from the engine (no answer, aborted, timed out) rather than from our own checks. */
export function isEngineError(error: unknown): boolean {
  if (error instanceof TypeError || error instanceof TimeLimitError) return true;
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}
