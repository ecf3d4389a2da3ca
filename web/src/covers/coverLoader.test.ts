import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { DEFAULT_ACCOUNT_SERVER_URL, FILMO_IPV4, METAHUB_IMAGE_HOST, SERIENSTREAM_IPV4 } from "../config/outsideHosts";

const fake = vi.hoisted(() => ({
  store: new Map<string, unknown>(),
  puts: [] as string[],
  fetchCover: undefined as unknown as Mock<(url: string) => Promise<unknown>>,
}));
vi.mock("../cache/kvCache", () => ({
  cacheGet: async (key: string) => fake.store.get(key),
  cachePut: async (key: string, value: unknown) => {
    fake.puts.push(key);
    fake.store.set(key, structuredClone(value));
  },
}));
vi.mock("../host/native", () => ({ fetchCover: (url: string) => fake.fetchCover(url) }));

type Loader = typeof import("./coverLoader");
let loader: Loader;

const filmo = (name: string, query = "") => `http://${FILMO_IPV4}/img/poster/tile/${name}${query}`;
const dataUrl = (tag: string) => `data:image/png;base64,${btoa(tag)}`;
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);

function gate<T>() {
  let open!: (value: T) => void;
  let shut!: (error: Error) => void;
  const promise = new Promise<T>((resolve, reject) => {
    open = resolve;
    shut = reject;
  });
  return { promise, open, shut };
}
// Lets every pending promise step run (the tests that use it keep real timers).
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function pictureResponse(bytes: Uint8Array, headers: Record<string, string> = { "content-type": "image/png" }, onCancel?: () => void) {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(bytes);
      controller.close();
    },
    cancel: onCancel,
  });
  return new Response(body, { status: 200, headers });
}

