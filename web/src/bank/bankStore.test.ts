import { describe, expect, it, vi } from "vitest";
import { bankTestEnvironment, deferred, installHarness, settle, type Harness } from "./testBank";

vi.mock("./bankServices", async () => (await import("./testBank")).harnessServicesWithRules());

type Store = typeof import("./bankStore");

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function title(id: string, extra: Record<string, unknown> = {}) {
  return { id, title: `Titel ${id}`, refs: { aniworld: id }, ...extra };
}

function progress(position: number, duration: number, episode = 1) {
  return { anime_id: "aniworld:a", season: 1, episode, position, duration, audio: "de" as const, completed: false, updated_at: 0 };
}

function stored(key = "guest") {
  const text = localStorage.getItem(`tovel-bank-v2:${key}`);
  return text === null ? undefined : JSON.parse(text);
}

function storedBank(key: string, patch: Record<string, unknown> = {}) {
  return {
    profile_key: key,
    device_id: "dev-1",
    library: [],
    progress: {},
    settings: {},
    events: [],
    saved_at: 1_000,
    local_revision: 3,
    ...patch,
  };
}

const notices = bankTestEnvironment(1_700_000_000_000);

/** Runs the clock until the promise settles (at most 60 s of fake time). */
async function outcome(promise: Promise<unknown>): Promise<string> {
  let result: string | undefined;
  promise.then(
    () => (result = "resolved"),
    (error: Error) => (result = error.message),
  );
  for (let i = 0; i < 1_200 && result === undefined; i++) await vi.advanceTimersByTimeAsync(50);
  return result ?? "pending";
}

async function start(setup: (h: Harness) => void = () => {}): Promise<{ h: Harness; store: Store; notices: string[] }> {
  vi.resetModules();
  const h = installHarness();
  setup(h);
  const store = await import("./bankStore");
  await settle();
  return { h, store, notices };
}

