import { afterEach, describe, expect, it } from "vitest";
import { ACCOUNT_PROFILE, accountRecord, boot, deferred, flush, guestRecord, nativeItem, title, type Booted } from "./testDownloads";

const guest = () => boot({ "tovel-account-v1": guestRecord() });

afterEach(() => {
  delete window.__tovelIpc;
});

async function listed(b: Booted, answer: unknown) {
  b.side.lists.set("guest", answer);
  await b.list.refreshNativeDownloads();
  return b.list.getNativeDownloadState();
}

describe("listing", () => {
  it("takes the first 1000 elements before validation, drops refused ones and sorts newest first", async () => {
    const b = await guest();
    const old = nativeItem({ createdAt: 5 });
    const fresh = nativeItem({ createdAt: 9 });
    const junk = Array.from({ length: 997 }, () => ({ id: "nope" }));
    const beyond = nativeItem({ createdAt: 99 });
    const state = await listed(b, [old, { ...nativeItem(), audio: "fr" }, fresh, ...junk, beyond]);
    expect(state.items.map((item) => item.id)).toEqual([fresh.id, old.id]);
    expect(state).toMatchObject({ supported: true, loading: false, error: "" });
  });

  it.each([
    ["a non-list answer", () => ({ items: [] }), "Download-Liste ist ungültig."],
    ["a plain native text", () => Promise.reject("Download-Liste gesperrt."), "Download konnte nicht abgeschlossen werden."],
    ["an error object", () => Promise.reject(new Error("Kaputt.")), "Kaputt."],
  ])("%s gives its error text", async (_name, answer, text) => {
    const b = await guest();
    const state = await listed(b, answer);
    expect(state.error).toBe(text);
    expect(state.loading).toBe(false);
  });

  it("keeps a ready item against a not-ready listing and the higher progress of the same status", async () => {
    const b = await guest();
    const ready = nativeItem({ status: "ready" });
    const running = nativeItem({ status: "downloading", progress: 60 });
    await listed(b, [ready, running]);
    const state = await listed(b, [
      { ...ready, status: "error", error: "Download wurde unterbrochen." },
      { ...running, progress: 20 },
    ]);
    expect(state.items.find((item) => item.id === ready.id)?.status).toBe("ready");
    expect(state.items.find((item) => item.id === running.id)?.progress).toBe(60);
    // A progress event with a lower value replaces it and moves the item to the front.
    b.side.emit({ profile: "guest", item: { ...running, progress: 10 } });
    expect(b.list.getNativeDownloadState().items[0]).toMatchObject({ id: running.id, progress: 10 });
  });

  it("ignores events of another profile and unusable payloads", async () => {
    const b = await guest();
    const item = nativeItem();
    for (const payload of [null, "x", { profile: ACCOUNT_PROFILE, item }, { profile: "guest", item: { ...item, season: -1 } }]) {
      b.side.emit(payload);
    }
    expect(b.list.getNativeDownloadState().items).toEqual([]);
  });

  it("drops a listing that answers after the profile changed", async () => {
    const b = await guest();
    const gate = deferred<void>();
    b.side.listGate = gate;
    b.side.lists.set("guest", [nativeItem()]);
    const late = b.list.refreshNativeDownloads();
    localStorage.setItem("tovel-account-v1", accountRecord());
    window.dispatchEvent(new StorageEvent("storage", { key: "tovel-account-v1" }));
    await flush();
    b.side.listGate = null;
    gate.resolve();
    await late;
    await flush();
    expect(b.list.getNativeDownloadState().items).toEqual([]);
  });
});

describe("removal", () => {
  it("keeps a removed download hidden from a listing started before, later listings and events, until the profile changes", async () => {
    const b = await guest();
    const item = nativeItem();
    await listed(b, [item]);
    const gate = deferred<void>();
    b.side.listGate = gate;
    const before = b.list.refreshNativeDownloads();
    b.side.listGate = null;
    await b.list.removeNativeDownload(item.id);
    b.side.lists.set("guest", [item]);
    gate.resolve();
    await before;
    expect(b.list.getNativeDownloadState().items).toEqual([]);
    await b.list.refreshNativeDownloads();
    b.side.emit({ profile: "guest", item });
    expect(b.list.getNativeDownloadState().items).toEqual([]);
  });

  it("passes a native failure on unchanged", async () => {
    const b = await guest();
    const item = nativeItem();
    await listed(b, [item]);
    b.side.fake.ipc.invoke.mockImplementationOnce(async () => Promise.reject("Download gesperrt."));
    await expect(b.list.removeNativeDownload(item.id)).rejects.toBe("Download gesperrt.");
    expect(b.list.getNativeDownloadState().items).toHaveLength(1);
  });
});

