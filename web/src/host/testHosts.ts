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

/**
 * Command bridge whose token commands answer from a map, like the system
 * keyring; `gate` holds every token command until the test releases it, and
 * `fail` makes the next command of a kind fail with the native text.
 */
export function fakeKeyring(initial: Record<string, string> = {}) {
  const tokens = new Map<string, string>(Object.entries(initial));
  const calls: { command: string; args: Record<string, string> }[] = [];
  const failures = new Map<string, string>();
  let gate: Promise<void> | null = null;
  const keyOf = (args: Record<string, string>) => `${args.server}|${args.user}`;
  const answer = (command: string) => async (raw: unknown) => {
    const args = raw as Record<string, string>;
    calls.push({ command, args });
    if (gate) await gate;
    const failure = failures.get(command);
    if (failure !== undefined) {
      failures.delete(command);
      throw failure;
    }
    if (command === "token_store") tokens.set(keyOf(args), args.token);
    if (command === "token_delete") tokens.delete(keyOf(args));
    return command === "token_read" ? (tokens.get(keyOf(args)) ?? null) : null;
  };
  const bridge = fakeCommandBridge({
    token_store: answer("token_store"),
    token_read: answer("token_read"),
    token_delete: answer("token_delete"),
  });
  return {
    ...bridge,
    tokens,
    calls,
    failNext(command: string, text: string) {
      failures.set(command, text);
    },
    /** Holds token commands until the returned function is called. */
    hold(): () => void {
      const held = deferred<void>();
      gate = held.promise;
      return () => {
        gate = null;
        held.resolve();
      };
    },
  };
}
