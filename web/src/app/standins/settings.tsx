// Stand-ins for the settings page, the update banner and card and the sign-in
// dialog until the settings and accounts work lands.
import { SleepTimerPicker, type SleepTimerState } from "../../playback/SleepTimerPicker";

export function SettingsPage(props: { sleepTimer?: SleepTimerState | null; onSleep?: (minutes: number) => void } & Record<string, unknown>) {
  return (
    <div className="page-content settings-content">
      <SleepTimerPicker timer={props.sleepTimer ?? null} onSelect={(minutes) => props.onSleep?.(minutes)} />
    </div>
  );
}

export function UpdateBanner(_props: { hidden: boolean; onDetails: () => void }) {
  return null;
}

export function UpdateCard() {
  return <section className="update-card" />;
}

export function AuthDialog(props: { mode: string; onClose: () => void } & Record<string, unknown>) {
  return (
    <div className="modal-scrim" role="presentation">
      <section className="auth-dialog" role="dialog" aria-modal="true" aria-label={props.mode === "signin" ? "Anmelden" : "Konto erstellen"}>
        <button type="button" className="dialog-close" aria-label="Schließen" onClick={props.onClose}>
          ×
        </button>
      </section>
    </div>
  );
}
