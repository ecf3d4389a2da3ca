// Fake hosts for the bridge's tests.
import { vi } from "vitest";
import type { CommandBridge, InPageHost, MessageHost } from "./hostKinds";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Command bridge whose commands answer from a table and whose events the test emits. */
export function fakeCommandBridge(answers: Record<string, (args: unknown) => unknown> = {}) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let registrationGate: Promise<void> | null = null;
  const unlistened: string[] = [];
  const ipc = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      const answer = answers[command];
      return answer ? answer(args) : null;
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      if (registrationGate) await registrationGate;
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return async () => {
        set.delete(handler);
        unlistened.push(event);
      };
    }),
  };
  return {
    ipc: ipc as CommandBridge & typeof ipc,
    emit(event: string, payload: unknown) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    registrations: (event: string) => listeners.get(event)?.size ?? 0,
    unlistened,
    /** Holds every later registration until the returned function is called. */
    holdRegistrations(): () => void {
      const gate = deferred<void>();
      registrationGate = gate.promise;
      return () => {
        registrationGate = null;
        gate.resolve();
      };
    },
  };
}

export function fakeInPageHost() {
  const handlers: ((event: unknown) => void)[] = [];
  const host = {
    openPlayer: vi.fn(async (_options: unknown) => "opened"),
    playerCommand: vi.fn(async (_command: unknown) => "done"),
    fetchSource: vi.fn(async (_url: string, _resolve: boolean) => "<html>"),
    unregistered: 0,
    onPlayerEvent: vi.fn((handler: (event: unknown) => void) => {
      handlers.push(handler);
      return () => {
        handlers.splice(handlers.indexOf(handler), 1);
        host.unregistered += 1;
      };
    }),
  };
  return {
    host: host as InPageHost & typeof host,
    emit(event: unknown) {
      for (const handler of [...handlers]) handler(event);
    },
    registrations: () => handlers.length,
  };
}

interface Posted {
  id: string;
  type: string;
  payload: unknown;
}

/** Message host that records what was posted; the test answers through window events. */
export function fakeMessageHost(win: Window) {
  const posted: Posted[] = [];
  const host = {
    postMessage: vi.fn((message: string) => {
      posted.push(JSON.parse(message) as Posted);
    }),
  };
  return {
    host: host as MessageHost & typeof host,
    posted,
    last: () => posted[posted.length - 1],
    answer(id: string, result: unknown, error?: string) {
      win.dispatchEvent(new CustomEvent("tovel-native-result", { detail: { id, result, error } }));
    },
  };
}

export function clearHosts(win: Window) {
  delete win.__tovelIpc;
  delete win.tovel;
  delete win.TovelNative;
}
