// The one form for signing in and for creating an account. The work behind it
// (requests, the stored sign-in, the server's error texts) is the account
// store's; the form owns the input check, its order and the click guard.
import { ChevronLeft, LoaderCircle, LogIn, ShieldCheck, UserPlus } from "lucide-react";
import { useEffect, useId, useRef, useState, type FormEvent, type MouseEvent } from "react";
import { signIn, signUp, useAccount } from "../account/accountStore";
import { serverHost, suppressGhostClicks, validateAuthInput, type AuthMode, type Point } from "./authInput";

export interface AuthFormProps {
  mode: AuthMode;
  onModeChange: (mode: AuthMode) => void;
  onBack?: () => void;
  beforeSubmit?: () => Promise<void>;
  onDone?: () => void;
}

const copy = {
  signin: {
    eyebrow: "Willkommen zurück",
    heading: "Anmelden",
    lead: "Mit deinem Konto synchronisierst du Liste und Fortschritt zwischen deinen Geräten.",
    switchLine: "Noch kein Konto?",
    switchButton: "Konto erstellen",
  },
  signup: {
    eyebrow: "Neu bei Tovel",
    heading: "Konto erstellen",
    lead: "Jede Person bekommt ein eigenes Konto. Den Server-Code erhältst du von der Person, die Tovel für dich betreibt.",
    switchLine: "Schon ein Konto?",
    switchButton: "Anmelden",
  },
} as const;

export function AuthForm({ mode, onModeChange, onBack, beforeSubmit, onDone }: AuthFormProps) {
  const account = useAccount();
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [localMessage, setLocalMessage] = useState("");
  const [showStoreError, setShowStoreError] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const submitting = useRef(false);
  const clickPoint = useRef<Point | null>(null);
  const usernameRef = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  const ids = useId();
  const text = copy[mode];

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    usernameRef.current?.focus();
    setLocalMessage("");
    setShowStoreError(false);
  }, [mode]);

  const recordClick = (event: MouseEvent<HTMLButtonElement>) => {
    // Enter in a field fires a click with count 0: it arms nothing.
    clickPoint.current = event.detail > 0 ? { x: event.clientX, y: event.clientY } : null;
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const point = clickPoint.current;
    clickPoint.current = null;
    if (account.busy || submitting.current) return;
    const message = validateAuthInput(mode, username, password, code);
    setLocalMessage(message);
    setShowStoreError(true);
    if (message) return;
    submitting.current = true;
    const finish = point ? suppressGhostClicks(point) : null;
    let succeeded = false;
    try {
      await beforeSubmit?.();
      if (mode === "signin") await signIn(username.trim(), password);
      else await signUp(username.trim(), password, code.trim());
      succeeded = true;
    } catch {
      // The store already holds the failure's text, which the form shows.
    } finally {
      submitting.current = false;
      finish?.(succeeded);
    }
    if (succeeded) {
      if (mounted.current) {
        setPassword("");
        setCode("");
      }
      onDone?.();
    }
  };

  const message = localMessage || (showStoreError ? account.error : "");
  return (
    <form className={`auth-form is-${mode}`} onSubmit={submit} noValidate>
      {onBack ? (
        <button type="button" className="text-button auth-back" onClick={onBack}>
          <ChevronLeft size={18} aria-hidden="true" />
          Zurück
        </button>
      ) : null}
      <div className="auth-head">
        <span className="auth-eyebrow">{text.eyebrow}</span>
        <h2 id={`${ids}-heading`}>{text.heading}</h2>
        <p className="auth-lead">{text.lead}</p>
      </div>
      <label className="auth-field">
        <span>Benutzername</span>
        <input
          ref={usernameRef}
          type="text"
          name="username"
          autoComplete="username"
          autoCapitalize="none"
          spellCheck={false}
          maxLength={32}
          value={username}
          onChange={(event) => setUsername(event.target.value)}
        />
        {mode === "signup" ? <small className="auth-hint">3–32 Zeichen: Buchstaben, Ziffern, _ . -</small> : null}
      </label>
      <label className="auth-field">
        <span>Passwort</span>
        <span className="auth-password">
          {/* No maxLength: it counts UTF-16 units and would cut a password of 128 emoji; the check decides. */}
          <input
            type={revealed ? "text" : "password"}
            name="password"
            autoComplete={mode === "signin" ? "current-password" : "new-password"}
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
          <button
            type="button"
            className="text-button auth-reveal"
            aria-pressed={revealed}
            onClick={() => setRevealed((value) => !value)}
          >
            {revealed ? "Verbergen" : "Anzeigen"}
          </button>
        </span>
      </label>
      {mode === "signup" ? (
        <label className="auth-field">
          <span>Server-Code (von deinem Gastgeber)</span>
          <input
            type="password"
            name="registration-key"
            autoComplete="off"
            spellCheck={false}
            value={code}
            onChange={(event) => setCode(event.target.value)}
          />
          <small className="auth-hint">Wird nur zur Kontoerstellung an den Server gesendet und nicht gespeichert.</small>
        </label>
      ) : null}
      {message ? (
        <p className="auth-error" role="alert">
          {message}
        </p>
      ) : null}
      <button type="submit" className="primary-button auth-submit" disabled={account.busy} onClick={recordClick}>
        {account.busy ? (
          <>
            <LoaderCircle size={18} className="spin" aria-hidden="true" />
            Bitte warten …
          </>
        ) : (
          <>
            {mode === "signin" ? <LogIn size={18} aria-hidden="true" /> : <UserPlus size={18} aria-hidden="true" />}
            {text.heading}
          </>
        )}
      </button>
      <p className="auth-switch">
        {text.switchLine}{" "}
        <button type="button" className="text-button" onClick={() => onModeChange(mode === "signin" ? "signup" : "signin")}>
          {text.switchButton}
        </button>
      </p>
      <p className="auth-server">
        <ShieldCheck size={14} aria-hidden="true" />
        Server: {serverHost(account.serverUrl)}
      </p>
    </form>
  );
}
