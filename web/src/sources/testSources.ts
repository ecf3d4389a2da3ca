// Test support for the source modules: the real host bridge over a fake
// command bridge that answers `fetch_source` from a table of invented pages,
// a fresh key-value cache per test, and a loopback stand-in for the metadata
// services. Fixture titles are made up.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { startAccountServer, type FixtureReply } from "../../../e2e/support/account-server.mjs";
import { vi } from "vitest";
import { deferred, fakeCommandBridge, type Deferred } from "../host/testHosts";
import { ANILIST_ENDPOINT, JIKAN_ANIME_URL } from "./sites";

/** A page answer: the page text, a rejection text (as the command bridge rejects), or a held answer. */
export type PageAnswer = string | { reject: string } | Deferred<string>;

export interface FakeSites {
  pages: Map<string, PageAnswer>;
  calls: string[];
  count(address: string): number;
  /** How many `fetch_source` calls run at most at the same time. */
  maxRunning(): number;
}

/** A fresh cache and a command bridge whose `fetch_source` answers from `pages`; modules load afresh. */
export function installSites(pages: Record<string, PageAnswer> = {}): FakeSites {
  globalThis.indexedDB = new IDBFactory();
  vi.resetModules();
  const table = new Map(Object.entries(pages));
  const calls: string[] = [];
  let running = 0;
  let most = 0;
  const fake = fakeCommandBridge({
    fetch_source: async (args) => {
      const { url } = args as { url: string };
      calls.push(url);
      running += 1;
      most = Math.max(most, running);
      try {
        const answer = table.get(url);
        if (answer === undefined) throw "Quelle meldet HTTP 404 Not Found.";
        if (typeof answer === "string") return { html: answer };
        if ("promise" in answer) return { html: await answer.promise };
        throw answer.reject;
      } finally {
        running -= 1;
      }
    },
  });
  window.__tovelIpc = fake.ipc;
  return {
    pages: table,
    calls,
    count: (address) => calls.filter((c) => c === address).length,
    maxRunning: () => most,
  };
}

export { deferred };

/** A small HTML page around a body. */
export function page(body: string, head = ""): string {
  return `<!doctype html><html><head>${head}</head><body>${body}</body></html>`;
}

export const MINUTE = 60_000;
export const DAY = 86_400_000;

/** Moves the clock (only Date; the cache's own timers keep running). */
export function useClock(start = Date.UTC(2026, 0, 10, 12)) {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(start);
  return { advance: (ms: number) => vi.setSystemTime(Date.now() + ms) };
}

export interface ServiceCall {
  /** The service address the code asked for. */
  url: string;
  body: unknown;
}

/** The fixture's reply form, or nothing when the handler wrote the answer itself. */
type ServiceHandler = (call: ServiceCall, res: ServiceResponse) => FixtureReply | void;

/** The part of Node's response the handlers use. */
export interface ServiceResponse {
  destroy(): void;
}

const OUTSIDE = [
  [ANILIST_ENDPOINT, "/outside/anilist"],
  [JIKAN_ANIME_URL, "/outside/jikan/v4/anime/"],
] as const;

/**
 * AniList and Jikan answered by the fixture account server's stand-in route:
 * `fetch` keeps their real addresses and is routed to loopback; any other
 * address fails the test's request.
 */
export async function serveMetadata(handler: ServiceHandler) {
  const server = await startAccountServer();
  const calls: ServiceCall[] = [];
  server.seed("outside", ({ path, body, res }: { path: string; body: unknown; res: ServiceResponse }) => {
    const [service, local] = OUTSIDE.find(([, prefix]) => path.startsWith(prefix))!;
    const call = { url: service + path.slice(local.length), body };
    calls.push(call);
    return handler(call, res);
  });
  const realFetch = globalThis.fetch;
  vi.stubGlobal("fetch", (input: string, init: RequestInit = {}) => {
    const url = String(input);
    const route = OUTSIDE.find(([service]) => url.startsWith(service));
    if (!route) return Promise.reject(new TypeError(`unexpected request to ${url}`));
    return realFetch(server.url + route[1] + url.slice(route[0].length), init);
  });
  return { calls, close: () => server.close() };
}

/** A JSON reply (a text body is sent as it stands). */
export function json(status: number, body: unknown): FixtureReply {
  return typeof body === "string" ? { status, body, type: "application/json" } : { status, json: body };
}

/** Standard Base64 of a text's UTF-8 bytes. */
export function b64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}
