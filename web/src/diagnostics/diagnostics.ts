// Reports a session start and a few kinds of technical errors, without any
// content, to the account server's /api/diagnostics, in batches with
// back-off. Only while the application root switched reporting on and the
// user has a connection: a guest reports to the current server without a
// token, an account with its token, an undecided user not at all.
import { getAccountSnapshot, getCredentials, getProfileKey, subscribeAccount } from "../account/accountStore";
import { nativePlayer } from "../host/native";
import { withTimeLimit } from "../http/timeLimit";

const COMPONENTS = ["shell", "player", "downloads", "sync", "updates", "voice"] as const;
const CODES = [
  "js_error",
  "unhandled_rejection",
  "native_player_error",
  "player_failed",
  "network_failed",
  "timeout",
  "download_failed",
  "sync_failed",
  "update_failed",
  "voice_failed",
  "auth_failed",
  "storage_failed",
  "reported_error",
] as const;

export type DiagnosticsComponent = (typeof COMPONENTS)[number];
export type DiagnosticsCode = (typeof CODES)[number];

interface DiagnosticsEvent {
  id: string;
  kind: "start" | "error";
  component: string;
  code: string;
}

interface Connection {
  key: string;
  serverUrl: string;
  token: string;
}

const QUEUE_LIMIT = 64;
const BATCH = 16;
const DELAY_MS = 5_000;
const SEND_LIMIT_MS = 5_000;
const MAX_BACKOFF = 6;
const MAX_DELAY_MS = 60_000;
const DROPPING_STATUSES = new Set([400, 401, 403, 413, 422]);

const reporter = {
  installed: 0,
  enabled: false,
  connectionKey: "",
  epoch: 0,
  queue: [] as DiagnosticsEvent[],
  session: "",
  started: false,
  timer: null as ReturnType<typeof setTimeout> | null,
  request: null as AbortController | null,
  backoff: 0,
  inFlight: false,
  removeListeners: null as (() => void) | null,
};

function version(): string {
  const value = typeof __TOVEL_VERSION__ === "string" ? __TOVEL_VERSION__ : "";
  return /^\d{1,4}\.\d{1,4}\.\d{1,4}$/.test(value) ? value : "unknown";
}

function platform(): string {
  const text = typeof navigator !== "undefined" ? String(navigator.platform ?? "") : "";
  if (text.includes("Win")) return "Windows";
  if (text.includes("Mac")) return "macOS";
  if (text.includes("Linux")) return "Linux";
  return "Web";
}

function deviceFields() {
  const name = platform();
  const known = name !== "Web";
  return {
    version: version(),
    platform: name,
    device_class: known ? "Desktop" : "unknown",
    os_family: known ? name : "unknown",
    os_version: "unknown",
    model: "unknown",
    manufacturer: "unknown",
  };
}

function connection(): Connection | null {
  const { mode, user, serverUrl } = getAccountSnapshot();
  if (mode === "account") {
    const credentials = getCredentials();
    if (!user || !credentials) return null;
    return {
      key: JSON.stringify([getProfileKey(), credentials.serverUrl, credentials.token]),
      serverUrl: credentials.serverUrl,
      token: credentials.token,
    };
  }
  if (mode === "guest") return { key: JSON.stringify(["guest", serverUrl]), serverUrl, token: "" };
  return null;
}

function reset(): void {
  reporter.epoch += 1;
  reporter.queue = [];
  reporter.started = false;
  reporter.session = "";
  reporter.backoff = 0;
  reporter.inFlight = false;
  reporter.request?.abort();
  reporter.request = null;
  if (reporter.timer !== null) clearTimeout(reporter.timer);
  reporter.timer = null;
}

/** A new connection (sign-in, sign-out, other token) ends the session and waits to be switched on again. */
function checkConnection(): Connection | null {
  const current = connection();
  const key = current?.key ?? "";
  if (key !== reporter.connectionKey) {
    reset();
    reporter.connectionKey = key;
    reporter.enabled = false;
  }
  return current;
}

function active(): Connection | null {
  const current = checkConnection();
  return reporter.installed > 0 && reporter.enabled && current ? current : null;
}

