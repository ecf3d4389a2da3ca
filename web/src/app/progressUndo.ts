// The undo of the last watched, unwatched or reset change of an episode.
import type { ProgressEntry } from "../screens/shared/progress";

export interface ProgressUndo {
  key: string;
  before?: ProgressEntry;
  after?: ProgressEntry;
  appliedAt: number;
  message: string;
}

export const undoConflictText = "Der Fortschritt wurde inzwischen weiter geändert. Die neuere Position bleibt erhalten.";

const FIELDS = ["anime_id", "season", "episode", "position", "duration", "audio", "completed"] as const;

/** Two absent entries are equal; otherwise the seven stored fields decide. */
export function sameEntry(a: ProgressEntry | undefined, b: ProgressEntry | undefined): boolean {
  if (!a || !b) return !a && !b;
  return FIELDS.every((field) => a[field] === b[field]);
}

export type UndoStep = { kind: "conflict" } | { kind: "restore"; entry: ProgressEntry } | { kind: "clear" };

/** What undoing the record does with the entry the bank holds now. */
export function undoStep(record: ProgressUndo, current: ProgressEntry | undefined): UndoStep {
  if (!sameEntry(current, record.after) || (current !== undefined && current.updated_at > record.appliedAt)) {
    return { kind: "conflict" };
  }
  return record.before ? { kind: "restore", entry: record.before } : { kind: "clear" };
}