beforeEach(async () => {
  fake.store.clear();
  fake.puts.length = 0;
  fake.fetchCover = vi.fn(async (url: string) => ({ dataUrl: dataUrl(url) }));
  vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("no network in tests"))));
  vi.resetModules();
  loader = await import("./coverLoader");
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("loadCover", () => {
  it("shows ordinary https pictures and data URLs directly, and refuses unlisted addresses before any load", async () => {
    await expect(loader.loadCover("https://img.example/p.jpg")).resolves.toBe("https://img.example/p.jpg");
    await expect(loader.loadCover(dataUrl("x"))).resolves.toBe(dataUrl("x"));
    await expect(loader.loadCover(`http://${FILMO_IPV4}:80/img/poster/tile/abc`)).rejects.toThrow("Cover-Adresse nicht freigegeben.");
    await expect(loader.loadCover(`https://${METAHUB_IMAGE_HOST}/poster/large/tt1234567/img`)).rejects.toThrow(
      "Cover-Adresse nicht freigegeben.",
    );
    expect(fake.fetchCover).not.toHaveBeenCalled();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("loads Metahub artwork of either kind through the native command", async () => {
    const background = `https://${METAHUB_IMAGE_HOST}/background/medium/tt1234567/img`;
    await expect(loader.loadCover(background)).resolves.toBe(dataUrl(background));
    expect(fake.fetchCover).toHaveBeenCalledWith(background);
  });

  it("asks the default server's proxy when the native way fails or answers no valid picture", async () => {
    const address = filmo("abc", "?format=png");
    fake.fetchCover = vi.fn(async () => ({ dataUrl: "data:image/gif;base64,R0lG" }));
    vi.mocked(fetch).mockResolvedValue(pictureResponse(PNG));
    await expect(loader.loadCover(address)).resolves.toBe(`data:image/png;base64,${btoa(String.fromCharCode(...PNG))}`);
    expect(fetch).toHaveBeenCalledWith(
      `${DEFAULT_ACCOUNT_SERVER_URL}/covers/filmo/img/poster/tile/abc?format=png`,
      expect.objectContaining({ credentials: "omit", redirect: "error" }),
    );
  });

  it("fails when both ways fail, and shares one load per address", async () => {
    fake.fetchCover = vi.fn(async () => Promise.reject(new Error("Cover nicht erreichbar.")));
    const serien = `http://${SERIENSTREAM_IPV4}/media/images/channel/desktop/x1`;
    const [first, second] = [loader.loadCover(serien), loader.loadCover(serien)];
    await expect(first).rejects.toThrow("Cover nicht verfügbar.");
    await expect(second).rejects.toThrow("Cover nicht verfügbar.");
    expect(fake.fetchCover).toHaveBeenCalledTimes(1);
  });

  it("runs four loads at once and hands a finished slot to the oldest waiting load", async () => {
    const gates = new Map<string, ReturnType<typeof gate<{ dataUrl: string }>>>();
    const started: string[] = [];
    fake.fetchCover = vi.fn((url: string) => {
      started.push(url);
      const g = gate<{ dataUrl: string }>();
      gates.set(url, g);
      return g.promise;
    });
    const names = ["a", "b", "c", "d", "e"];
    const loads = names.map((name) => loader.loadCover(filmo(name)));
    await settle();
    expect(started).toEqual(names.slice(0, 4).map((name) => filmo(name)));
    gates.get(filmo("b"))!.open({ dataUrl: dataUrl("b") });
    // A newcomer arriving while the slot changes hands must not overtake "e".
    const late = loader.loadCover(filmo("f"));
    await settle();
    expect(started.slice(4)).toEqual([filmo("e")]);
    for (const name of ["a", "c", "d", "e"]) gates.get(filmo(name))?.open({ dataUrl: dataUrl(name) });
    await settle();
    gates.get(filmo("f"))!.open({ dataUrl: dataUrl("f") });
    await expect(Promise.all([...loads, late])).resolves.toEqual([...names, "f"].map(dataUrl));
  });

  it("refuses the 65th simultaneous load of distinct covers", async () => {
    fake.fetchCover = vi.fn(() => new Promise(() => undefined));
    for (let i = 0; i < 64; i++) void loader.loadCover(filmo(`n${i}`));
    await settle();
    await expect(loader.loadCover(filmo("n64"))).rejects.toThrow("Zu viele Cover-Anfragen.");
  });

  // These loads ran on real timers: let their loaders' 400 ms saves finish
  // before the next tests read the shared store.
  afterAll(() => new Promise((resolve) => setTimeout(resolve, 450)));
});

describe("memory cache and persisted copy", () => {
  it("keeps the 64 newest covers and saves them once per burst, 400 ms after the change", async () => {
    vi.useFakeTimers();
    for (let i = 0; i < 65; i++) await loader.loadCover(filmo(`c${i}`));
    expect(fake.puts).toEqual([]);
    await vi.advanceTimersByTimeAsync(400);
    expect(fake.puts).toEqual(["native-cover-raster-v2"]);
    const saved = fake.store.get("native-cover-raster-v2") as [string, string][];
    expect(saved).toHaveLength(64);
    expect(saved[0][0]).toBe(filmo("c1"));
    expect(saved[63]).toEqual([filmo("c64"), dataUrl(filmo("c64"))]);
  });

  it("drops the oldest covers until the data URLs fit 12,000,000 characters", async () => {
    vi.useFakeTimers();
    const big = (i: number) => `data:image/webp;base64,${String(i).padStart(4, "0")}${"A".repeat(2_600_000)}`;
    fake.fetchCover = vi.fn(async (url: string) => ({ dataUrl: big(Number(url.slice(-1))) }));
    for (let i = 0; i < 5; i++) await loader.loadCover(filmo(`s${i}`));
    await vi.advanceTimersByTimeAsync(400);
    const saved = fake.store.get("native-cover-raster-v2") as [string, string][];
    expect(saved.map(([address]) => address)).toEqual([1, 2, 3, 4].map((i) => filmo(`s${i}`)));
  });

  it("after a restart shows a cover loaded before without any request", async () => {
    vi.useFakeTimers();
    await loader.loadCover(filmo("kept"));
    await vi.advanceTimersByTimeAsync(400);
    vi.resetModules();
    const restarted: Loader = await import("./coverLoader");
    fake.fetchCover.mockClear();
    await expect(restarted.loadCover(filmo("kept"))).resolves.toBe(dataUrl(filmo("kept")));
    expect(fake.fetchCover).not.toHaveBeenCalled();
  });

  it("reads the older key when the new one is missing, taking only valid pairs", async () => {
    fake.store.set("native-cover-raster-v1", [
      [filmo("old"), dataUrl("old")],
      ["https://elsewhere.example/x.jpg", dataUrl("x")],
      [filmo("bad"), "data:image/gif;base64,R0lG"],
      "junk",
    ]);
    await expect(loader.loadCover(filmo("old"))).resolves.toBe(dataUrl("old"));
    await loader.loadCover(filmo("bad"));
    expect(fake.fetchCover.mock.calls.map(([url]) => url)).toEqual([filmo("bad")]);
  });
});

describe("fetchCoverViaProxy", () => {
  const request = { url: filmo("abc"), provider: "filmo" as const, path: "img/poster/tile/abc", query: "" };

  it.each([
    ["a status that is not OK", () => new Response("nope", { status: 502 }), "Cover nicht verfügbar."],
    ["a declared length above 2,000,000", () => pictureResponse(PNG, { "content-type": "image/png", "content-length": "2000001" }), "Cover nicht verfügbar."],
    ["a type that is not a raster picture", () => pictureResponse(PNG, { "content-type": "image/gif" }), "Ungültiges Cover."],
    ["a type in capitals", () => pictureResponse(PNG, { "content-type": "Image/PNG" }), "Ungültiges Cover."],
    ["no body", () => new Response(null, { status: 200, headers: { "content-type": "image/png" } }), "Ungültiges Cover."],
    ["an empty body", () => pictureResponse(new Uint8Array(0)), "Ungültiges Cover."],
    ["more than 2,000,000 bytes streamed", () => pictureResponse(new Uint8Array(2_000_001)), "Cover zu groß."],
  ])("refuses %s", async (_, answer, text) => {
    vi.mocked(fetch).mockResolvedValue(answer());
    await expect(loader.fetchCoverViaProxy(request)).rejects.toThrow(text);
  });

  it("takes a picture of exactly 2,000,000 bytes with a parameter after its type", async () => {
    vi.mocked(fetch).mockResolvedValue(pictureResponse(new Uint8Array(2_000_000), { "content-type": " image/webp ; q=1" }));
    const result = await loader.fetchCoverViaProxy(request);
    expect(result.startsWith("data:image/webp;base64,AAAA")).toBe(true);
  });

  it("cancels the stream past the cap and reports a broken one as incomplete", async () => {
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.enqueue(new Uint8Array(64 * 1024));
      },
      cancel() {
        cancelled = true;
      },
    });
    vi.mocked(fetch).mockResolvedValueOnce(new Response(endless, { headers: { "content-type": "image/png" } }));
    await expect(loader.fetchCoverViaProxy(request)).rejects.toThrow("Cover zu groß.");
    expect(cancelled).toBe(true);
    const broken = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(PNG);
        controller.error(new Error("reset"));
      },
    });
    vi.mocked(fetch).mockResolvedValueOnce(new Response(broken, { headers: { "content-type": "image/png" } }));
    await expect(loader.fetchCoverViaProxy(request)).rejects.toThrow("Cover unvollständig.");
  });

  it("gives up after 15 s", async () => {
    vi.useFakeTimers();
    vi.mocked(fetch).mockImplementation(
      (_, init) => new Promise((_, reject) => init!.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    const result = loader.fetchCoverViaProxy(request);
    const checked = expect(result).rejects.toThrow("Cover nicht verfügbar.");
    await vi.advanceTimersByTimeAsync(15_000);
    await checked;
  });
});

