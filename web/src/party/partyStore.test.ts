// The party store against the fixture relay over loopback, and with a scripted
// socket where time matters.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import { signedInAccount } from "../testing/signedInAccount";

let server: AccountServer;
beforeAll(async () => {
  server = await startAccountServer({ setupCode: "code-7" });
});
afterAll(() => server.close());
beforeEach(() => server.reset());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/**
 * jsdom queues sends for a later tick but closes at once, dropping what was
 * queued; browsers send the queued frames before the close. This restores the
 * browsers' order for the tests that watch the last frame.
 */
function flushBeforeClose() {
  const Base = globalThis.WebSocket;
  vi.stubGlobal(
    "WebSocket",
    class extends Base {
      close(code?: number, reason?: string) {
        setTimeout(() => super.close(code, reason), 0);
      }
    },
  );
}

async function signedIn() {
  const account = await signedInAccount(server.url, "code-7");
  const store = await import("./partyStore");
  const status = await import("./partyStatus");
  return { account, store, status, user: account.getAccountSnapshot().user!.id };
}

const party = () => server.state.party as { rooms: Map<string, Record<string, unknown>>; messages: { device: string; message: Record<string, unknown> }[] };

function seedRoom(code: string, host = "u-other") {
  party().rooms.set(code, {
    code,
    host,
    expiresAt: Date.now() + 3_600_000,
    mediaRevision: 0,
    media: null,
    playback: { position: 0, duration: 0, serverTime: Date.now(), revision: 0, seq: 0, actor: "", device: "", playing: false },
    participants: [],
  });
}

async function hook(path: string, body: unknown) {
  await fetch(`${server.url}/api/parties/${path}`, { method: "POST", body: JSON.stringify(body) });
}

