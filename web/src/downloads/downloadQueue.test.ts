import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import {
  ACCOUNT_PROFILE,
  accountRecord,
  boot,
  deferred,
  flush,
  guestRecord,
  nativeItem,
  title,
  TOKEN,
  USER,
  type Booted,
} from "./testDownloads";

const ORDERS = "tovel-download-orders-v1:";

function storedOrder(episode: number, extra: Record<string, unknown> = {}) {
  return {
    anime: { id: "aniworld:kaze", title: "Kaze", cover: "", description: "", refs: { aniworld: "kaze" } },
    season: 1,
    episode,
    audio: "de",
    ...extra,
  };
}

/** A request that never answers but ends on its abort signal. */
const abortOnly = (_url: string, init?: RequestInit) =>
  new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new Error("abgebrochen"))));

const stored = (profile: string) => JSON.parse(localStorage.getItem(ORDERS + profile) ?? "null");

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete window.__tovelIpc;
});

describe("signed-in start", () => {
  const fourOrders = JSON.stringify([1, 2, 3, 4].map((n) => storedOrder(n)));

  it.each([
    ["the token read answers after the native listing", true],
    ["the token read answers before the native listing", false],
  ])("keeps the four stored orders when %s", async (_name, tokenLast) => {
    const tokenGate = deferred<void>();
    const listGate = deferred<void>();
    const b = await boot(
      { "tovel-account-v1": accountRecord(), [ORDERS + ACCOUNT_PROFILE]: fourOrders },
      (side) => {
        side.tokenGate = tokenGate;
        side.listGate = listGate;
      },
      false,
    );
    if (tokenLast) {
      b.side.listGate = null;
      listGate.resolve();
      await flush();
      tokenGate.resolve();
    } else {
      tokenGate.resolve();
      await flush();
      b.side.listGate = null;
      listGate.resolve();
    }
    await vi.waitFor(() => expect(b.queue.getDownloadQueue().items).toHaveLength(4));
    expect(stored(ACCOUNT_PROFILE)).toHaveLength(4);
    expect(b.queue.getDownloadQueue().items.every((order) => order.needsResume === true && order.status === "queued")).toBe(true);
    // Nothing listed before the sign-in was read.
    const firstList = b.side.calls.findIndex((call) => call.command === "download_list");
    const tokenRead = b.side.calls.findIndex((call) => call.command === "token_read");
    expect(tokenRead).toBeLessThan(firstList);
    expect(b.side.calls.filter((call) => call.command === "download_list").every((call) => call.args.profile === ACCOUNT_PROFILE)).toBe(true);
  });

  it("drops unreadable stored orders and duplicates, and restores native entries first", async () => {
    const native = nativeItem({ episode: 3, status: "error", error: "Download wurde unterbrochen." });
    const b = await boot(
      {
        "tovel-account-v1": guestRecord(),
        [ORDERS + "guest"]: JSON.stringify([storedOrder(1), storedOrder(1), storedOrder(2, { season: 0 }), storedOrder(3), { junk: true }]),
      },
      (side) => side.lists.set("guest", [native]),
    );
    const items = b.queue.getDownloadQueue().items;
    expect(items.map((order) => [order.id.startsWith("native-"), order.episode, order.status])).toEqual([
      [true, 3, "error"],
      [false, 1, "queued"],
    ]);
    expect(items[0].error).toBe("Download unterbrochen oder fehlgeschlagen. Erneut versuchen.");
  });
});

