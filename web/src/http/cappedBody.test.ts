import { describe, expect, it } from "vitest";
import { declaresMoreThan, readCappedBytes, readCappedText } from "./cappedBody";

const texts = { tooLarge: "zu groß", readFailed: "abgebrochen" };

function streamed(chunks: Uint8Array[], { fail = false } = {}) {
  const seen = { cancelled: false, pulled: 0 };
  let index = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      seen.pulled++;
      if (index < chunks.length) controller.enqueue(chunks[index++]);
      else if (fail) controller.error(new Error("reset"));
      else controller.close();
    },
    cancel() {
      seen.cancelled = true;
    },
  });
  return { response: new Response(body), seen, body };
}

describe("capped body reader", () => {
  it("joins the chunks up to exactly the cap and leaves the stream released", async () => {
    const { response, body } = streamed([new Uint8Array([1, 2]), new Uint8Array([3, 4])]);
    expect([...(await readCappedBytes(response, 4, texts))]).toEqual([1, 2, 3, 4]);
    expect(body.locked).toBe(false);
  });

  it("stops at the first chunk past the cap and cancels the transfer", async () => {
    const { response, seen, body } = streamed([new Uint8Array(3), new Uint8Array(3), new Uint8Array(3)]);
    await expect(readCappedBytes(response, 5, texts)).rejects.toThrow("zu groß");
    expect(seen.cancelled).toBe(true);
    expect(seen.pulled).toBeLessThanOrEqual(3);
    expect(body.locked).toBe(false);
  });

  it("reports a broken stream with the caller's text, or passes the error on", async () => {
    await expect(readCappedBytes(streamed([new Uint8Array(1)], { fail: true }).response, 10, texts)).rejects.toThrow("abgebrochen");
    await expect(readCappedBytes(streamed([], { fail: true }).response, 10, { tooLarge: "x" })).rejects.toThrow("reset");
  });

  it("without a stream refuses with the caller's text, or reads the whole answer under the cap", async () => {
    await expect(readCappedBytes(new Response(null), 10, { tooLarge: "x", noBody: "kein Inhalt" })).rejects.toThrow("kein Inhalt");
    await expect(readCappedText(new Response(null), 10, { tooLarge: "x" })).resolves.toBe("");
  });

  it("decodes UTF-8 and counts bytes, not characters", async () => {
    const bytes = new TextEncoder().encode("Grüße");
    expect(bytes.length).toBe(7);
    await expect(readCappedText(new Response(bytes), 7, texts)).resolves.toBe("Grüße");
    await expect(readCappedText(new Response(bytes), 6, texts)).rejects.toThrow("zu groß");
  });

  it.each([
    ["100", 99, true],
    ["99", 99, false],
    [null, 0, false],
    ["1e9", 1, false],
  ])("Content-Length %s above %d: %s", (length, cap, above) => {
    const headers = new Headers();
    if (length !== null) headers.set("content-length", length);
    expect(declaresMoreThan(new Response("", { headers }), cap)).toBe(above);
  });
});