describe("offline opening", () => {
  const port = "http://127.0.0.1:43111";
  it.each([
    [`${port}/${"a".repeat(64)}/player.html`, true],
    [`http://localhost:43111/x/player.html`, false],
    [`http://127.0.0.1/x/player.html`, false],
    [`https://127.0.0.1:43111/x`, false],
    [`http://user:pw@127.0.0.1:43111/x`, false],
    [`http://user@127.0.0.1:43111/x`, false],
    [`${port}/x/player.html?`, false],
    [`${port}/x/player.html?a=1`, false],
    [`${port}/x/player.html#`, false],
    [`http://127.0.0.2:43111/x`, false],
  ])("%s accepted: %s", async (url, accepted) => {
    const b = await guest();
    const item = nativeItem();
    await listed(b, [item]);
    b.side.openAnswer = { url, title: "Titel" };
    const opened = b.list.openOfflineDownload(item.id);
    if (accepted) await expect(opened).resolves.toEqual({ url, title: "Titel" });
    else await expect(opened).rejects.toThrow("Offline-Wiedergabe konnte nicht geöffnet werden.");
  });

  it("rejects an unparsable address with the parser's error, and a download that is not ready", async () => {
    const b = await guest();
    const ready = nativeItem();
    const running = nativeItem({ status: "downloading" });
    await listed(b, [ready, running]);
    b.side.openAnswer = { url: "nicht eine Adresse", title: "" };
    await expect(b.list.openOfflineDownload(ready.id)).rejects.toBeInstanceOf(TypeError);
    await expect(b.list.openOfflineDownload(running.id)).rejects.toThrow("Download ist noch nicht bereit.");
    expect(b.side.calls.filter((call) => call.command === "download_open")).toHaveLength(1);
  });
});

describe("offline playback", () => {
  it("prefers the German copy for auto, and waits for a new listing when one runs", async () => {
    const b = await guest();
    const english = nativeItem({ audio: "en", episode: 2 });
    await listed(b, [english]);
    const german = nativeItem({ audio: "de", episode: 2 });
    b.side.lists.set("guest", [english, german]);
    void b.list.refreshNativeDownloads();
    const answer = await b.list.resolveOfflinePlayback(title(), 1, 2, "auto");
    expect(answer?.streams[0]).toEqual({
      provider: "offline",
      hoster: "Download",
      player_url: `tovel-offline:${german.id}`,
      language: "de-dub",
      embed_verified: true,
    });
    expect(answer).toMatchObject({ status: "available", audio: "de", message: "Auf diesem Gerät gespeichert.", playback_verified: true });
    expect(await b.list.resolveOfflinePlayback(title(), 1, 2, "en")).toMatchObject({ audio: "en" });
    expect(await b.list.resolveOfflinePlayback(title("x", { media_type: "film" }), 1, 2, "auto")).toBeNull();
  });

  it("builds the title of a download from its ready copies", async () => {
    const b = await guest();
    await listed(b, [
      nativeItem({ season: 2, episode: 3, audio: "en", episodeTitle: "Erster" }),
      nativeItem({ season: 2, episode: 3, audio: "de", episodeTitle: "Zweiter" }),
      nativeItem({ season: 1, episode: 1 }),
      nativeItem({ season: 1, episode: 2, status: "downloading" }),
      nativeItem({ season: 1, episode: 4, anime: title("x", { media_type: "series" }) }),
    ]);
    const details = b.list.offlineTitleDetails({ anime: title() });
    expect(details.seasons).toEqual([
      { number: 1, episodes: [{ number: 1, title: "Folge 1", languages: ["de-dub"], url: "" }] },
      { number: 2, episodes: [{ number: 3, title: expect.any(String), languages: expect.arrayContaining(["de-dub", "en-dub"]), url: "" }] },
    ]);
  });
});