describe("enqueueing", () => {
  async function signedIn(list: unknown[] = []): Promise<Booted> {
    // The worker's relay request answers only its abort, so taken orders stay "resolving".
    vi.stubGlobal("fetch", vi.fn(abortOnly));
    return boot({ "tovel-account-v1": accountRecord() }, (side) => side.lists.set(ACCOUNT_PROFILE, list));
  }

  const episodes = (count: number, from = 1) => Array.from({ length: count }, (_, i) => ({ number: from + i }));

  it.each([
    ["a season below 0", { season: -1, episodes: episodes(1) }, "Downloadanfrage ungültig."],
    ["501 episodes", { season: 1, episodes: episodes(501) }, "Downloadanfrage ungültig."],
    ["an episode title over 300 characters", { season: 1, episodes: [{ number: 1, title: "x".repeat(301) }] }, "Downloadanfrage ungültig."],
    ["season 0 with episode 2", { season: 0, episodes: [{ number: 2 }] }, "Filme verwenden Staffel 0, Folge 1."],
    ["season 0 with two episodes", { season: 0, episodes: episodes(2) }, "Filme verwenden Staffel 0, Folge 1."],
    ["a request over 64,000 characters", { season: 1, episodes: episodes(1), anime: title("a", { description: "d".repeat(64_001) }) }, "Downloadanfrage zu groß."],
  ])("refuses %s", async (_name, patch, text) => {
    const b = await signedIn();
    await expect(b.queue.enqueueDownloads({ anime: title(), audio: "de", ...patch } as never)).rejects.toThrow(text);
    expect(b.queue.getDownloadQueue().items).toEqual([]);
  });

  it("asks a guest to sign in", async () => {
    const b = await boot({ "tovel-account-v1": guestRecord() });
    await expect(b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: episodes(1), audio: "de" })).rejects.toThrow(
      "Für Downloads bitte anmelden.",
    );
  });

  it("adds nothing twice, reuses a running native download once and keeps a failed entry beside the new one", async () => {
    const running = nativeItem({ episode: 2, status: "downloading", progress: 30 });
    const b = await signedIn([running]);
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: episodes(2), audio: "de" });
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: episodes(2), audio: "de" });
    const items = b.queue.getDownloadQueue().items;
    // Restoring at start already took the native entry in.
    expect(items.map((order) => [order.episode, order.id.startsWith("native-")])).toEqual([
      [2, true],
      [1, false],
    ]);
    await b.queue.cancelDownloadOrder(items[1].id);
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: episodes(1), audio: "de" });
    await vi.waitFor(() =>
      expect(b.queue.getDownloadQueue().items.map((order) => [order.episode, order.status])).toEqual([
        [2, "downloading"],
        [1, "cancelled"],
        [1, "resolving"],
      ]),
    );
  });

  it("refuses the 1001st entry and leaves the queue unchanged", async () => {
    const b = await signedIn();
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: episodes(500), audio: "de" });
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: episodes(500, 501), audio: "de" });
    const before = b.queue.getDownloadQueue().items;
    expect(before).toHaveLength(1000);
    await expect(b.queue.enqueueDownloads({ anime: title(), season: 2, episodes: episodes(1), audio: "de" })).rejects.toThrow(
      "Maximal 1000 Warteschlangeneinträge.",
    );
    expect(b.queue.getDownloadQueue().items).toBe(before);
  });
});