function record(kind: "start" | "error", component: string, code: string): void {
  if (!active()) return;
  if (!reporter.started) {
    reporter.started = true;
    reporter.session = crypto.randomUUID();
    reporter.queue.push({ id: crypto.randomUUID(), kind: "start", component: "shell", code: "start" });
  }
  if (kind === "error" && reporter.queue.length < QUEUE_LIMIT) {
    reporter.queue.push({ id: crypto.randomUUID(), kind, component, code });
  }
  schedule();
}

function schedule(delay = DELAY_MS): void {
  if (reporter.timer !== null || reporter.inFlight || reporter.queue.length === 0 || !active()) return;
  reporter.timer = setTimeout(() => {
    reporter.timer = null;
    void send();
  }, delay);
}

async function send(): Promise<void> {
  const target = active();
  if (!target || reporter.inFlight || reporter.queue.length === 0) return;
  const epoch = reporter.epoch;
  const batch = reporter.queue.slice(0, BATCH);
  reporter.inFlight = true;
  const controller = new AbortController();
  reporter.request = controller;
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (target.token) headers.Authorization = `Bearer ${target.token}`;
  let status = 0; // stays 0 for no answer, a redirect or the time limit
  try {
    status = await withTimeLimit(SEND_LIMIT_MS, async (limitSignal) => {
      const response = await fetch(target.serverUrl.replace(/\/$/, "") + "/api/diagnostics", {
        method: "POST",
        credentials: "omit",
        redirect: "error",
        headers,
        body: JSON.stringify({ session: reporter.session, ...deviceFields(), events: batch }),
        signal: AbortSignal.any([limitSignal, controller.signal]),
      });
      return response.status;
    });
  } catch {
    status = 0;
  }
  if (epoch !== reporter.epoch) return;
  reporter.request = null;
  if (!active()) {
    reporter.inFlight = false;
    return;
  }
  if (status >= 200 && status < 300) {
    const sent = new Set(batch.map((event) => event.id));
    reporter.queue = reporter.queue.filter((event) => !sent.has(event.id));
    reporter.backoff = 0;
  } else if (DROPPING_STATUSES.has(status)) {
    reporter.queue = [];
    reporter.enabled = false;
  } else {
    reporter.backoff = Math.min(reporter.backoff + 1, MAX_BACKOFF);
  }
  reporter.inFlight = false;
  schedule(Math.min(DELAY_MS * 2 ** reporter.backoff, MAX_DELAY_MS));
}

/** Reports an error of one of the known components; an unknown code becomes "reported_error". */
export function reportDiagnostic(component: string, code: string): void {
  try {
    if (!(COMPONENTS as readonly string[]).includes(component)) return;
    record("error", component, (CODES as readonly string[]).includes(code) ? code : "reported_error");
  } catch {
    // reporting must never disturb the page
  }
}

export function setDiagnosticsEnabled(on: boolean): void {
  checkConnection();
  if (on) {
    reporter.enabled = true;
    if (active()) record("start", "shell", "start");
  } else {
    reporter.enabled = false;
    reset();
  }
}

/** Counted, so nested installs are allowed; the answered function works once. */
export function installDiagnostics(win: Window = window): () => void {
  reporter.installed += 1;
  if (reporter.installed === 1) {
    checkConnection();
    const onError = () => reportDiagnostic("shell", "js_error");
    const onRejection = () => reportDiagnostic("shell", "unhandled_rejection");
    const onNativePlayerError = () => reportDiagnostic("player", "native_player_error");
    win.addEventListener("error", onError);
    win.addEventListener("unhandledrejection", onRejection);
    win.addEventListener("nativeplayererror", onNativePlayerError);
    const stopAccount = subscribeAccount(() => {
      checkConnection();
    });
    const stopPlayer = nativePlayer.subscribe((event) => {
      if (event?.type === "error") reportDiagnostic("player", "native_player_error");
    });
    reporter.removeListeners = () => {
      win.removeEventListener("error", onError);
      win.removeEventListener("unhandledrejection", onRejection);
      win.removeEventListener("nativeplayererror", onNativePlayerError);
      stopAccount();
      stopPlayer();
    };
    if (reporter.enabled) record("start", "shell", "start");
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    reporter.installed -= 1;
    if (reporter.installed === 0) {
      reporter.removeListeners?.();
      reporter.removeListeners = null;
      reset();
    }
  };
}
