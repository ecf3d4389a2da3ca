// Types of the fixture account server for TypeScript tests.
export interface FixtureReply {
  status?: number;
  json?: unknown;
  body?: string | Uint8Array | ((res: any) => Promise<void>);
  headers?: Record<string, string>;
  type?: string;
  delayMs?: number;
  noAnswer?: boolean;
  dropMidBody?: boolean;
  redirect?: string;
}

export interface FixtureRule extends FixtureReply {
  method?: string;
  path?: string;
  prefix?: string;
  /** How many requests it answers (default 1; 0 = every one). */
  times?: number;
}

export interface FixtureLogEntry {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
  time: number;
}

export interface AccountServer {
  url: string;
  log(): FixtureLogEntry[];
  script(rule: FixtureRule | FixtureRule[]): void;
  seed(name: string | Record<string, unknown>, value?: unknown): void;
  reset(): void;
  close(): Promise<void>;
  readonly state: Record<string, any>;
  fixture: Record<string, any>;
}

export const DEFAULT_SETUP_CODE: string;
export function startAccountServer(options?: { setupCode?: string; routes?: unknown[] }): Promise<AccountServer>;
