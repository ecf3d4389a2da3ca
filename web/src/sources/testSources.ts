// Test support for the source modules: the real host bridge over a fake
// command bridge that answers `fetch_source` from a table of invented pages,
// a fresh key-value cache per test, and a loopback stand-in for the metadata
// services. Fixture titles are made up.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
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
  url: string;
  method: string;
  body: unknown;
}

type ServiceHandler = (call: ServiceCall, res: ServerResponse) => void;

/**
 * Loopback stand-ins for AniList and Jikan: `fetch` keeps their real
 * addresses and is routed to a Node server; anything else fails the test.
 */
export async function serveMetadata(handler: ServiceHandler) {
  const calls: ServiceCall[] = [];
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => {
      const call = { url: req.headers["x-original-url"] as string, method: req.method ?? "", body: body ? JSON.parse(body) : null };
      calls.push(call);
      handler(call, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  const realFetch = globalThis.fetch;
  vi.stubGlobal("fetch", (input: string, init: RequestInit = {}) => {
    const url = String(input);
    if (!url.startsWith(ANILIST_ENDPOINT) && !url.startsWith(JIKAN_ANIME_URL)) {
      return Promise.reject(new TypeError(`unexpected request to ${url}`));
    }
    const headers = new Headers(init.headers);
    headers.set("x-original-url", url);
    return realFetch(`http://127.0.0.1:${port}/`, { ...init, headers });
  });
  return {
    calls,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

export function sendJson(res: ServerResponse, status: number, body: unknown) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(text);
}
