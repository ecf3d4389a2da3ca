// Records that cross the host bridge. The native side checks every field; the
// web side types only what it reads.

export type Accent = "mono" | "mint" | "blue" | "violet" | "amber";

export interface PlayerOptions {
  url: string;
  sessionId: string;
  resumeAt: number;
  title: string;
  accent?: Accent;
  isTV?: boolean;
}

export interface PlayerEvent {
  sessionId: string;
  type: string;
  position?: number;
  duration?: number;
  playing?: boolean;
  [field: string]: unknown;
}

export interface PlayerCommand {
  type: string;
  [field: string]: unknown;
}

export interface UpdateInfo {
  version: string;
  platform: string;
  supported: boolean;
  [field: string]: unknown;
}

export interface DownloadProgressEvent {
  profile: string;
  item: unknown;
}

export interface Capabilities {
  partyStatus: boolean;
}

/** Removes an event subscription. */
export type Unsubscribe = () => void | Promise<void>;
