import { describe, expect, it, vi } from "vitest";
import { bankTestEnvironment, deferred, FakeHttpError, installHarness, settle, type Harness } from "./testBank";

vi.mock("./bankServices", async () => (await import("./testBank")).harnessServicesWithRules());

type Store = typeof import("./bankStore");
type Sync = typeof import("./sync");
type SentEvent = { id: string; kind: string; key: string; data?: unknown };
type SyncBody = { device_id: string; events: SentEvent[] };

const T0 = 1_700_000_000_000;
const SERVER = "http://127.0.0.1:9";
const ACCOUNT_KEY = `account:${encodeURIComponent(SERVER)}:u-1`;
const RESET_NOTICE =
  "Der Serverstand wurde zurückgesetzt. Dein lokaler Fortschritt bleibt erhalten und wird erneut synchronisiert.";
const QUARANTINE_NOTICE =
  "Eine Änderung konnte nicht synchronisiert werden. Prüfe Größe, Datum und Uhrzeit. Sie bleibt lokal erhalten.";

function title(id: string) {
  return { id, title: `Titel ${id}`, cover: "", description: "", refs: { aniworld: id } };
}

function entry(episode: number) {
  return { anime_id: "aniworld:a", season: 1, episode, position: 10, duration: 100, audio: "de", completed: false, updated_at: 1 };
}

function progressEvents(count: number): SentEvent[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `e-${i}`,
    kind: "progress",
    key: `aniworld:a:1:${i + 1}`,
    created_at: T0,
    data: entry(i + 1),
  }));
}

function plantBank(patch: Record<string, unknown>) {
  localStorage.setItem(
    `tovel-bank-v2:${ACCOUNT_KEY}`,
    JSON.stringify({
      profile_key: ACCOUNT_KEY,
      device_id: "dev-1",
      library: [],
      progress: {},
      settings: {},
      events: [],
      saved_at: T0 - 1_000,
      local_revision: 10,
      ...patch,
    }),
  );
}

function stored() {
  return JSON.parse(localStorage.getItem(`tovel-bank-v2:${ACCOUNT_KEY}`)!);
}

/** The server's answer: acknowledges every event of the batch and holds nothing. */
function answer(body: SyncBody, patch: Record<string, unknown> = {}) {
  return {
    acknowledged: body.events.map((e) => e.id),
    revision: 1,
    library: [],
    progress: {},
    settings: { preferences: {} },
    ...patch,
  };
}

interface Started {
  h: Harness;
  store: Store;
  sync: Sync;
  sent: SyncBody[];
}

/** A signed-in start whose server is `server`; the first pass runs at the end of loading. */
async function start(server: (body: SyncBody, h: Harness) => unknown, signedIn = true): Promise<Started> {
  vi.resetModules();
  const h = installHarness();
  if (signedIn) h.signIn();
  const sent: SyncBody[] = [];
  h.server.mockImplementation(async (body) => {
    sent.push(body as SyncBody);
    return server(body as SyncBody, h);
  });
  const store = await import("./bankStore");
  const sync = await import("./sync");
  await settle();
  return { h, store, sync, sent };
}

const notices = bankTestEnvironment(T0);