describe("lease", () => {
  const NOW = Date.UTC(2026, 5, 1, 12);
  const answer = (expires_at: unknown) => new Response(JSON.stringify({ expires_at }), { status: 200 });

  it.each([
    { name: "exactly now + 21,601,000 ms", expiresAt: NOW + 21_601_000 as unknown, accepted: true },
    { name: "one millisecond later", expiresAt: NOW + 21_601_001, accepted: false },
    { name: "now itself", expiresAt: NOW, accepted: false },
    { name: "a text", expiresAt: String(NOW + 1000), accepted: false },
  ])("an expiry of $name is accepted: $accepted", async ({ expiresAt, accepted }) => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(NOW);
    const fetchMock = vi.fn(async () => answer(expiresAt));
    vi.stubGlobal("fetch", fetchMock);
    const { requestDownloadLease } = await import("./downloadQueue");
    const lease = requestDownloadLease("http://127.0.0.1:1", TOKEN, "a".repeat(32), new AbortController().signal);
    if (accepted) await expect(lease).resolves.toBe(expiresAt);
    else await expect(lease).rejects.toThrow();
    expect(fetchMock).toHaveBeenCalledWith(`http://127.0.0.1:1/api/web-playback/${"a".repeat(32)}/download-lease`, expect.objectContaining({
      method: "POST",
      cache: "no-store",
      headers: { Authorization: `Bearer ${TOKEN}` },
    }));
  });

  it("gives up after 10 s, and at once on the job's abort", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    vi.stubGlobal("fetch", vi.fn(abortOnly));
    const { requestDownloadLease } = await import("./downloadQueue");
    let settled = false;
    const slow = requestDownloadLease("http://127.0.0.1:1", TOKEN, "b".repeat(32), new AbortController().signal).catch(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await slow;
    expect(settled).toBe(true);
    const job = new AbortController();
    const aborted = requestDownloadLease("http://127.0.0.1:1", TOKEN, "c".repeat(32), job.signal);
    job.abort();
    await expect(aborted).rejects.toThrow("abgebrochen");
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("worker against the fixture account server", () => {
  let server: AccountServer;
  beforeAll(async () => {
    server = await startAccountServer();
  });
  afterAll(() => server.close());

  async function signedInAt(): Promise<Booted> {
    server.reset();
    const token = "f".repeat(40);
    server.seed("users", [{ id: USER, username: "mika", password: "pw", token }]);
    const profile = `${server.url}|${USER}`;
    const b = await boot({ "tovel-account-v1": accountRecord(server.url) }, (side) => {
      side.tokens[`${server.url}|${USER}`] = token;
      side.lists.set(profile, []);
      // The started download is ready at the next listing.
      side.startAnswer = (request) => {
        const item = nativeItem({ anime: request.anime, season: request.season, episode: request.episode, audio: request.audio });
        side.lists.set(profile, [...(side.lists.get(profile) as unknown[]), item]);
        return { ...item, status: "downloading", progress: 0 };
      };
    });
    await vi.waitFor(() => expect(b.account.getCredentials()).not.toBeNull());
    return b;
  }

  it("runs an order through relay, lease and start to ready, closes the relay, and cleans the start request", async () => {
    const b = await signedInAt();
    const anime = title("aniworld:zeilen", { description: "Erste Zeile\nzweite Zeile", refs: { aniworld: "zeilen", fremd: "x" } });
    await b.queue.enqueueDownloads({ anime, season: 1, episodes: [{ number: 4 }], audio: "de" });
    await vi.waitFor(() => expect(b.queue.getDownloadQueue().items[0]?.status).toBe("ready"), { timeout: 5000 });
    const [request] = b.side.started;
    expect(Object.keys(request)).toEqual(["profile", "anime", "season", "episode", "audio", "source"]);
    expect(request).toMatchObject({
      profile: `${server.url}|${USER}`,
      anime: { id: "aniworld:zeilen", description: "Erste Zeile zweite Zeile", refs: { aniworld: "zeilen" } },
      source: { kind: "hls", url: expect.stringMatching(new RegExp(`^${server.url}/api/web-media/[0-9a-f]{32}/`)) },
    });
    const counters = (await (await fetch(`${server.url}/__fixture/counters`)).json()) as { downloads: { leases: number; closes: Record<string, number> } };
    expect(counters.downloads.leases).toBe(1);
    await vi.waitFor(async () => {
      const fresh = (await (await fetch(`${server.url}/__fixture/counters`)).json()) as typeof counters;
      expect(Object.values(fresh.downloads.closes)).toEqual([1]);
    });
    // The stored form leaves finished orders out.
    expect(stored(`${server.url}|${USER}`)).toEqual([]);
  });

  it("ends the order with the long text when the lease is refused, and removes nothing it did not start", async () => {
    const b = await signedInAt();
    server.seed("lease", { status: 403 });
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: [{ number: 1 }], audio: "de" });
    await vi.waitFor(() => expect(b.queue.getDownloadQueue().items[0]?.status).toBe("error"), { timeout: 5000 });
    expect(b.queue.getDownloadQueue().items[0].error).toBe(
      "Download konnte nicht abgeschlossen werden. Quelle, Sprache und freien Speicher prüfen; erneut versuchen.",
    );
    expect(b.side.started).toEqual([]);
    expect(stored(`${server.url}|${USER}`)).toHaveLength(1);
  });

  it("keeps the long text of a failed run against a late progress event of its removed download", async () => {
    const b = await signedInAt();
    const profile = `${server.url}|${USER}`;
    b.side.startAnswer = (request) => {
      const item = nativeItem({ anime: request.anime, season: request.season, episode: request.episode, audio: request.audio, status: "error" });
      b.side.lists.set(profile, [item]);
      return { ...item, status: "downloading", progress: 0 };
    };
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: [{ number: 2 }], audio: "de" });
    await vi.waitFor(() => expect(b.queue.getDownloadQueue().items[0]?.status).toBe("error"), { timeout: 5000 });
    const failed = (b.side.lists.get(profile) as Array<Record<string, unknown>>)[0] ?? b.side.calls.find((call) => call.command === "download_remove")?.args;
    expect(b.side.calls.some((call) => call.command === "download_remove")).toBe(true);
    b.side.emit({ profile, item: nativeItem({ id: String(failed?.id), episode: 2, status: "error", error: "HTTP 404" }) });
    expect(b.queue.getDownloadQueue().items[0].error).toBe(
      "Download konnte nicht abgeschlossen werden. Quelle, Sprache und freien Speicher prüfen; erneut versuchen.",
    );
  });

  it("shows the long text when the failure's event of its download comes before the run's next listing", async () => {
    const b = await signedInAt();
    const profile = `${server.url}|${USER}`;
    const held = deferred<void>();
    let failed: Record<string, unknown> = {};
    b.side.startAnswer = (request) => {
      failed = nativeItem({ anime: request.anime, season: request.season, episode: request.episode, audio: request.audio, status: "error", error: "HTTP 404" });
      b.side.lists.set(profile, [failed]);
      // The run's first listing after the start is held until the event is in.
      b.side.listGate = held;
      return { ...failed, status: "downloading", progress: 0 };
    };
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: [{ number: 3 }], audio: "de" });
    await vi.waitFor(() => {
      const commands = b.side.calls.map((call) => call.command);
      expect(commands.lastIndexOf("download_list")).toBeGreaterThan(commands.indexOf("download_start"));
      expect(commands.indexOf("download_start")).toBeGreaterThan(-1);
    }, { timeout: 5000 });
    b.side.emit({ profile, item: failed });
    expect(b.queue.getDownloadQueue().items[0]).toMatchObject({
      status: "error",
      error: "Download konnte nicht abgeschlossen werden. Quelle, Sprache und freien Speicher prüfen; erneut versuchen.",
    });
    b.side.listGate = null;
    held.resolve();
    await vi.waitFor(() => expect(b.side.calls.some((call) => call.command === "download_remove")).toBe(true));
    expect(b.queue.getDownloadQueue().items[0]).toMatchObject({
      status: "error",
      error: "Download konnte nicht abgeschlossen werden. Quelle, Sprache und freien Speicher prüfen; erneut versuchen.",
    });
  });

  it("cancels a running order: relay closed, order cancelled, not failed", async () => {
    const b = await signedInAt();
    server.seed("relayHold", true);
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: [{ number: 1 }], audio: "de" });
    await vi.waitFor(() => expect(b.queue.getDownloadQueue().items[0]?.status).toBe("resolving"));
    const cancelled = b.queue.cancelDownloadOrder(b.queue.getDownloadQueue().items[0].id);
    server.seed("relayHold", false);
    await cancelled;
    expect(b.queue.getDownloadQueue().items[0]).toMatchObject({ status: "cancelled", error: "" });
    expect(b.side.started).toEqual([]);
  });
});