describe("useCoverImage", () => {
  let container: HTMLDivElement;
  let states: Array<{ src: string; error: boolean; loading: boolean }>;
  function Probe({ address }: { address?: string }) {
    states.push(loader.useCoverImage(address));
    return null;
  }
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    container = document.createElement("div");
    states = [];
  });

  it("answers direct sources and refusals at once", async () => {
    const root = createRoot(container);
    await act(async () => root.render(createElement(Probe, { address: "https://img.example/p.jpg" })));
    expect(states.at(-1)).toEqual({ src: "https://img.example/p.jpg", error: false, loading: false });
    await act(async () => root.render(createElement(Probe, { address: "ftp://img.example/p.jpg" })));
    expect(states.at(-1)).toEqual({ src: "", error: true, loading: false });
    await act(async () => root.render(createElement(Probe, {})));
    expect(states.at(-1)).toEqual({ src: "", error: false, loading: false });
    act(() => root.unmount());
  });

  it("loads, reports errors, and drops a result that belongs to an older address", async () => {
    const gates = new Map<string, ReturnType<typeof gate<{ dataUrl: string }>>>();
    fake.fetchCover = vi.fn((url: string) => {
      const g = gate<{ dataUrl: string }>();
      gates.set(url, g);
      return g.promise;
    });
    const root = createRoot(container);
    await act(async () => root.render(createElement(Probe, { address: filmo("one") })));
    expect(states.at(-1)).toEqual({ src: "", error: false, loading: true });
    await act(async () => root.render(createElement(Probe, { address: filmo("two") })));
    expect(states.at(-1)).toEqual({ src: "", error: false, loading: true });
    await act(async () => gates.get(filmo("one"))!.open({ dataUrl: dataUrl("one") }));
    expect(states.at(-1)).toEqual({ src: "", error: false, loading: true });
    await act(async () => gates.get(filmo("two"))!.open({ dataUrl: dataUrl("two") }));
    expect(states.at(-1)).toEqual({ src: dataUrl("two"), error: false, loading: false });

    // Mounted again, a remembered cover is there in the first render.
    states.length = 0;
    await act(async () => root.render(createElement(Probe, { address: undefined })));
    await act(async () => root.render(createElement(Probe, { address: filmo("two") })));
    expect(states.at(-1)).toEqual({ src: dataUrl("two"), error: false, loading: false });
    expect(states.filter((state) => state.loading)).toEqual([]);

    await act(async () => root.render(createElement(Probe, { address: filmo("three") })));
    await act(async () => gates.get(filmo("three"))!.shut(new Error("Cover nicht erreichbar.")));
    expect(states.at(-1)).toEqual({ src: "", error: true, loading: false });
    act(() => root.unmount());
  });
});
