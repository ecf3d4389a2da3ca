// Reading an outside answer under a byte cap. Bytes are counted as they
// arrive, the stream is cancelled past the cap, and the reader is cancelled and
// released on every path, so an endless or oversized body never fills memory.

export interface CappedBodyTexts {
  /** The body holds more bytes than the cap (or declares more). */
  tooLarge: string;
  /** The stream broke off while reading; without it the reader's own error passes on. */
  readFailed?: string;
  /**
   * The answer has no readable stream. Without this text the whole answer is
   * read at once and refused with `tooLarge` when it is longer than the cap.
   */
  noBody?: string;
}

/** True when the answer declares a Content-Length above `cap`. */
export function declaresMoreThan(response: Response, cap: number): boolean {
  const declared = response.headers.get("content-length");
  if (declared === null || !/^\s*\d+\s*$/.test(declared)) return false;
  return Number(declared) > cap;
}

/** The body's bytes, at most `cap` of them; fails with the caller's texts. */
export async function readCappedBytes(response: Response, cap: number, texts: CappedBodyTexts): Promise<Uint8Array> {
  const body = response.body;
  if (!body) {
    if (texts.noBody !== undefined) throw new Error(texts.noBody);
    const whole = new Uint8Array(await response.arrayBuffer());
    if (whole.byteLength > cap) throw new Error(texts.tooLarge);
    return whole;
  }
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await reader.read();
      } catch (error) {
        if (texts.readFailed !== undefined) throw new Error(texts.readFailed);
        throw error;
      }
      if (step.done) break;
      total += step.value.byteLength;
      if (total > cap) throw new Error(texts.tooLarge);
      chunks.push(step.value);
    }
  } finally {
    // Cancelling a finished stream is a no-op; on every other path it stops the transfer.
    reader.cancel().catch(() => undefined);
    reader.releaseLock();
  }
  if (chunks.length === 1) return chunks[0];
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

/** The body as UTF-8 text under the cap (a broken sequence becomes U+FFFD). */
export async function readCappedText(response: Response, cap: number, texts: CappedBodyTexts): Promise<string> {
  if (!response.body && texts.noBody === undefined) {
    const text = await response.text();
    if (text.length > cap) throw new Error(texts.tooLarge);
    return text;
  }
  return new TextDecoder().decode(await readCappedBytes(response, cap, texts));
}