describe("passes", () => {
  it("sends nothing for a guest and shows it offline", async () => {
    const { h, store, sync } = await start(() => ({}), false);
    store.saveTitle(title("aniworld:g"));
    await sync.syncNow();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.serverFetch).not.toHaveBeenCalled();
    expect(store.getBankSnapshot()).toMatchObject({ online: false, pending: 0 });
  });

  it("runs a pass every 15 s and on the window's online and focus events", async () => {
    const { sent, store } = await start((body) => answer(body));
    const device = stored().device_id;
    const mine = () => sent.filter((b) => b.device_id === device).length;
    expect(mine()).toBe(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(mine()).toBe(2);
    window.dispatchEvent(new Event("focus"));
    await settle();
    window.dispatchEvent(new Event("online"));
    await settle();
    expect(mine()).toBe(4);
    expect(store.getBankSnapshot().online).toBe(true);
  });

  it("sends 1,200 events as 500, 500 and 200, each pass 1.5 s after the one before", async () => {
    plantBank({ events: progressEvents(1_200) });
    const times: number[] = [];
    const { sent, store } = await start((body) => {
      times.push(Date.now());
      return answer(body, { progress: Object.fromEntries(body.events.map((e) => [e.key, e.data])) });
    });
    expect(store.getBankSnapshot().pending).toBe(700);
    await vi.advanceTimersByTimeAsync(3_100);
    expect(sent.map((b) => b.events.length)).toEqual([500, 500, 200]);
    expect(times.slice(1).map((t, i) => t - times[i])).toEqual([1_500, 1_500]);
    expect(store.getBankSnapshot()).toMatchObject({ online: true, pending: 0 });
    expect(stored().events).toEqual([]);
  });

  it("carries the events as held in the bank and the device id, never the token", async () => {
    plantBank({ events: progressEvents(2) });
    const { sent, h } = await start((body) => answer(body));
    expect(Object.keys(sent[0]).sort()).toEqual(["device_id", "events"]);
    expect(sent[0]).toEqual({ device_id: "dev-1", events: progressEvents(2) });
    expect(JSON.stringify(sent[0])).not.toContain(h.account.token);
    expect(h.serverFetch.mock.calls[0][2]).toEqual({ serverUrl: SERVER, token: h.account.token });
  });

  it.each([413, 422])("isolates an event refused with %i by halving, quarantines it and acknowledges the other 499", async (status) => {
    const events = progressEvents(500);
    const poisoned = events[137].id;
    plantBank({ events });
    const refusedSizes: number[] = [];
    const held: Record<string, unknown> = {};
    const { sent, store } = await start((body) => {
      if (body.events.some((e) => e.id === poisoned)) {
        refusedSizes.push(body.events.length);
        throw new FakeHttpError(status);
      }
      for (const e of body.events) held[e.key] = e.data;
      return answer(body, { progress: { ...held } });
    });
    expect(refusedSizes).toEqual([500, 250, 125, 63, 32, 16, 8, 4, 2, 1]);
    expect(sent.some((b) => b.events.length === 0)).toBe(true);
    const bank = stored();
    expect(bank.events).toEqual([]);
    expect(bank.quarantined.map((e: SentEvent) => e.id)).toEqual([poisoned]);
    expect(Object.keys(bank.progress)).toHaveLength(500);
    expect(notices).toEqual([QUARANTINE_NOTICE]);
    expect(store.getBankSnapshot()).toMatchObject({ online: true, pending: 1 });
  });

  it("quarantines a single refused event and fetches the state with an empty batch", async () => {
    plantBank({ events: progressEvents(1) });
    const { sent, store } = await start((body) => {
      if (body.events.length > 0) throw new FakeHttpError(422);
      return answer(body, { library: [title("aniworld:server")] });
    });
    expect(sent.map((b) => b.events.length)).toEqual([1, 0]);
    expect(store.getBankSnapshot().library.map((t) => t.id)).toEqual(["aniworld:server"]);
    expect(stored().quarantined).toHaveLength(1);
    // The refused change stays visible locally on top of the server's state.
    expect(store.getBankSnapshot().progress["aniworld:a:1:1"]).toBeDefined();
    // Never sent again.
    await vi.advanceTimersByTimeAsync(16_000);
    expect(sent.filter((b) => b.events.length > 0)).toHaveLength(1);
  });

  it("fails the pass on a refused empty batch or a server error, keeping the events", async () => {
    for (const [events, status] of [
      [0, 413],
      [3, 500],
    ] as const) {
      localStorage.clear();
      plantBank({ events: progressEvents(events) });
      const { store } = await start(() => {
        throw new FakeHttpError(status);
      });
      expect(store.getBankSnapshot().online, String(status)).toBe(false);
      expect(stored().events).toHaveLength(events);
      expect(stored().quarantined ?? []).toEqual([]);
    }
  });

  it("joins a running pass and keeps a change made during the request", async () => {
    plantBank({ events: progressEvents(1) });
    const gate = deferred<void>();
    const { sync, store, sent } = await start(async (body) => {
      await gate.promise;
      return answer(body, { library: [title("aniworld:server")], revision: 3 });
    });
    expect(sent).toHaveLength(1);
    const first = sync.syncNow();
    expect(sync.syncNow()).toBe(first);
    store.saveTitle(title("aniworld:during"));
    gate.resolve();
    await first;
    const bank = stored();
    expect(bank.library.map((t: { id: string }) => t.id)).toEqual(["aniworld:server", "aniworld:during"]);
    expect(bank.events.map((e: SentEvent) => e.key)).toEqual(["aniworld:during"]);
    expect(bank.server_revision).toBe(3);
    expect(store.getBankSnapshot().pending).toBe(1);
  });

  it("shows a local setting over the server's while its event is unacknowledged", async () => {
    const { store, sync } = await start((body) => ({
      ...answer(body),
      acknowledged: [],
      settings: { preferences: { appearance: "dark", performance: "lite", surpriseRejected: ["a b"] } },
    }));
    store.updateSettings({ appearance: "light" });
    await sync.syncNow();
    expect(store.getBankSnapshot().settings).toMatchObject({ appearance: "light", performance: "lite", serverUrl: SERVER, token: "" });
    expect(store.getBankSnapshot().pending).toBe(1);
  });

  it("applies the server's preferences member by member when nothing local is pending", async () => {
    const { store } = await start((body) =>
      answer(body, { settings: { preferences: { accent: "violet", appearance: "sepia", universalSearch: false, extra: 1 } } }),
    );
    expect(store.getBankSnapshot().settings).toMatchObject({ accent: "violet", appearance: "dark", universalSearch: false });
  });

  it("drops the answer of a pass that outlived a sign-out", async () => {
    plantBank({ events: progressEvents(2), library: [title("aniworld:mine")] });
    const gate = deferred<void>();
    const { h, store, sync } = await start(async (body) => {
      await gate.promise;
      return answer(body, { library: [title("aniworld:server")] });
    });
    const pass = sync.syncNow();
    h.setAccount({ mode: null, user: null, token: "", expires_at: 0 });
    gate.resolve();
    await pass;
    await settle();
    expect(stored().library.map((t: { id: string }) => t.id)).toEqual(["aniworld:mine"]);
    expect(stored().events).toHaveLength(2);
    expect(store.getBankSnapshot()).toMatchObject({ online: false, pending: 0 });
  });

  it("ends the pass on a 401, which ends the session, and keeps the events", async () => {
    plantBank({ events: progressEvents(2), library: [title("aniworld:mine")] });
    const { h, store, sent } = await start((_body, h) => {
      // As serverFetch does on a 401: the account store ends the session first.
      h.setAccount({ token: "", expires_at: 0 });
      throw new FakeHttpError(401);
    });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sent).toHaveLength(1);
    expect(h.account.mode).toBe("account");
    const bank = stored();
    expect(bank.events).toHaveLength(2);
    expect(bank.library.map((t: { id: string }) => t.id)).toEqual(["aniworld:mine"]);
    expect(store.getBankSnapshot()).toMatchObject({ ready: true, online: false, pending: 2 });
  });
});

