// The sign-in dialog over the main interface, above every other dialog.
import { X } from "lucide-react";
import { useEffect, type MouseEvent } from "react";
import type { AuthMode } from "./authInput";
import { AuthForm } from "./AuthForm";

export interface AuthDialogProps {
  mode: AuthMode;
  onModeChange: (mode: AuthMode) => void;
  onClose: () => void;
  beforeSubmit?: () => Promise<void>;
}

export function AuthDialog({ mode, onModeChange, onClose, beforeSubmit }: AuthDialogProps) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const onScrimPress = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };

  return (
    <div className="modal-scrim high-scrim" role="presentation" onMouseDown={onScrimPress}>
      <section
        className="auth-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={mode === "signin" ? "Anmelden" : "Konto erstellen"}
      >
        <button type="button" className="icon-button auth-close" aria-label="Schließen" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <AuthForm mode={mode} onModeChange={onModeChange} beforeSubmit={beforeSubmit} onDone={onClose} />
      </section>
    </div>
  );
}