describe("loading a profile", () => {
  it("writes a fresh guest bank to all three copies on first start", async () => {
    const { h, store } = await start();
    const snapshot = store.getBankSnapshot();
    expect(snapshot.ready).toBe(true);
    expect(snapshot.settings).toMatchObject({ ...store.defaultBankSettings, serverUrl: "http://127.0.0.1:9", token: "" });
    const local = stored();
    expect(local.device_id).toMatch(UUID);
    expect(local.local_revision).toBe(1);
    const journal = h.cache.get("journal:guest") as Record<string, any>;
    expect(journal).toMatchObject({ device_id: local.device_id, local_revision: 1 });
    expect(journal.settings).toMatchObject({ serverUrl: "", token: "" });
    expect(h.file("guest")).toMatchObject({ device_id: local.device_id, local_revision: 1 });
    expect(JSON.stringify(h.file("guest"))).not.toContain("serverUrl");
  });

  it("waits for the account store to be ready before it reads anything", async () => {
    const { h, store } = await start((h) => (h.account.ready = false));
    expect(store.getBankSnapshot().ready).toBe(false);
    store.saveTitle(title("aniworld:early"));
    expect(h.nativeProfile.read).not.toHaveBeenCalled();
    h.signIn();
    h.setAccount({ ready: true });
    await settle();
    expect(h.nativeProfile.read).toHaveBeenCalledTimes(1);
    expect(h.nativeProfile.read).toHaveBeenCalledWith(h.profileKey());
    expect(store.getBankSnapshot().library.map((t) => t.id)).toEqual(["aniworld:early"]);
  });

  it("adopts a newer native copy when local storage was cleared, and continues its revision", async () => {
    const { h, store } = await start((h) =>
      h.files.set("guest", JSON.stringify(storedBank("guest", { local_revision: 1e9, library: [title("aniworld:n")] }))),
    );
    expect(store.getBankSnapshot().library.map((t) => t.id)).toEqual(["aniworld:n"]);
    expect(stored().local_revision).toBe(1e9 + 1);
    expect(h.file("guest")!.local_revision).toBe(1e9 + 1);
  });

  it("prefers the journal on a tie and the native copy only when strictly newer", async () => {
    const journal = storedBank("guest", { device_id: "journal", local_revision: 5, saved_at: 10 });
    for (const [native, winner] of [
      [{ local_revision: 5, saved_at: 10 }, "journal"],
      [{ local_revision: 5, saved_at: 11 }, "native"],
      [{ local_revision: 4, saved_at: 99 }, "journal"],
    ] as const) {
      localStorage.clear();
      const { store } = await start((h) => {
        h.cache.set("journal:guest", journal);
        h.files.set("guest", JSON.stringify(storedBank("guest", { device_id: "native", ...native })));
      });
      expect(stored().device_id, JSON.stringify(native)).toBe(winner);
      expect(store.getBankSnapshot().ready).toBe(true);
    }
  });

  it("re-applies a change made while loading on top of an adopted copy", async () => {
    const gate = deferred<void>();
    const { h, store } = await start((h) => {
      h.files.set("guest", JSON.stringify(storedBank("guest", { local_revision: 50, library: [title("aniworld:old")] })));
      h.nativeReadGates.set("guest", gate.promise);
    });
    store.saveTitle(title("aniworld:new"));
    // While loading only the pending record is written.
    expect(stored()).toBeUndefined();
    expect(JSON.parse(localStorage.getItem("tovel-bank-pending-v1:guest")!).events).toHaveLength(1);
    gate.resolve();
    await settle();
    const bank = stored();
    expect(bank.library.map((t: { id: string }) => t.id)).toEqual(["aniworld:old", "aniworld:new"]);
    expect(bank.events.map((e: { key: string }) => e.key)).toEqual(["aniworld:new"]);
    expect(bank.local_revision).toBe(51);
    expect(localStorage.getItem("tovel-bank-pending-v1:guest")).toBeNull();
    expect(h.file("guest")!.local_revision).toBe(51);
  });

  it("replays a pending record only when it is not older than the stored bank", async () => {
    for (const [pendingSavedAt, replayed] of [
      [999, false],
      [1_000, true],
      [5_000, true],
    ] as const) {
      localStorage.clear();
      localStorage.setItem("tovel-bank-v2:guest", JSON.stringify(storedBank("guest")));
      const event = { id: "e-1", kind: "library", key: "aniworld:p", created_at: 1, data: title("aniworld:p") };
      localStorage.setItem(
        "tovel-bank-pending-v1:guest",
        JSON.stringify({ profile_key: "guest", events: [event, { id: 7, kind: "library", key: "x" }], saved_at: pendingSavedAt }),
      );
      const { store } = await start();
      expect(store.getBankSnapshot().library.length, String(pendingSavedAt)).toBe(replayed ? 1 : 0);
      expect(stored().events.length).toBe(replayed ? 1 : 0);
    }
  });

  it("takes over the older guest state and removes it only once stored", async () => {
    localStorage.setItem(
      "tovel-state-v1",
      JSON.stringify({ device_id: "legacy", library: [title("aniworld:l")], events: [], extra: 1 }),
    );
    const { store } = await start();
    expect(localStorage.getItem("tovel-state-v1")).toBeNull();
    expect(stored().device_id).toBe("legacy");
    expect(store.getBankSnapshot().library.map((t) => t.id)).toEqual(["aniworld:l"]);
  });

  it("takes over the old journal record once for the guest", async () => {
    const { store } = await start((h) => h.cache.set("journal", { device_id: "old", library: [title("aniworld:j")], events: [], saved_at: 5 }));
    expect(store.getBankSnapshot().library.map((t) => t.id)).toEqual(["aniworld:j"]);
    expect(localStorage.getItem("tovel-legacy-journal-migrated")).toBe("1");
  });

  it("never writes a native file it could not read, with one notice", async () => {
    const { h, store, notices } = await start((h) => (h.nativeReadError = "Sicherung beschädigt; vorhandene Datei bleibt erhalten."));
    store.saveTitle(title("aniworld:a"));
    store.saveTitle(title("aniworld:b"));
    await settle();
    expect(h.nativeProfile.write).not.toHaveBeenCalled();
    expect(notices).toEqual(["Die vorhandene Profilsicherung ist vorübergehend nicht lesbar und wird nicht überschrieben."]);
    expect(stored().library).toHaveLength(2);
    expect(await outcome(store.flushProfileBackup())).toBe(
      "Die Profilsicherung konnte nicht abgeschlossen werden. Bitte vor dem Update Speicherplatz und Zugriffsrechte prüfen.",
    );
  });

  it("drops a stale load after an identity change and loads the new profile", async () => {
    const gate = deferred<void>();
    const { h, store } = await start((h) => {
      h.files.set("guest", JSON.stringify(storedBank("guest", { local_revision: 9, library: [title("aniworld:g")] })));
      h.nativeReadGates.set("guest", gate.promise);
    });
    h.signIn();
    await settle();
    const accountKey = h.profileKey();
    expect(store.getBankSnapshot().ready).toBe(true);
    gate.resolve();
    await settle();
    // The guest load stopped before changing anything: no guest copy was written.
    expect(stored("guest")).toBeUndefined();
    expect(h.file("guest")!.local_revision).toBe(9);
    expect(stored(accountKey).profile_key).toBe(accountKey);
    expect(store.getBankSnapshot().library).toEqual([]);
  });

  it("keeps each profile's bank under its own key across sign-in and sign-out", async () => {
    const { h, store } = await start();
    store.saveTitle(title("aniworld:guest-title"));
    h.signIn();
    await settle();
    const accountKey = h.profileKey();
    expect(store.getBankSnapshot()).toMatchObject({ ready: true, library: [] });
    store.saveTitle(title("aniworld:account-title"));
    h.setAccount({ mode: null, user: null, token: "", expires_at: 0 });
    await settle();
    expect(store.getBankSnapshot().library.map((t) => t.id)).toEqual(["aniworld:guest-title"]);
    expect(stored(accountKey).library.map((t: { id: string }) => t.id)).toEqual(["aniworld:account-title"]);
    expect(h.file(accountKey)!.library).toHaveLength(1);
    expect(h.file("guest")!.library).toHaveLength(1);
  });
});

