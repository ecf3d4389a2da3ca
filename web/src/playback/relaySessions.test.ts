import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  relayPlayerSessionId,
  relayRegistryWith,
  relaySessionWith,
  relayTexts,
  type RelayAccount,
  type RelayCredentials,
} from "./relaySessions";

const SERVER = "http://127.0.0.1:5000";
const ID = "0123456789abcdef0123456789abcdef";
const PART = "abcdefabcdefabcdefabcdef";
const TICKET = "A".repeat(40) + "_-9";
const SOURCE = "f".repeat(64);
const player = (over = {}) => {
  const p = { origin: SERVER, id: ID, part: PART, ticket: TICKET, ...over };
  return `${p.origin}/api/web-player/${p.id}/${p.part}?ticket=${p.ticket}`;
};

function fakeAccount(initial: RelayCredentials | null = { serverUrl: SERVER, token: "tok-1" }) {
  let credentials = initial;
  let profile = "account:a";
  const listeners = new Set<() => void>();
  const account: RelayAccount & { expired: RelayCredentials[] } = {
    expired: [],
    getCredentials: () => credentials,
    getProfileKey: () => profile,
    subscribeAccount: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    expireSession: (c) => account.expired.push(c),
  };
  return {
    account,
    listeners,
    signOut() {
      credentials = null;
      profile = "guest";
      for (const l of [...listeners]) l();
    },
  };
}

interface Call {
  url: string;
  method: string;
  auth: string | undefined;
  body?: unknown;
}

/** A fetch that answers POSTs from a script and records every request. */
function fakeServer(answer: (body: Record<string, unknown>) => Response | Promise<Response>) {
  const calls: Call[] = [];
  const fetchFn = vi.fn(async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    const body = init.body ? JSON.parse(init.body as string) : undefined;
    calls.push({ url, method: init.method ?? "GET", auth: headers?.Authorization, body });
    if (init.method === "DELETE") return new Response(null, { status: 204 });
    if (init.signal?.aborted) throw new DOMException("aborted", "AbortError");
    return answer(body);
  }) as unknown as typeof fetch;
  return { calls, fetchFn, deletes: () => calls.filter((c) => c.method === "DELETE") };
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

const available = (over: Record<string, unknown> = {}, session: Record<string, unknown> = {}) => ({
  status: "available",
  season: 1,
  episode: 2,
  audio: "de",
  source_id: SOURCE,
  session: {
    id: ID,
    media_url: `/api/web-media/${ID}/${PART}?ticket=${TICKET}`,
    kind: "hls",
    expires_at: Date.now() + 3_600_000,
    ...session,
  },
  ...over,
});

const request = (audio: "de" | "en" | "auto" = "de") => ({
  anime: { id: "aniworld:glockenwald", title: "Glockenwald", seasons: [{ number: 1, episodes: [] }], refs: {} },
  season: 1,
  episode: 2,
  audio,
});

const settle = async () => {
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(1);
  else await new Promise((resolve) => setTimeout(resolve, 0));
};

describe("relay player address", () => {
  it.each([
    ["the relay page of this server", player(), ID],
    ["another origin", player({ origin: "http://127.0.0.1:5001" }), null],
    ["user information", player({ origin: "http://user:pw@127.0.0.1:5000" }), null],
    ["a 42-character ticket", player({ ticket: TICKET.slice(1) }), null],
    ["upper-case hexadecimal in the path", player({ id: ID.toUpperCase() }), null],
    ["a second path segment", `${player().split("?")[0]}/x?ticket=${TICKET}`, null],
    ["no ticket", player().split("?")[0], null],
    ["not an address", "tovel-offline:abc", null],
  ])("%s", (_name, address, expected) => {
    expect(relayPlayerSessionId(address, SERVER)).toBe(expected);
  });
});

describe("relay registry", () => {
  it("records nothing for refused addresses and sends one DELETE per key however often it is closed", async () => {
    const { account } = fakeAccount();
    const server = fakeServer(() => json({}));
    const registry = relayRegistryWith({ account, fetch: server.fetchFn });
    registry.register("bad-origin", player({ origin: "http://127.0.0.1:9" }));
    registry.register("bad-ticket", player({ ticket: "x" }));
    await registry.close("bad-origin");
    await registry.close("bad-ticket");
    expect(server.calls).toHaveLength(0);
    registry.register("player-1", player());
    await Promise.all([registry.close("player-1"), registry.close("player-1")]);
    expect(server.deletes()).toEqual([
      { url: `${SERVER}/api/web-playback/${ID}`, method: "DELETE", auth: "Bearer tok-1", body: undefined },
    ]);
  });

  it("uses the token captured at registration and registers nothing without credentials", async () => {
    const state = fakeAccount();
    const server = fakeServer(() => json({}));
    const registry = relayRegistryWith({ account: state.account, fetch: server.fetchFn });
    registry.register("k", player());
    state.signOut();
    registry.register("later", player());
    await registry.clear();
    expect(server.deletes().map((c) => c.auth)).toEqual(["Bearer tok-1"]);
  });
});

