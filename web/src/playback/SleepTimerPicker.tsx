import { Moon } from "lucide-react";
import { useState } from "react";

export interface SleepTimerState {
  minutes: number;
  remainingSeconds?: number;
}

/** Minutes and label; -1 pauses at the end of the episode. */
export const sleepTimerChoices: ReadonlyArray<{ minutes: number; label: string }> = [
  { minutes: 0, label: "Aus" },
  { minutes: 15, label: "15 Min." },
  { minutes: 30, label: "30 Min." },
  { minutes: 45, label: "45 Min." },
  { minutes: 60, label: "60 Min." },
  { minutes: -1, label: "Ende der Folge" },
];

export function sleepStatusText(timer: SleepTimerState | null | undefined): string {
  if (!timer) return "Aus";
  if (timer.minutes === -1) return "Pausiert am Ende dieser Folge.";
  if (timer.remainingSeconds === undefined || !Number.isFinite(timer.remainingSeconds)) {
    return `Pausiert nach ${timer.minutes} Min.`;
  }
  return `Pausiert in ca. ${Math.max(1, Math.ceil(timer.remainingSeconds / 60))} Min.`;
}

export interface SleepTimerPickerProps {
  timer: SleepTimerState | null | undefined;
  onSelect: (minutes: number) => void;
}

export function SleepTimerPicker({ timer, onSelect }: SleepTimerPickerProps) {
  const current = timer?.minutes ?? 0;
  const [pending, setPending] = useState<{ minutes: number; timer: SleepTimerPickerProps["timer"] } | null>(null);
  // Any new timer value clears the pending choice.
  const pendingMinutes = pending && pending.timer === timer ? pending.minutes : null;
  const status = pendingMinutes !== null && pendingMinutes !== current ? "wird gesetzt …" : sleepStatusText(timer);
  return (
    <div className="sleep-timer">
      <p className="sleep-status" role="status" aria-live="polite">
        <Moon aria-hidden="true" />
        <b>Schlaf-Timer</b>
        {" · "}
        {status}
      </p>
      <div className="sleep-options" role="group" aria-label="Schlaf-Timer">
        {sleepTimerChoices.map((choice) => {
          const active = choice.minutes === current;
          return (
            <button
              key={choice.minutes}
              type="button"
              className={active ? "category-chip active" : "category-chip"}
              aria-pressed={active}
              onClick={() => {
                setPending({ minutes: choice.minutes, timer });
                onSelect(choice.minutes);
              }}
            >
              {choice.label}
            </button>
          );
        })}
      </div>
    </div>
  );
}
