import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHostBridge, type HostBridge } from "./hostBridge";
import { clearHosts, deferred, fakeCommandBridge, fakeInPageHost, fakeMessageHost } from "./testHosts";

const AUTH_URL =
  "https://anilist.co/api/v2/oauth/authorize?client_id=123&response_type=code" +
  "&redirect_uri=https%3A%2F%2Faccount.tovel.dev%2Fintegrations%2Fanilist%2Fcallback&state=abcdefghijklmnop";
const options = { url: "https://hoster.example/e/1", sessionId: "s1", resumeAt: 0, title: "Folge 1" };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("expected a rejection");
}

function messageOf(error: unknown): unknown {
  return error instanceof Error ? error.message : error;
}

let navigate: ReturnType<typeof vi.fn<(url: string) => void>>;
let bridge: HostBridge;

beforeEach(() => {
  navigate = vi.fn<(url: string) => void>();
  bridge = createHostBridge(window, { navigate });
});

afterEach(() => {
  clearHosts(window);
  vi.useRealTimers();
});

describe("command bridge", () => {
  const calls: [string, (b: HostBridge) => Promise<unknown>, string, unknown][] = [
    ["nativePlayer.open", (b) => b.nativePlayer.open(options), "open_player", { options }],
    ["nativePlayer.command", (b) => b.nativePlayer.command({ type: "play" }), "player_command", { command: { type: "play" } }],
    ["nativeUpdates.info", (b) => b.nativeUpdates.info(), "update_info", {}],
    ["nativeUpdates.check", (b) => b.nativeUpdates.check(), "check_update", {}],
    ["nativeUpdates.download", (b) => b.nativeUpdates.download(), "download_update", {}],
    ["nativeUpdates.install", (b) => b.nativeUpdates.install(), "install_update", {}],
    ["nativeDownloads.list", (b) => b.nativeDownloads.list("guest"), "download_list", { profile: "guest" }],
    ["nativeDownloads.start", (b) => b.nativeDownloads.start({ a: 1 }), "download_start", { request: { a: 1 } }],
    ["nativeDownloads.remove", (b) => b.nativeDownloads.remove("guest", "d1"), "download_remove", { profile: "guest", id: "d1" }],
    ["nativeDownloads.open", (b) => b.nativeDownloads.open("guest", "d1"), "download_open", { profile: "guest", id: "d1" }],
    ["nativeProfile.read", (b) => b.nativeProfile.read("guest"), "profile_read", { profile: "guest" }],
    ["nativeProfile.write", (b) => b.nativeProfile.write("guest", { x: 1 }), "profile_write", { profile: "guest", data: { x: 1 } }],
    ["fetchSource", (b) => b.fetchSource("https://a.example/"), "fetch_source", { url: "https://a.example/", resolve: false }],
    ["fetchSource resolve", (b) => b.fetchSource("https://a.example/", true), "fetch_source", { url: "https://a.example/", resolve: true }],
    ["fetchCover", (b) => b.fetchCover("https://c.example/p.jpg"), "fetch_cover", { url: "https://c.example/p.jpg" }],
    ["openAniListPage", (b) => b.openAniListPage(AUTH_URL), "open_anilist_page", { url: AUTH_URL }],
  ];

  it.each(calls)("%s calls its command and answers its value", async (_name, call, command, args) => {
    const fake = fakeCommandBridge({ [command]: () => ({ answered: command }) });
    window.__tovelIpc = fake.ipc;
    await expect(call(bridge)).resolves.toEqual({ answered: command });
    expect(fake.ipc.invoke).toHaveBeenCalledTimes(1);
    expect(fake.ipc.invoke).toHaveBeenCalledWith(command, args);
  });

  it.each(calls)("%s passes the command's error text on unchanged", async (_name, call, command) => {
    const fake = fakeCommandBridge({
      [command]: () => {
        throw "Nicht freigegeben.";
      },
    });
    window.__tovelIpc = fake.ipc;
    expect(await rejection(call(bridge))).toBe("Nicht freigegeben.");
  });

  it("wins over the other hosts, and every facade is available", async () => {
    const fake = fakeCommandBridge();
    const inPage = fakeInPageHost();
    const message = fakeMessageHost(window);
    window.__tovelIpc = fake.ipc;
    window.tovel = inPage.host;
    window.TovelNative = message.host;
    await bridge.nativePlayer.open(options);
    await bridge.fetchSource("https://a.example/");
    expect(inPage.host.openPlayer).not.toHaveBeenCalled();
    expect(inPage.host.fetchSource).not.toHaveBeenCalled();
    expect(message.posted).toEqual([]);
    expect([bridge.nativePlayer.available, bridge.nativeDownloads.available, bridge.nativeProfile.available]).toEqual([
      true,
      true,
      true,
    ]);
  });

  it("hands player events on until unsubscribed", async () => {
    const fake = fakeCommandBridge();
    window.__tovelIpc = fake.ipc;
    const seen: unknown[] = [];
    const unsubscribe = bridge.nativePlayer.subscribe((event) => seen.push(event));
    expect(typeof unsubscribe).toBe("function");
    await flush();
    fake.emit("tovel-player-event", { sessionId: "s1", type: "progress" });
    unsubscribe();
    fake.emit("tovel-player-event", { sessionId: "s1", type: "ended" });
    await flush();
    expect(seen).toEqual([{ sessionId: "s1", type: "progress" }]);
    expect(fake.registrations("tovel-player-event")).toBe(0);
  });

  it("removes a player registration that completes after an immediate unsubscribe", async () => {
    const fake = fakeCommandBridge();
    window.__tovelIpc = fake.ipc;
    const release = fake.holdRegistrations();
    const seen: unknown[] = [];
    bridge.nativePlayer.subscribe((event) => seen.push(event))();
    release();
    await flush();
    fake.emit("tovel-player-event", { sessionId: "s1", type: "progress" });
    expect(seen).toEqual([]);
    expect(fake.registrations("tovel-player-event")).toBe(0);
    expect(fake.unlistened).toEqual(["tovel-player-event"]);
  });

  it("answers update and download subscriptions with the shell's unsubscribe", async () => {
    const fake = fakeCommandBridge();
    window.__tovelIpc = fake.ipc;
    const progress: number[] = [];
    const downloads: unknown[] = [];
    const stopUpdates = await bridge.nativeUpdates.subscribe((value) => progress.push(value));
    const stopDownloads = await bridge.nativeDownloads.subscribe((event) => downloads.push(event));
    fake.emit("tovel-update-progress", { progress: 42 });
    fake.emit("tovel-download-progress", { profile: "guest", item: { id: "d1" } });
    await stopUpdates();
    await stopDownloads();
    fake.emit("tovel-update-progress", { progress: 43 });
    expect(progress).toEqual([42]);
    expect(downloads).toEqual([{ profile: "guest", item: { id: "d1" } }]);
    expect(fake.unlistened).toEqual(["tovel-update-progress", "tovel-download-progress"]);
  });
});

