// Counts down the played ending of an episode, prepares the next one in the
// background and drives the player's next-episode card. Timer-free: the
// countdown and the retries move only with incoming observations.
import type { SkipInterval } from "./introLookup";

export interface PreviewScope {
  key: string;
  title: string;
}

export interface PreviewObservation {
  scope: PreviewScope;
  position: number;
  duration: number;
  playing: boolean;
  interval: SkipInterval | null | undefined;
  automatic: boolean;
  blocked: boolean;
}

export interface NextPreviewCard {
  type: "nextPreview";
  title: string;
  seconds: number;
  ready: boolean;
  automatic: boolean;
  visible: boolean;
}

export interface PreparedNext<Episode = unknown, Result = unknown> {
  key: string;
  episode: Episode;
  season: number;
  resolved: Result;
  audioPreference: string;
}

export interface NextPreviewOptions<P extends PreparedNext = PreparedNext> {
  prepare: (scope: PreviewScope) => Promise<P | null | undefined>;
  isCurrent: (scope: PreviewScope) => boolean;
  onPreview: (card: NextPreviewCard) => void;
  onAdvance: (prepared: P, observation: PreviewObservation) => void;
  now?: () => number;
}

export const COUNTDOWN_SECONDS = 10;
export const PREPARED_LIFETIME_MS = 60_000;
export const PREPARE_RETRY_MS = [5_000, 15_000, 30_000, 60_000] as const;
export const PREPARE_ATTEMPTS = 4;
const TITLE_LIMIT = 500;

export const HIDDEN_CARD: NextPreviewCard = Object.freeze({
  type: "nextPreview",
  title: "",
  seconds: 10,
  ready: false,
  automatic: false,
  visible: false,
}) as NextPreviewCard;

/**
 * The player refuses a card title with control characters or more than 500
 * scalar values, and then never shows the card: blanks for control
 * characters, U+FFFD for lone surrogates, cut by code points.
 */
export function cleanCardTitle(title: string): string {
  const wellFormed = String(title ?? "").replace(
    /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
    "\uFFFD",
  );
  // eslint-disable-next-line no-control-regex
  const blanked = wellFormed.replace(/[\u0000-\u001F\u007F-\u009F]/g, " ");
  return Array.from(blanked).slice(0, TITLE_LIMIT).join("");
}

interface PreviewState<P> {
  scope: PreviewScope;
  duration: number;
  start: number;
  end: number;
  elapsed: number;
  position: number;
  at: number;
  playing: boolean;
  prepared: P | null;
  preparedAt: number;
  pending: Promise<P | null> | null;
  retryAt: number;
  attempts: number;
  advanced: boolean;
  latest: PreviewObservation;
}

function validEnding(o: PreviewObservation): o is PreviewObservation & { interval: SkipInterval } {
  const i = o.interval;
  if (!i || i.type !== "ed" || !Number.isFinite(i.start) || !Number.isFinite(i.end)) return false;
  if (!(0 <= i.start && i.start < i.end && i.end <= o.duration)) return false;
  return Number.isFinite(o.position) && i.start <= o.position && o.position < i.end;
}

export function createNextPreview<P extends PreparedNext = PreparedNext>(options: NextPreviewOptions<P>) {
  const now = options.now ?? Date.now;
  let state: PreviewState<P> | null = null;
  let resets = 0;
  let lastSent: string | null = null;

  function send(card: NextPreviewCard): void {
    const text = JSON.stringify(card);
    if (text === lastSent) return;
    lastSent = text;
    options.onPreview(card);
  }

  function reset(): void {
    state = null;
    resets += 1;
    send({ ...HIDDEN_CARD });
  }

  function sendCard(s: PreviewState<P>): void {
    send({
      type: "nextPreview",
      title: cleanCardTitle(s.scope.title),
      seconds: Math.max(0, Math.ceil(COUNTDOWN_SECONDS - s.elapsed)),
      ready: s.prepared !== null,
      automatic: s.latest.automatic && !s.latest.blocked,
      visible: !s.advanced,
    });
  }

  function startPreparation(s: PreviewState<P>): void {
    s.attempts += 1;
    const resetsAtStart = resets;
    const run: Promise<P | null> = options.prepare(s.scope).then(
      (value) => value ?? null,
      () => null,
    );
    s.pending = run;
    void run.then((result) => {
      if (state !== s || resets !== resetsAtStart) return;
      s.pending = null;
      if (!options.isCurrent(s.scope)) return;
      s.prepared = result;
      s.preparedAt = now();
      s.retryAt = now() + PREPARE_RETRY_MS[Math.min(s.attempts, PREPARE_RETRY_MS.length) - 1];
      sendCard(s);
    });
  }

  function observe(o: PreviewObservation): void {
    if (!validEnding(o) || o.blocked || !options.isCurrent(o.scope)) {
      reset();
      return;
    }
    const t = now();
    const s0 = state;
    if (!s0 || s0.scope.key !== o.scope.key || s0.duration !== o.duration || s0.start !== o.interval.start || s0.end !== o.interval.end) {
      reset();
      state = {
        scope: o.scope,
        duration: o.duration,
        start: o.interval.start,
        end: o.interval.end,
        elapsed: 0,
        position: o.position,
        at: t,
        playing: o.playing,
        prepared: null,
        preparedAt: 0,
        pending: null,
        retryAt: 0,
        attempts: 0,
        advanced: false,
        latest: o,
      };
    } else {
      const moved = o.position - s0.position;
      const wallSeconds = (t - s0.at) / 1000;
      // Only played time counts: seeks, pauses and jumps do not.
      if (o.playing && s0.playing && moved > 0 && moved <= Math.max(3, 2 * wallSeconds + 1)) {
        s0.elapsed = Math.min(COUNTDOWN_SECONDS, s0.elapsed + moved);
      }
      s0.position = o.position;
      s0.at = t;
      s0.playing = o.playing;
      s0.latest = o;
    }
    const s = state!;
    if (s.prepared !== null && t - s.preparedAt > PREPARED_LIFETIME_MS) {
      s.prepared = null;
      s.attempts = 0;
      s.retryAt = 0;
    }
    if (!s.pending && s.prepared === null && s.attempts < PREPARE_ATTEMPTS && t >= s.retryAt) startPreparation(s);
    sendCard(s);
    if (!s.advanced && s.elapsed >= COUNTDOWN_SECONDS && s.prepared !== null && o.playing && o.automatic && !o.blocked) {
      s.advanced = true;
      sendCard(s);
      options.onAdvance(s.prepared, o);
    }
  }

  function prepared(scope: PreviewScope): Promise<P | null> {
    const s = state;
    if (!s || s.scope.key !== scope.key || !options.isCurrent(scope)) return Promise.resolve(null);
    if (s.prepared !== null && now() - s.preparedAt < PREPARED_LIFETIME_MS) return Promise.resolve(s.prepared);
    if (s.pending) return s.pending;
    return Promise.resolve(null);
  }

  return { observe, reset, prepared };
}

export type NextPreview = ReturnType<typeof createNextPreview>;