describe("relay session request", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] }));
  afterEach(() => vi.useRealTimers());

  it("sends the reduced title and answers the frozen session, whose close deletes once", async () => {
    const { account } = fakeAccount();
    const server = fakeServer(() => json(available()));
    const create = relaySessionWith({ account, fetch: server.fetchFn });
    const result = await create({ ...request(), excluded: ["x"] });
    expect(server.calls[0].body).toEqual({
      anime: { id: "aniworld:glockenwald", title: "Glockenwald", refs: {} },
      season: 1,
      episode: 2,
      audio: "de",
      excluded: ["x"],
    });
    expect(result).toMatchObject({ status: "available", audio: "de", source_id: SOURCE, message: "Deutsche Synchronisation" });
    expect(result.session?.media_url).toBe(`${SERVER}/api/web-media/${ID}/${PART}?ticket=${TICKET}`);
    expect(Object.isFrozen(result.session)).toBe(true);
    await settle();
    expect(server.deletes()).toHaveLength(0);
    await Promise.all([result.session!.close(), result.session!.close()]);
    expect(server.deletes()).toHaveLength(1);
  });

  it.each([
    ["expires 25 h ahead", () => available({}, { expires_at: Date.now() + 25 * 3_600_000 }), relayTexts.invalidSession],
    ["expired", () => available({}, { expires_at: Date.now() - 1 }), relayTexts.invalidSession],
    ["answered in en for de", () => available({ audio: "en" }), relayTexts.invalidSession],
    ["a short source id", () => available({ source_id: "abc" }), relayTexts.invalidSession],
    ["kind webm", () => available({}, { kind: "webm" }), relayTexts.invalidSession],
    ["a foreign media path", () => available({}, { media_url: "https://elsewhere.test/x" }), relayTexts.mediaRefused],
    ["a media path of another session", () => available({}, { media_url: `/api/web-media/${"1".repeat(32)}/${PART}?ticket=${TICKET}` }), relayTexts.mediaRefused],
    ["another episode", () => available({ episode: 3 }), relayTexts.invalidAnswer],
    ["an unknown status", () => available({ status: "ready" }), relayTexts.invalidAnswer],
    ["not an object", () => [1, 2], relayTexts.invalidAnswer],
  ])("an answer with %s fails and deletes the created session", async (_name, answer, text) => {
    const { account } = fakeAccount();
    const server = fakeServer(() => json(answer()));
    const create = relaySessionWith({ account, fetch: server.fetchFn });
    await expect(create(request())).rejects.toThrow(text);
    await settle();
    const sessionId = (answer() as { session?: { id?: string } }).session?.id;
    expect(server.deletes()).toHaveLength(sessionId ? 1 : 0);
  });

  it("auto answered in en succeeds with the English label", async () => {
    const { account } = fakeAccount();
    const server = fakeServer(() => json(available({ audio: "en" })));
    const result = await relaySessionWith({ account, fetch: server.fetchFn })(request("auto"));
    expect(result).toMatchObject({ audio: "en", message: "Englische Synchronisation" });
  });

  it.each([
    ["unavailable", relayTexts.unavailable],
    ["unknown", relayTexts.unconfirmed],
  ])("%s with a session answers without one and deletes it", async (status, message) => {
    const { account } = fakeAccount();
    const server = fakeServer(() => json(available({ status, audio: "xx" })));
    const result = await relaySessionWith({ account, fetch: server.fetchFn })(request());
    expect(result).toEqual({ status, audio: null, season: 1, episode: 2, session: null, message });
    await settle();
    expect(server.deletes()).toHaveLength(1);
  });

  it.each([
    [401, relayTexts.signInAgain, 1],
    [429, relayTexts.busy, 0],
    [500, relayTexts.failed, 0],
  ])("status %i fails with its text", async (status, text, expired) => {
    const { account } = fakeAccount();
    const server = fakeServer(() => json({}, status));
    await expect(relaySessionWith({ account, fetch: server.fetchFn })(request())).rejects.toThrow(text);
    expect(account.expired).toHaveLength(expired);
  });

  it("fails at once without credentials", async () => {
    const { account } = fakeAccount(null);
    const server = fakeServer(() => json(available()));
    await expect(relaySessionWith({ account, fetch: server.fetchFn })(request())).rejects.toThrow(relayTexts.signInRequired);
    expect(server.calls).toHaveLength(0);
  });

  it("signing out while the answer is read aborts and deletes the created session", async () => {
    const state = fakeAccount();
    let release!: () => void;
    const server = fakeServer(
      () =>
        new Promise<Response>((resolve) => {
          release = () => resolve(json(available()));
        }),
    );
    const call = relaySessionWith({ account: state.account, fetch: server.fetchFn })(request());
    await settle();
    state.signOut();
    release();
    const error = await call.catch((e: Error) => e);
    expect(error).toMatchObject({ name: "AbortError", message: relayTexts.aborted });
    await settle();
    expect(server.deletes()).toEqual([expect.objectContaining({ auth: "Bearer tok-1" })]);
    expect(state.listeners.size).toBe(0);
  });

  it("an abort in flight fails with the German abort text; 60 s end the request", async () => {
    const { account } = fakeAccount();
    const fetchFn = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          init.signal!.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
        }),
    ) as unknown as typeof fetch;
    const create = relaySessionWith({ account, fetch: fetchFn });
    const controller = new AbortController();
    const first = create(request(), controller.signal).catch((e: Error) => e);
    controller.abort();
    expect(await first).toMatchObject({ name: "AbortError", message: relayTexts.aborted });
    const second = create(request()).catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await second).toMatchObject({ name: "AbortError", message: relayTexts.aborted });
  });
});