describe("no host", () => {
  it.each([
    ["nativeUpdates.info", (b: HostBridge) => b.nativeUpdates.info(), { version: "", platform: "linux", supported: false }],
    ["nativeUpdates.check", (b: HostBridge) => b.nativeUpdates.check(), null],
    ["nativeDownloads.list", (b: HostBridge) => b.nativeDownloads.list("guest"), []],
    ["nativeProfile.read", (b: HostBridge) => b.nativeProfile.read("guest"), null],
    ["nativeProfile.write", (b: HostBridge) => b.nativeProfile.write("guest", {}), undefined],
    ["nativePlayer.command without a sink", (b: HostBridge) => b.nativePlayer.command({ type: "play" }), undefined],
    ["sendPartyStatus", (b: HostBridge) => b.sendPartyStatus({ type: "partyStatus" }), false],
  ])("%s answers its fallback", async (_name, call, expected) => {
    await expect(call(bridge)).resolves.toEqual(expected);
  });

  it.each([
    ["nativePlayer.open", (b: HostBridge) => b.nativePlayer.open(options), "Für diesen Player bitte die Android- oder Desktop-App öffnen."],
    ["nativeUpdates.download", (b: HostBridge) => b.nativeUpdates.download(), "Updates werden auf dieser Plattform nicht unterstützt."],
    ["nativeUpdates.install", (b: HostBridge) => b.nativeUpdates.install(), "Updates werden auf dieser Plattform nicht unterstützt."],
    ["nativeDownloads.start", (b: HostBridge) => b.nativeDownloads.start({}), "Downloads sind in der installierten App verfügbar."],
    ["nativeDownloads.remove", (b: HostBridge) => b.nativeDownloads.remove("guest", "d"), "Downloads sind in der installierten App verfügbar."],
    ["nativeDownloads.open", (b: HostBridge) => b.nativeDownloads.open("guest", "d"), "Downloads sind in der installierten App verfügbar."],
    ["fetchSource", (b: HostBridge) => b.fetchSource("https://a.example/"), "Ohne Server funktioniert die Quellensuche in der installierten App."],
    ["fetchCover", (b: HostBridge) => b.fetchCover("https://c.example/"), "Native Cover-Verbindung nicht verfügbar."],
    ["nativeRequest", (b: HostBridge) => b.nativeRequest("updateInfo", {}), "Native Verbindung nicht verfügbar."],
  ])("%s fails with its own text", async (_name, call, text) => {
    const error = await rejection(call(bridge));
    expect(error).toBeInstanceOf(Error);
    expect(messageOf(error)).toBe(text);
  });

  it("reports no facade as available", () => {
    expect([bridge.nativePlayer.available, bridge.nativeDownloads.available, bridge.nativeProfile.available]).toEqual([
      false,
      false,
      false,
    ]);
  });

  it("hands player commands to the local sink while it is the current one", async () => {
    const first = vi.fn(() => "first");
    const second = vi.fn(() => "second");
    const removeFirst = bridge.setLocalPlayerSink(first);
    await expect(bridge.nativePlayer.command({ type: "play" })).resolves.toBe("first");
    const removeSecond = bridge.setLocalPlayerSink(second);
    removeFirst(); // no longer current: leaves the second in place
    await expect(bridge.nativePlayer.command({ type: "pause" })).resolves.toBe("second");
    removeSecond();
    await expect(bridge.nativePlayer.command({ type: "pause" })).resolves.toBeUndefined();
    expect(first).toHaveBeenCalledWith({ type: "play" });
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("takes events from the window's own events", async () => {
    const players: unknown[] = [];
    const progress: unknown[] = [];
    const downloads: unknown[] = [];
    const stopPlayer = bridge.nativePlayer.subscribe((event) => players.push(event));
    const stopUpdates = await bridge.nativeUpdates.subscribe((value) => progress.push(value));
    const stopDownloads = await bridge.nativeDownloads.subscribe((event) => downloads.push(event));
    window.dispatchEvent(new CustomEvent("tovel-player-event", { detail: { sessionId: "w", type: "ready" } }));
    window.dispatchEvent(new CustomEvent("tovel-update-progress", { detail: { progress: 7 } }));
    window.dispatchEvent(new CustomEvent("tovel-download-progress", { detail: { profile: "guest", item: 1 } }));
    stopPlayer();
    await stopUpdates();
    await stopDownloads();
    window.dispatchEvent(new CustomEvent("tovel-player-event", { detail: { sessionId: "w", type: "ended" } }));
    window.dispatchEvent(new CustomEvent("tovel-update-progress", { detail: { progress: 8 } }));
    expect(players).toEqual([{ sessionId: "w", type: "ready" }]);
    expect(progress).toEqual([7]);
    expect(downloads).toEqual([{ profile: "guest", item: 1 }]);
  });

  it("lets the page itself open an allowed AniList address", async () => {
    await bridge.openAniListPage("https://docs.anilist.co/guide/auth/");
    expect(navigate).toHaveBeenCalledWith("https://docs.anilist.co/guide/auth/");
  });
});

describe("AniList addresses", () => {
  it.each([
    ["a foreign host", "https://evil.example/settings/developer"],
    ["a fragment", "https://anilist.co/settings/developer#x"],
    ["a fifth parameter", `${AUTH_URL}&scope=all`],
  ])("refuses %s before any host is asked", async (_name, url) => {
    const fake = fakeCommandBridge();
    window.__tovelIpc = fake.ipc;
    expect(messageOf(await rejection(bridge.openAniListPage(url)))).toBe("AniList-Adresse nicht freigegeben.");
    clearHosts(window);
    expect(messageOf(await rejection(bridge.openAniListPage(url)))).toBe("AniList-Adresse nicht freigegeben.");
    expect(fake.ipc.invoke).not.toHaveBeenCalled();
    expect(navigate).not.toHaveBeenCalled();
  });
});

describe("in-page host", () => {
  it("opens, commands and fetches through the host object's methods", async () => {
    const inPage = fakeInPageHost();
    window.tovel = inPage.host;
    await expect(bridge.nativePlayer.open(options)).resolves.toBe("opened");
    await expect(bridge.nativePlayer.command({ type: "seek", position: 3 })).resolves.toBe("done");
    await expect(bridge.fetchSource("https://a.example/", true)).resolves.toBe("<html>");
    expect(inPage.host.openPlayer).toHaveBeenCalledWith(options);
    expect(inPage.host.playerCommand).toHaveBeenCalledWith({ type: "seek", position: 3 });
    expect(inPage.host.fetchSource).toHaveBeenCalledWith("https://a.example/", true);
    expect(bridge.activePlayerSession()).toBe("s1");
  });

  it("shadows a message host for the members it lacks", async () => {
    const message = fakeMessageHost(window);
    window.tovel = fakeInPageHost().host;
    window.TovelNative = message.host;
    await expect(bridge.nativeUpdates.info()).resolves.toEqual({ version: "", platform: "linux", supported: false });
    await expect(bridge.nativeDownloads.list("guest")).resolves.toEqual([]);
    expect(messageOf(await rejection(bridge.fetchCover("https://c.example/")))).toBe("Native Cover-Verbindung nicht verfügbar.");
    await bridge.nativePlayer.open(options);
    await expect(bridge.sendPartyStatus({ type: "partyStatus" })).resolves.toBe(false);
    expect(message.posted).toEqual([]);
    expect([bridge.nativePlayer.available, bridge.nativeDownloads.available, bridge.nativeProfile.available]).toEqual([
      true,
      false,
      false,
    ]);
  });

  it("shares one registration among subscribers and drops it with the last one", () => {
    const inPage = fakeInPageHost();
    window.tovel = inPage.host;
    const seen: string[] = [];
    const stopA = bridge.nativePlayer.subscribe((event) => seen.push(`a:${event.type}`));
    const stopB = bridge.nativePlayer.subscribe((event) => seen.push(`b:${event.type}`));
    inPage.emit({ sessionId: "s", type: "ready" });
    stopA();
    inPage.emit({ sessionId: "s", type: "progress" });
    stopB();
    inPage.emit({ sessionId: "s", type: "ended" });
    expect(seen).toEqual(["a:ready", "b:ready", "b:progress"]);
    expect(inPage.host.onPlayerEvent).toHaveBeenCalledTimes(1);
    expect(inPage.registrations()).toBe(0);
  });

  it("re-registers with a replaced host object", () => {
    const first = fakeInPageHost();
    const second = fakeInPageHost();
    window.tovel = first.host;
    const seen: string[] = [];
    bridge.nativePlayer.subscribe((event) => seen.push(`a:${event.type}`));
    window.tovel = second.host;
    bridge.nativePlayer.subscribe((event) => seen.push(`b:${event.type}`));
    first.emit({ sessionId: "s", type: "lost" });
    second.emit({ sessionId: "s", type: "ready" });
    expect(first.host.unregistered).toBe(1);
    expect(seen).toEqual(["a:ready", "b:ready"]);
  });

  it("runs every subscriber before throwing the first error again", () => {
    const inPage = fakeInPageHost();
    window.tovel = inPage.host;
    const last = vi.fn();
    bridge.nativePlayer.subscribe(() => {
      throw new Error("first");
    });
    bridge.nativePlayer.subscribe(() => {
      throw new Error("second");
    });
    bridge.nativePlayer.subscribe(last);
    expect(() => inPage.emit({ sessionId: "s", type: "ready" })).toThrow("first");
    expect(last).toHaveBeenCalledTimes(1);
  });
});

describe("message host", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  function install() {
    const message = fakeMessageHost(window);
    window.TovelNative = message.host;
    return message;
  }

  it.each([
    ["nativePlayer.open", (b: HostBridge) => b.nativePlayer.open(options), "openPlayer", options],
    ["nativePlayer.command", (b: HostBridge) => b.nativePlayer.command({ type: "play" }), "playerCommand", { type: "play" }],
    ["nativeUpdates.info", (b: HostBridge) => b.nativeUpdates.info(), "updateInfo", {}],
    ["nativeUpdates.check", (b: HostBridge) => b.nativeUpdates.check(), "checkUpdate", {}],
    ["nativeUpdates.download", (b: HostBridge) => b.nativeUpdates.download(), "downloadUpdate", {}],
    ["nativeUpdates.install", (b: HostBridge) => b.nativeUpdates.install(), "installUpdate", {}],
    ["nativeDownloads.list", (b: HostBridge) => b.nativeDownloads.list("guest"), "downloadList", { profile: "guest" }],
    ["nativeDownloads.start", (b: HostBridge) => b.nativeDownloads.start({ a: 1 }), "downloadStart", { a: 1 }],
    ["nativeDownloads.remove", (b: HostBridge) => b.nativeDownloads.remove("guest", "d"), "downloadRemove", { profile: "guest", id: "d" }],
    ["nativeDownloads.open", (b: HostBridge) => b.nativeDownloads.open("guest", "d"), "downloadOpen", { profile: "guest", id: "d" }],
    ["nativeProfile.read", (b: HostBridge) => b.nativeProfile.read("guest"), "profileRead", { profile: "guest" }],
    ["nativeProfile.write", (b: HostBridge) => b.nativeProfile.write("guest", [1]), "profileWrite", { profile: "guest", data: [1] }],
    ["fetchCover", (b: HostBridge) => b.fetchCover("https://c.example/"), "fetchCover", { url: "https://c.example/" }],
  ])("%s posts its request and settles with the answer", async (_name, call, type, payload) => {
    const message = install();
    const pending = call(bridge);
    await vi.advanceTimersByTimeAsync(0);
    const request = message.last();
    expect(request).toEqual({ id: expect.any(String), type, payload });
    message.answer("someone-else", "ignored");
    message.answer(request.id, { ok: type });
    await expect(pending).resolves.toEqual({ ok: type });
  });

  it("fails with the host's error text", async () => {
    const message = install();
    const pending = bridge.nativeProfile.read("guest");
    await vi.advanceTimersByTimeAsync(0);
    message.answer(message.last().id, null, "Profil defekt.");
    expect(await rejection(pending)).toBe("Profil defekt.");
  });

  it.each([
    ["a request", (b: HostBridge) => b.nativeUpdates.check(), 30_000],
    ["an update download", (b: HostBridge) => b.nativeUpdates.download(), 330_000],
  ])("gives up on %s after its time limit", async (_name, call, limit) => {
    const message = install();
    const pending = call(bridge);
    const settled = vi.fn();
    pending.then(settled, settled);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(messageOf(await rejection(pending))).toBe("Native Anfrage hat zu lange gedauert.");
    message.answer(message.last().id, "late"); // a late answer changes nothing
  });

  it("sends a source request with its own id and cancels it on abort", async () => {
    const message = install();
    const controller = new AbortController();
    const pending = bridge.fetchSource("https://a.example/", true, controller.signal);
    await vi.advanceTimersByTimeAsync(0);
    const request = message.last();
    expect(request.type).toBe("fetchSource");
    const { sourceId } = request.payload as { sourceId: string };
    expect(request.payload).toEqual({ url: "https://a.example/", resolve: true, sourceId: expect.any(String) });
    controller.abort();
    expect(messageOf(await rejection(pending))).toBe("Quellenanfrage abgebrochen.");
    expect(message.last()).toEqual({ id: expect.any(String), type: "cancelSource", payload: { sourceId } });
    expect(message.last().id).not.toBe(request.id);
  });

  it("fails with the posting error and keeps nothing pending", async () => {
    const message = install();
    message.host.postMessage.mockImplementationOnce(() => {
      throw new Error("bridge gone");
    });
    expect(messageOf(await rejection(bridge.nativeUpdates.check()))).toBe("bridge gone");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("asks for capabilities once, with a 5 s limit, before a party status", async () => {
    const message = install();
    const opening = bridge.nativePlayer.open(options);
    await vi.advanceTimersByTimeAsync(0);
    message.answer(message.last().id, null);
    await opening;
    const first = bridge.sendPartyStatus({ type: "partyStatus", visible: true });
    const settled = vi.fn();
    first.then(settled);
    await vi.advanceTimersByTimeAsync(0);
    expect(message.last()).toEqual({ id: expect.any(String), type: "nativeCapabilities", payload: {} });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(first).resolves.toBe(false);
    const second = bridge.sendPartyStatus({ type: "partyStatus", visible: true });
    await expect(second).resolves.toBe(false);
    expect(message.posted.filter((p) => p.type === "nativeCapabilities")).toHaveLength(1);
  });

  it("sends a party status as a player command when the host supports it", async () => {
    const message = install();
    const opening = bridge.nativePlayer.open(options);
    await vi.advanceTimersByTimeAsync(0);
    message.answer(message.last().id, null);
    await opening;
    const sending = bridge.sendPartyStatus({ type: "partyStatus", visible: true });
    await vi.advanceTimersByTimeAsync(0);
    message.answer(message.last().id, { partyStatus: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(message.last()).toEqual({ id: expect.any(String), type: "playerCommand", payload: { type: "partyStatus", visible: true } });
    message.answer(message.last().id, null);
    await expect(sending).resolves.toBe(true);
  });
});

describe("source fetch abort", () => {
  it("fails at once for an aborted signal and calls nothing", async () => {
    const fake = fakeCommandBridge();
    window.__tovelIpc = fake.ipc;
    const controller = new AbortController();
    controller.abort();
    expect(messageOf(await rejection(bridge.fetchSource("https://a.example/", false, controller.signal)))).toBe(
      "Quellenanfrage abgebrochen.",
    );
    window.TovelNative = fakeMessageHost(window).host;
    delete window.__tovelIpc;
    expect(messageOf(await rejection(bridge.fetchSource("https://a.example/", false, controller.signal)))).toBe(
      "Quellenanfrage abgebrochen.",
    );
    expect(fake.ipc.invoke).not.toHaveBeenCalled();
    expect(window.TovelNative.postMessage).not.toHaveBeenCalled();
  });

  it("fails at once on abort while the command runs and drops its answer", async () => {
    const answer = deferred<unknown>();
    const fake = fakeCommandBridge({ fetch_source: () => answer.promise });
    window.__tovelIpc = fake.ipc;
    const controller = new AbortController();
    const remove = vi.spyOn(controller.signal, "removeEventListener");
    const pending = bridge.fetchSource("https://a.example/", false, controller.signal);
    controller.abort();
    expect(messageOf(await rejection(pending))).toBe("Quellenanfrage abgebrochen.");
    answer.resolve("<html>");
    await flush();
    expect(remove).toHaveBeenCalledWith("abort", expect.any(Function));
  });
});

describe("active player session", () => {
  function withCommandBridge(bootstrap?: () => unknown) {
    const fake = fakeCommandBridge({
      bootstrap: bootstrap ?? (() => ({ serverUrl: "", token: "", capabilities: { partyStatus: true } })),
    });
    window.__tovelIpc = fake.ipc;
    return fake;
  }

  it("announces none and then the id when the same session opens twice", async () => {
    withCommandBridge();
    const seen: (string | null)[] = [];
    bridge.onActivePlayerSession((id) => seen.push(id));
    expect(seen).toEqual([]); // not called with the current value
    await bridge.nativePlayer.open(options);
    const before = bridge.activeSessionGeneration();
    await bridge.nativePlayer.open(options);
    expect(seen).toEqual(["s1", null, "s1"]);
    expect(bridge.activeSessionGeneration() - before).toBe(2);
  });

  it("follows the player's events and ignores a closed event of another session", async () => {
    const fake = withCommandBridge();
    await bridge.nativePlayer.open(options);
    await flush();
    expect(fake.ipc.listen).toHaveBeenCalledTimes(1);
    fake.emit("tovel-player-event", { sessionId: "other", type: "closed" });
    expect(bridge.activePlayerSession()).toBe("s1");
    fake.emit("tovel-player-event", { sessionId: "s1", type: "closed" });
    expect(bridge.activePlayerSession()).toBeNull();
    fake.emit("tovel-player-event", { sessionId: "other", type: "progress" });
    expect(bridge.activePlayerSession()).toBeNull();
    fake.emit("tovel-player-event", { sessionId: "s1", type: "progress" });
    expect(bridge.activePlayerSession()).toBe("s1");
    await bridge.nativePlayer.open({ ...options, sessionId: "s2" });
    expect(fake.ipc.listen).toHaveBeenCalledTimes(1); // one subscription for the page's life
  });

  it("still calls a listener removed during the same announcement", async () => {
    withCommandBridge();
    const seen: string[] = [];
    let removeSecond = () => {};
    bridge.onActivePlayerSession(() => {
      seen.push("first");
      removeSecond();
    });
    removeSecond = bridge.onActivePlayerSession(() => seen.push("second"));
    await bridge.nativePlayer.open(options);
    await bridge.nativePlayer.open({ ...options, sessionId: "s2" });
    expect(seen).toEqual(["first", "second", "first"]);
  });

  it("does not count a failed open", async () => {
    withCommandBridge();
    window.__tovelIpc!.invoke = async () => {
      throw "Ungültige Playeradresse.";
    };
    await rejection(bridge.nativePlayer.open(options));
    expect(bridge.activePlayerSession()).toBeNull();
  });
});

describe("party status", () => {
  it("answers false without calling anything when no session is active", async () => {
    const fake = fakeCommandBridge();
    window.__tovelIpc = fake.ipc;
    await expect(bridge.sendPartyStatus({ type: "partyStatus" })).resolves.toBe(false);
    expect(fake.ipc.invoke).not.toHaveBeenCalled();
  });

  it("sends the command to the active player once the probe allows it", async () => {
    const fake = fakeCommandBridge({ bootstrap: () => ({ serverUrl: "", token: "", capabilities: { partyStatus: true } }) });
    window.__tovelIpc = fake.ipc;
    await bridge.nativePlayer.open(options);
    await expect(bridge.sendPartyStatus({ type: "partyStatus", visible: false })).resolves.toBe(true);
    await expect(bridge.sendPartyStatus({ type: "partyStatus", visible: true })).resolves.toBe(true);
    expect(fake.ipc.invoke.mock.calls.map(([name]) => name)).toEqual([
      "open_player",
      "bootstrap",
      "player_command",
      "player_command",
    ]);
    expect(fake.ipc.invoke).toHaveBeenLastCalledWith("player_command", { command: { type: "partyStatus", visible: true } });
  });

  it("answers false when the session changes while the probe is pending", async () => {
    const probe = deferred<unknown>();
    const fake = fakeCommandBridge({ bootstrap: () => probe.promise });
    window.__tovelIpc = fake.ipc;
    await bridge.nativePlayer.open(options);
    const sending = bridge.sendPartyStatus({ type: "partyStatus" });
    await bridge.nativePlayer.open({ ...options, sessionId: "s2" });
    probe.resolve({ capabilities: { partyStatus: true } });
    await expect(sending).resolves.toBe(false);
    expect(fake.ipc.invoke).not.toHaveBeenCalledWith("player_command", expect.anything());
  });

  it.each([
    ["a failed bootstrap", () => Promise.reject("Nicht freigegeben.")],
    ["a capability that is not exactly true", () => ({ capabilities: { partyStatus: "true" } })],
  ])("stays unsupported for the page's life after %s", async (_name, bootstrap) => {
    const fake = fakeCommandBridge({ bootstrap });
    window.__tovelIpc = fake.ipc;
    await bridge.nativePlayer.open(options);
    await expect(bridge.sendPartyStatus({ type: "partyStatus" })).resolves.toBe(false);
    await expect(bridge.sendPartyStatus({ type: "partyStatus" })).resolves.toBe(false);
    expect(fake.ipc.invoke.mock.calls.filter(([name]) => name === "bootstrap")).toHaveLength(1);
    expect(fake.ipc.invoke).not.toHaveBeenCalledWith("player_command", expect.anything());
  });

  it("rejects when the player command fails", async () => {
    const fake = fakeCommandBridge({
      bootstrap: () => ({ capabilities: { partyStatus: true } }),
      player_command: () => {
        throw "Kein Player geöffnet.";
      },
    });
    window.__tovelIpc = fake.ipc;
    await bridge.nativePlayer.open(options);
    expect(await rejection(bridge.sendPartyStatus({ type: "partyStatus" }))).toBe("Kein Player geöffnet.");
  });
});

describe("token facade", () => {
  it("calls the three keyring commands with the server and user as given", async () => {
    const fake = fakeCommandBridge({ token_read: () => "t".repeat(40) });
    window.__tovelIpc = fake.ipc;
    expect(bridge.nativeTokens.available).toBe(true);
    await expect(bridge.nativeTokens.store("http://127.0.0.1:5000", "u-7", "secret")).resolves.toBeUndefined();
    await expect(bridge.nativeTokens.read("http://127.0.0.1:5000", "u-7")).resolves.toBe("t".repeat(40));
    await expect(bridge.nativeTokens.remove("http://127.0.0.1:5000", "u-7")).resolves.toBeUndefined();
    expect(fake.ipc.invoke.mock.calls).toEqual([
      ["token_store", { server: "http://127.0.0.1:5000", user: "u-7", token: "secret" }],
      ["token_read", { server: "http://127.0.0.1:5000", user: "u-7" }],
      ["token_delete", { server: "http://127.0.0.1:5000", user: "u-7" }],
    ]);
  });

  it("answers no token for a null or non-text answer and passes failures on", async () => {
    const fake = fakeCommandBridge({
      token_read: () => null,
      token_store: () => {
        throw "Die Anmeldung konnte nicht im Schlüsselbund des Systems gespeichert werden.";
      },
    });
    window.__tovelIpc = fake.ipc;
    await expect(bridge.nativeTokens.read("https://a.example", "u-1")).resolves.toBeNull();
    expect(await rejection(bridge.nativeTokens.store("https://a.example", "u-1", "x"))).toBe(
      "Die Anmeldung konnte nicht im Schlüsselbund des Systems gespeichert werden.",
    );
  });

  it.each([
    ["server", () => bridge.nativeTokens.read("", "u-1")],
    ["user", () => bridge.nativeTokens.remove("https://a.example", "")],
    ["token", () => bridge.nativeTokens.store("https://a.example", "u-1", "")],
  ])("never sends an empty %s", async (_name, call) => {
    const fake = fakeCommandBridge();
    window.__tovelIpc = fake.ipc;
    expect(messageOf(await rejection(call()))).toBe("Anmeldedaten ungültig.");
    expect(fake.ipc.invoke).not.toHaveBeenCalled();
  });

  it("keeps the token for the page's life on other hosts", async () => {
    window.TovelNative = fakeMessageHost(window).host;
    expect(bridge.nativeTokens.available).toBe(false);
    await expect(bridge.nativeTokens.store("https://a.example", "u-1", "x")).resolves.toBeUndefined();
    await expect(bridge.nativeTokens.read("https://a.example", "u-1")).resolves.toBeNull();
    await expect(bridge.nativeTokens.remove("https://a.example", "u-1")).resolves.toBeUndefined();
  });
});