describe("server reset", () => {
  it("re-sends titles and progress once when the server answers empty at revision 0", async () => {
    plantBank({ library: [title("aniworld:t")], progress: { "aniworld:a:1:1": entry(1) }, server_revision: 7 });
    const { sent, store } = await start((body) => answer(body, { revision: 0 }));
    let bank = stored();
    expect(bank.server_revision).toBe(0);
    expect(bank.server_reset_pending).toBe(true);
    expect(bank.events.map((e: SentEvent) => `${e.kind}:${e.key}`)).toEqual(["library:aniworld:t", "progress:aniworld:a:1:1"]);
    expect(notices).toEqual([RESET_NOTICE]);
    expect(store.getBankSnapshot().online).toBe(false);

    // The server loses the state again before anything was applied: only offline.
    await vi.advanceTimersByTimeAsync(1_600);
    expect(sent.map((b) => b.events.length)).toEqual([0, 2]);
    bank = stored();
    expect(bank.events).toHaveLength(2);
    expect(notices).toEqual([RESET_NOTICE]);
    expect(store.getBankSnapshot().online).toBe(false);
  });

  it("treats a revision that went back (40 → 12) as a reset and keeps pending events in place", async () => {
    const pending = { id: "p-1", kind: "library", key: "aniworld:t", created_at: T0, data: { ...title("aniworld:t"), title: "Neu" } };
    plantBank({ library: [title("aniworld:t"), title("aniworld:u")], server_revision: 40, events: [pending] });
    await start((body) => ({ ...answer(body), acknowledged: [], revision: 12, library: [title("aniworld:t")] }));
    const bank = stored();
    expect(bank.events.map((e: SentEvent) => e.id === "p-1" || e.key)).toEqual([true, "aniworld:u"]);
    expect(bank.server_revision).toBe(0);
    expect(notices).toEqual([RESET_NOTICE]);
  });

  it("moves a refused event to the quarantine once even when the pass ends at the reset rule", async () => {
    plantBank({ library: [title("aniworld:t")], server_revision: 5, events: progressEvents(1) });
    const { store } = await start((body) => {
      if (body.events.length > 0) throw new FakeHttpError(422);
      return answer(body, { revision: 0 });
    });
    const bank = stored();
    expect(bank.quarantined.map((e: SentEvent) => e.id)).toEqual(["e-0"]);
    expect(bank.events.map((e: SentEvent) => e.id)).not.toContain("e-0");
    expect(store.getBankSnapshot().pending).toBe(bank.events.length + 1);
  });
});

describe("malformed answers", () => {
  it.each([
    ["acknowledged not a list", { acknowledged: "e-0" }],
    ["acknowledged holding a number", { acknowledged: [1] }],
    ["library not a list", { library: { id: "x" } }],
    ["library holding a text", { library: ["x"] }],
    ["progress a list", { progress: [] }],
    ["progress member not an object", { progress: { k: 5 } }],
    ["no settings", { settings: undefined }],
    ["preferences a list", { settings: { preferences: [] } }],
    ["not an object", null],
  ])("%s: the pass fails and the bank stays valid with its events", async (_name, patch) => {
    plantBank({ events: progressEvents(2), library: [title("aniworld:mine")] });
    const { store } = await start((body) => (patch === null ? [] : answer(body, patch)));
    const bank = stored();
    expect(store.getBankSnapshot().online).toBe(false);
    expect(bank.events).toHaveLength(2);
    expect(Array.isArray(bank.library) && bank.library.length).toBe(1);
  });
});
