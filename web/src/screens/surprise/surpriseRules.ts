// "Überrasch mich": the reel's constants, the strip of one spin, the reject
// list and the German number formats of a suggestion.
import type { AnimeRecord } from "../../titles/records";

export const REEL_TRANSITION_MS = 2600;
export const REEL_EASING = "cubic-bezier(.12,.72,.16,1)";
export const REEL_FILLERS = 16;
export const REEL_LANDING_MS = 2720;
export const REJECT_LIMIT = 200;

/** The strip of one spin: where the reel stands now, 16 fillers and the pick.
 * One random offset per spin; filler t takes the other at 7 × t + offset, so
 * neighbouring fillers stay apart. */
export function buildStrip(pool: readonly AnimeRecord[], pick: AnimeRecord, current: AnimeRecord | null, random: () => number = Math.random): AnimeRecord[] {
  const others = pool.filter((item) => item !== pick && item.id !== pick.id);
  const offset = others.length > 0 ? Math.floor(random() * others.length) : 0;
  const fillers = Array.from({ length: REEL_FILLERS }, (_, t) => (others.length > 0 ? others[(7 * t + offset) % others.length] : pick));
  return [current ?? fillers[0], ...fillers, pick];
}

/** The key moved to the end (or appended); only the last 200 stay. */
export function withRejected(list: readonly string[], key: string): string[] {
  return [...list.filter((entry) => entry !== key), key].slice(-REJECT_LIMIT);
}

const scoreFormat = new Intl.NumberFormat("de", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const countFormat = new Intl.NumberFormat("de", { useGrouping: true, maximumFractionDigits: 0 });

/** 8 → "8,00". */
export const formatScore = (score: number) => scoreFormat.format(score);
/** 12345 → "12.345 Stimmen". */
export const formatVotes = (votes: number) => `${countFormat.format(votes)} Stimmen`;

export const remainingText = (count: number) => `${count} ${count === 1 ? "Vorschlag" : "Vorschläge"} in dieser Kategorie.`;
