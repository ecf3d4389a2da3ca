// The hosts the web interface can run in, recognised afresh at every call in
// this order: the desktop shell's command bridge, an in-page host object, a
// message host, or none.

/** Page-side interface of the desktop shell's command bridge. */
export interface CommandBridge {
  /** Resolves with the command's JSON value; rejects with its error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Resolves to the function that removes the subscription. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
}

/** Host that puts its own object into the page (hosts with a native player). */
export interface InPageHost {
  openPlayer(options: unknown): unknown;
  playerCommand(command: unknown): unknown;
  /** Registers a player-event listener; may answer its unregister function. */
  onPlayerEvent(listener: (event: unknown) => void): unknown;
  fetchSource(url: string, resolve: boolean): unknown;
}

/** Host reached by JSON messages, answered by "tovel-native-result" window events. */
export interface MessageHost {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    __tovelIpc?: CommandBridge;
    tovel?: InPageHost;
    TovelNative?: MessageHost;
  }
}

export type Host =
  | { kind: "bridge"; ipc: CommandBridge }
  | { kind: "object"; host: InPageHost }
  | { kind: "message"; host: MessageHost }
  | { kind: "none" };

function present(value: unknown): boolean {
  return (typeof value === "object" || typeof value === "function") && value !== null;
}

export function detectHost(win: Window): Host {
  if (present(win.__tovelIpc)) return { kind: "bridge", ipc: win.__tovelIpc! };
  if (present(win.tovel)) return { kind: "object", host: win.tovel! };
  if (present(win.TovelNative)) return { kind: "message", host: win.TovelNative! };
  return { kind: "none" };
}

/** The message host alone, whatever else is present (for raw requests). */
export function messageHost(win: Window): MessageHost | null {
  return present(win.TovelNative) ? win.TovelNative! : null;
}