describe("removing a download through the page", () => {
  it("drops the queue's finished entries of it, so the episode can be requested again and nothing returns after a restart", async () => {
    vi.stubGlobal("fetch", vi.fn(abortOnly));
    const ready = nativeItem({ episode: 1 });
    const failed = nativeItem({ episode: 2, status: "error", error: "Download wurde unterbrochen." });
    const b = await boot({ "tovel-account-v1": accountRecord() }, (side) => side.lists.set(ACCOUNT_PROFILE, [ready, failed]));
    // Restored native entries: a ready one and a failed one.
    expect(b.queue.getDownloadQueue().items.map((order) => [order.episode, order.status])).toEqual([
      [1, "ready"],
      [2, "error"],
    ]);
    await b.list.refreshNativeDownloads();
    await b.queue.removeDownloadFile(ready.id);
    await b.queue.removeDownloadFile(failed.id);
    expect(b.queue.getDownloadQueue().items).toEqual([]);
    expect(stored(ACCOUNT_PROFILE)).toEqual([]);
    await b.queue.enqueueDownloads({ anime: title(), season: 1, episodes: [{ number: 1 }], audio: "de" });
    expect(b.queue.getDownloadQueue().items).toHaveLength(1);
    // Restart: only the new order comes back, as a pending one.
    const again = await boot({ "tovel-account-v1": accountRecord(), [ORDERS + ACCOUNT_PROFILE]: localStorage.getItem(ORDERS + ACCOUNT_PROFILE)! });
    expect(again.queue.getDownloadQueue().items.map((order) => [order.episode, order.needsResume])).toEqual([[1, true]]);
  });
});