describe("against the relay", () => {
  it("authenticates first, then joins the trimmed upper-case code", async () => {
    flushBeforeClose();
    const { store, user } = await signedIn();
    seedRoom("AB2C");
    const room = await store.joinParty(" ab2c ");
    expect(room.code).toBe("AB2C");
    expect(store.getParty()).toMatchObject({ status: "connected", isHost: false, error: "" });
    const mine = party().messages.filter((m) => m.device === store.partyDeviceId);
    expect(mine[0].message).toMatchObject({ type: "auth", device: store.partyDeviceId });
    expect(mine[0].message.token).toMatch(/^[0-9a-f]{48}$/);
    expect(store.partyDeviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect(mine[1].message).toEqual({ type: "join", code: "AB2C" });
    expect(room.participants).toEqual([expect.objectContaining({ actor: user, device: store.partyDeviceId, connected: true })]);
    await store.leaveParty();
    await vi.waitFor(() => expect(party().messages.at(-1)?.message).toEqual({ type: "leave" }));
    expect(store.getParty()).toEqual({ status: "idle", room: null, error: "", isHost: false });
  });

  it.each(["I0AB", "ABC", "ABCDE", "AB1C"])("refuses the invite code %s at once", async (code) => {
    const { store } = await signedIn();
    await expect(store.joinParty(code)).rejects.toThrow("Invalid invite code");
    expect(store.getParty().status).toBe("idle");
  });

  it("creates a room as host and answers a room error code", async () => {
    const { store } = await signedIn();
    const room = await store.createParty();
    expect(room.code).toMatch(/^[A-HJ-NP-Z2-9]{4}$/);
    expect(store.getParty().isHost).toBe(true);
    await expect(store.joinParty("ZZZZ")).rejects.toThrow("room_unavailable");
    expect(store.getParty()).toMatchObject({ status: "error", error: "room_unavailable", room: null });
  });

  it.each(["oversized", "binary", "notjson", "foreign", "wrongauth", "unknown"])("a hostile frame (%s) ends the connection", async (kind) => {
    const { store, status } = await signedIn();
    await store.createParty();
    await hook("__raw", { device: store.partyDeviceId, kind });
    await vi.waitFor(() => expect(store.getParty()).toMatchObject({ status: "error", error: "Invalid party response", room: null }));
    expect(status.partyErrorText(store.getParty().error)).toBe("Der Party-Server hat unerwartet geantwortet.");
  });

  it("rejoins its room after the relay drops the socket", async () => {
    const { store } = await signedIn();
    const room = await store.createParty();
    await hook("__drop", { device: store.partyDeviceId });
    await vi.waitFor(() => expect(store.getParty().error).toBe("Reconnecting"));
    expect(store.getParty().room?.code).toBe(room.code);
    await vi.waitFor(() => expect(store.getParty()).toMatchObject({ status: "connected", error: "" }), { timeout: 3000 });
    const joins = party().messages.filter((m) => m.device === store.partyDeviceId && m.message.type === "join");
    expect(joins.map((m) => m.message.code)).toEqual([room.code]);
  });

  it("leaves the party when the account signs out", async () => {
    flushBeforeClose();
    const { store, account } = await signedIn();
    await store.createParty();
    await account.signOut();
    await vi.waitFor(() => expect(party().messages.map((m) => m.message.type)).toContain("leave"));
    expect(store.getParty().status).toBe("idle");
  });
});

/** A socket the test drives by hand. */
class ScriptedSocket {
  static all: ScriptedSocket[] = [];
  readyState = 0;
  binaryType = "blob";
  sent: Record<string, unknown>[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    ScriptedSocket.all.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  receive(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.();
  }
}

function roomOf(code: string, host: string, device: string, revision = 0) {
  return {
    code,
    host,
    expiresAt: 1,
    media: null,
    playback: { position: 0, duration: 0, serverTime: 0, revision, seq: 0, actor: "", device: "", playing: false },
    participants: [{ actor: host, device, ready: false, connected: true, reason: "preparing" }],
  };
}

describe("with a scripted socket and fake timers", () => {
  async function scripted() {
    const setup = await signedIn();
    ScriptedSocket.all = [];
    vi.stubGlobal("WebSocket", ScriptedSocket);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const join = (socket: ScriptedSocket, revision = 0) => {
      socket.open();
      socket.receive({ type: "authenticated", actor: setup.user, device: setup.store.partyDeviceId });
      socket.receive({ type: "room", room: roomOf("K7M4", setup.user, setup.store.partyDeviceId, revision) });
    };
    return { ...setup, join };
  }

  it("reconnects after 500, 1,500 and 4,000 ms per start, and the fourth close is final", async () => {
    const { store, join } = await scripted();
    const started = store.joinParty("K7M4");
    join(ScriptedSocket.all[0]);
    await started;
    for (const [index, delay] of [500, 1_500, 4_000].entries()) {
      ScriptedSocket.all[index].drop();
      expect(store.getParty()).toMatchObject({ status: "connecting", error: "Reconnecting" });
      expect(store.getParty().room?.code).toBe("K7M4");
      vi.advanceTimersByTime(delay - 1);
      expect(ScriptedSocket.all).toHaveLength(index + 1);
      vi.advanceTimersByTime(1);
      expect(ScriptedSocket.all).toHaveLength(index + 2);
      join(ScriptedSocket.all[index + 1], index + 1);
      expect(store.getParty().status).toBe("connected");
    }
    ScriptedSocket.all[3].drop();
    expect(store.getParty()).toMatchObject({ status: "error", error: "Party disconnected", room: null });
  });

  it("sends no join before a valid authenticated, pings every 5 s and closes after 25 s without pong", async () => {
    const { store, user } = await scripted();
    const started = store.joinParty("K7M4");
    const socket = ScriptedSocket.all[0];
    expect(socket.binaryType).toBe("arraybuffer");
    socket.open();
    expect(socket.sent.map((m) => m.type)).toEqual(["auth"]);
    socket.receive({ type: "authenticated", actor: user, device: store.partyDeviceId });
    expect(socket.sent.at(-1)).toEqual({ type: "join", code: "K7M4" });
    socket.receive({ type: "room", room: roomOf("K7M4", user, store.partyDeviceId, 3) });
    await started;
    socket.receive({ type: "room", room: { ...roomOf("K7M4", user, store.partyDeviceId, 2), host: "someone" } });
    expect(store.getParty().isHost).toBe(true);
    socket.receive({ type: "error", error: "not_ready" });
    expect(store.getParty()).toMatchObject({ status: "connected", error: "not_ready" });
    vi.advanceTimersByTime(5_000);
    expect(socket.sent.at(-1)).toEqual({ type: "ping" });
    vi.advanceTimersByTime(20_000);
    expect(ScriptedSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(5_000);
    expect(store.getParty().error).toBe("Reconnecting");
    vi.advanceTimersByTime(500);
    expect(ScriptedSocket.all).toHaveLength(2);
  });

  it("times the start out after 10 s and ignores a replaced socket", async () => {
    const { store } = await scripted();
    const first = store.createParty();
    const old = ScriptedSocket.all[0];
    const second = store.createParty();
    await expect(first).rejects.toThrow("Party replaced");
    old.open();
    expect(old.sent).toEqual([]);
    vi.advanceTimersByTime(10_000);
    await expect(second).rejects.toThrow("Party connection timed out");
    expect(store.getParty()).toMatchObject({ status: "error", error: "Party connection timed out" });
  });

  it("refuses a Blob frame", async () => {
    const { store, join } = await scripted();
    const started = store.joinParty("K7M4");
    join(ScriptedSocket.all[0]);
    await started;
    ScriptedSocket.all[0].onmessage?.({ data: new Blob(["{}"]) });
    expect(store.getParty().error).toBe("Invalid party response");
  });
});