describe("changes", () => {
  it("keeps one event per kind and key and clamps positions", async () => {
    const { store } = await start();
    store.saveTitle(title("aniworld:a"));
    store.saveTitle(title("aniworld:a", { title: "Neu" }));
    const cases: [number, number, number | undefined][] = [
      [130, 120, 120],
      [-5, 0, 0],
      [40, 120, 40],
      [Number.NaN, 120, undefined],
      [10, Number.POSITIVE_INFINITY, undefined],
    ];
    cases.forEach(([position, duration], i) => store.saveProgress(progress(position, duration, i + 1)));
    const bank = stored();
    expect(bank.events.filter((e: { kind: string }) => e.kind === "library")).toHaveLength(1);
    expect(bank.library).toEqual([expect.objectContaining({ title: "Neu" })]);
    cases.forEach(([, , expected], i) => {
      expect(bank.progress[`aniworld:a:1:${i + 1}`]?.position, String(cases[i])).toBe(expected);
    });
    store.clearProgress("aniworld:a", 1, 1);
    expect(stored().progress["aniworld:a:1:1"]).toBeUndefined();
    expect(stored().events.filter((e: { kind: string }) => e.kind === "progress")).toHaveLength(3);
  });

  it("updateSettings merges known values, raises the revision by two and records one settings event", async () => {
    const { store } = await start();
    const before = stored().local_revision;
    store.updateSettings({ appearance: "light", accent: "pink" as never, autoplay: "no" as never, audio: "en", skipIntro: true });
    store.updateSettings({ appearance: "" as never });
    const bank = stored();
    expect(bank.local_revision).toBe(before + 4);
    expect(bank.settings).toMatchObject({ appearance: "light", accent: "mono", autoplay: true, audio: "en", skipIntro: true });
    const settings = bank.events.filter((e: { kind: string }) => e.kind === "settings");
    expect(settings).toHaveLength(1);
    expect(Object.keys(settings[0].data).sort()).toEqual(
      ["accent", "appearance", "audio", "autoplay", "diagnostics", "performance", "skipIntro", "surpriseRejected", "universalSearch"],
    );
  });

  it("writes local storage at once while a slow native write coalesces the rest", async () => {
    const gate = deferred<void>();
    const { h, store } = await start();
    h.nativeGate = gate.promise;
    const writesBefore = h.nativeProfile.write.mock.calls.length;
    store.saveTitle(title("aniworld:1"));
    await settle();
    store.saveTitle(title("aniworld:2"));
    store.saveTitle(title("aniworld:3"));
    expect(stored().library).toHaveLength(3);
    gate.resolve();
    h.nativeGate = null;
    await settle();
    const writes = h.nativeWrites.slice(-2);
    expect(h.nativeProfile.write.mock.calls.length - writesBefore).toBe(2);
    expect(writes.map((w) => (w.bank.library as unknown[]).length)).toEqual([1, 3]);
    expect(writes.every((w) => w.result === "ok")).toBe(true);
    expect(await outcome(store.flushProfileBackup())).toBe("resolved");
  });

  it("keeps a title the native rules refuse locally, with one notice, and the backup flush rejects", async () => {
    const { h, store, notices } = await start();
    const long = "長".repeat(200); // 600 bytes
    store.saveTitle(title("aniworld:long", { title: long }));
    store.saveTitle(title("aniworld:other"));
    await settle();
    expect(h.nativeWrites.at(-1)!.result).toBe("Bank-Mediendaten ungültig.");
    expect(notices).toEqual(["Die zusätzliche Profilsicherung konnte nicht gespeichert werden. Lokaler Fortschritt bleibt erhalten."]);
    expect(stored().library.map((t: { title: string }) => t.title)).toContain(long);
    expect((h.cache.get("journal:guest") as { library: unknown[] }).library).toHaveLength(2);
    expect(h.file("guest")!.library).toEqual([]);
    expect(await outcome(store.flushProfileBackup())).toMatch(/^Die Profilsicherung konnte nicht abgeschlossen werden\./);
  });

  it("tells once when local storage refuses the bank and still writes the other copies", async () => {
    const { h, store, notices } = await start();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    store.saveTitle(title("aniworld:q"));
    store.saveTitle(title("aniworld:r"));
    setItem.mockRestore();
    await settle();
    expect(notices).toEqual(["Lokaler Speicher ist voll. Der Fortschritt wird zusätzlich unabhängig gesichert."]);
    expect(h.file("guest")!.library).toHaveLength(2);
  });
});

