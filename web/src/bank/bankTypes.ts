// Records of the profile bank as the web interface holds them. The stored
// forms (local storage, journal, native file) keep the same member names.

export type BankEventKind = "library" | "progress" | "settings";

export interface BankSettings {
  audio: string;
  autoplay: boolean;
  skipIntro: boolean;
  universalSearch: boolean;
  surpriseRejected: string[];
  appearance: string;
  accent: string;
  diagnostics: boolean;
  performance: string;
  /** In memory only: the account server in use. */
  serverUrl: string;
  /** In memory only and always empty: the token never enters the bank. */
  token: string;
}

export interface ProgressEntry {
  anime_id: string;
  season: number;
  episode: number;
  position: number;
  duration: number;
  audio: string;
  completed: boolean;
  updated_at: number;
}

/** A saved title; the stored form of a title record without its seasons. */
export type LibraryEntry = { id: string; title: string } & Record<string, unknown>;

export interface BankEvent {
  id: string;
  kind: BankEventKind;
  key: string;
  created_at: unknown;
  data?: unknown;
}

export interface ProfileBank {
  profile_key: string;
  device_id: string;
  library: LibraryEntry[];
  progress: Record<string, ProgressEntry>;
  settings: BankSettings;
  events: BankEvent[];
  quarantined?: BankEvent[];
  saved_at?: number;
  server_revision?: number;
  local_revision?: number;
  server_reset_pending?: boolean;
}

/** What screens read from the bank store; a new object after every change. */
export interface BankSnapshot {
  library: LibraryEntry[];
  progress: Record<string, ProgressEntry>;
  settings: BankSettings;
  /** The last synchronisation pass succeeded. */
  online: boolean;
  /** In account mode the unsent plus the refused change events, else 0. */
  pending: number;
  /** The current profile has finished loading. */
  ready: boolean;
}
