// The profile bank as the store holds it in memory. Entries and events have
// their stored forms (canonicalBank.ts); the settings also carry the account
// server in use and an always empty token, which never reach a stored copy.
import type {
  BankEvent,
  BankEventKind,
  BankSettings,
  LibraryEntry,
  ProfileBank as StoredBank,
  ProgressEntry,
} from "./canonicalBank";

export type { BankEvent, BankEventKind, BankSettings, LibraryEntry, ProgressEntry };

export type StoreSettings = Required<BankSettings> & {
  /** The account server in use. */
  serverUrl: string;
  /** Always empty: the token never enters the bank. */
  token: string;
};

export interface ProfileBank
  extends Omit<StoredBank, "settings" | "saved_at" | "local_revision" | "server_reset_pending"> {
  settings: StoreSettings;
  saved_at?: number;
  local_revision?: number;
  server_reset_pending?: boolean;
}

/** What screens read from the bank store; a new object after every change. */
export interface BankSnapshot {
  library: LibraryEntry[];
  progress: Record<string, ProgressEntry>;
  settings: StoreSettings;
  /** The last synchronisation pass succeeded. */
  online: boolean;
  /** In account mode the unsent plus the refused change events, else 0. */
  pending: number;
  /** The current profile has finished loading. */
  ready: boolean;
}