describe("flushProfileBackup", () => {
  it("gives up after 5 s while the profile is still loading", async () => {
    const { store } = await start((h) => h.nativeProfile.read.mockImplementation(() => new Promise(() => {})));
    const flushed = store.flushProfileBackup();
    const outcome = expect(flushed).rejects.toThrow("Die Profilsicherung ist noch nicht bereit. Bitte erneut versuchen.");
    await vi.advanceTimersByTimeAsync(4_900);
    let settled = false;
    void flushed.catch(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    await outcome;
  });

  it("rejects when a write takes longer than 5 s, and when the profile changes meanwhile", async () => {
    const { h, store } = await start();
    h.nativeGate = new Promise(() => {});
    const slow = expect(store.flushProfileBackup()).rejects.toThrow("Die Profilsicherung dauert zu lange. Bitte erneut versuchen.");
    await vi.advanceTimersByTimeAsync(5_100);
    await slow;

    const second = await start();
    const gate = deferred<void>();
    second.h.nativeGate = gate.promise;
    const switched = expect(second.store.flushProfileBackup()).rejects.toThrow("Das Profil wurde während der Sicherung gewechselt.");
    await settle();
    second.h.signIn();
    gate.resolve();
    await settle();
    await switched;
  });
});

describe("without a native profile store", () => {
  it("adopts a newer bank another page stored", async () => {
    const { store } = await start((h) => (h.nativeAvailable = false));
    const mine = stored();
    localStorage.setItem(
      "tovel-bank-v2:guest",
      JSON.stringify({ ...mine, local_revision: mine.local_revision + 5, library: [title("aniworld:other-page")] }),
    );
    window.dispatchEvent(new StorageEvent("storage", { key: "tovel-bank-v2:guest" }));
    expect(store.getBankSnapshot().library.map((t) => t.id)).toEqual(["aniworld:other-page"]);
    store.saveTitle(title("aniworld:mine"));
    expect(stored().library).toHaveLength(2);
    expect(await outcome(store.flushProfileBackup())).toBe("resolved");
  });
});
