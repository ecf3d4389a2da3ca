// "Konto & Sicherheit": the account's facts, the password change and signing
// out the other sign-ins, against the account server with this sign-in.
import {
  CircleAlert,
  CircleCheck,
  Eye,
  EyeOff,
  KeyRound,
  LoaderCircle,
  MonitorSmartphone,
  RefreshCw,
  ShieldCheck,
  UserRound,
  WifiOff,
  X,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type FormEvent, type KeyboardEvent } from "react";
import { getCredentials, getProfileKey, useAccount, type Credentials } from "../account/accountStore";
import { useBackAction } from "../screens/shared/backActions";
import { serverHost } from "../signin/authInput";
import {
  changePassword,
  codePoints,
  errorKind,
  fetchAccountDetails,
  managementTexts,
  repeatHint,
  signOutOtherSessions,
  AccountManagementError,
  type AccountDetails,
  type ManagementKind,
} from "./accountManagement";
import { SignInButton } from "../screens/shared/SignInButton";

const expiredText = managementTexts.session;

const longDate = new Intl.DateTimeFormat("de-DE", { day: "numeric", month: "long", year: "numeric" });
const longDateTime = new Intl.DateTimeFormat("de-DE", {
  day: "numeric",
  month: "long",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

function formatValidUntil(ms: number): string {
  const parts = longDateTime.formatToParts(ms);
  const part = (type: string) => parts.find((entry) => entry.type === type)?.value ?? "";
  return `${part("day")}. ${part("month")} ${part("year")} um ${part("hour")}:${part("minute")} Uhr`;
}

function subscribeOnline(listener: () => void) {
  window.addEventListener("online", listener);
  window.addEventListener("offline", listener);
  return () => {
    window.removeEventListener("online", listener);
    window.removeEventListener("offline", listener);
  };
}
const useOnline = () => useSyncExternalStore(subscribeOnline, () => navigator.onLine, () => true);

export interface AccountSecurityPanelProps {
  onSignIn?: () => void;
  embedded?: boolean;
}

export function AccountSecurityPanel({ onSignIn, embedded }: AccountSecurityPanelProps) {
  const account = useAccount();
  const credentials = getCredentials();
  const signedIn = account.mode === "account" && account.user !== null;
  let body;
  if (!signedIn) {
    body = (
      <>
        <p className="am-note">
          Als Gast gibt es kein Passwort und keine anderen Geräte – alles bleibt nur auf diesem Gerät. Mit einem Tovel-Konto
          kannst du dein Passwort ändern und dich auf anderen Geräten abmelden.
        </p>
        <SignInButton onSignIn={onSignIn} />
      </>
    );
  } else if (credentials) {
    body = (
      <ManagementView
        key={`${getProfileKey()}|${credentials.serverUrl}|${credentials.token}`}
        connection={credentials}
        userId={account.user!.id}
        username={account.user!.username}
      />
    );
  } else {
    body = (
      <>
        <AccountSummary username={account.user!.username} serverUrl={account.serverUrl} />
        <p className="am-alert" role="alert">
          <CircleAlert size={16} aria-hidden="true" />
          {expiredText}
        </p>
        <SignInButton onSignIn={onSignIn} again />
      </>
    );
  }
  return (
    <section className={`settings-card am-panel${embedded ? " is-embedded" : ""}`} aria-labelledby="am-heading">
      <h2 id="am-heading" className="settings-title">
        <ShieldCheck size={18} aria-hidden="true" />
        Konto &amp; Sicherheit
      </h2>
      <p className="card-subtitle">Passwort und angemeldete Geräte.</p>
      {body}
    </section>
  );
}

function AccountSummary({ username, serverUrl, details }: { username: string; serverUrl: string; details?: AccountDetails | null }) {
  const sessions = details?.active_sessions ?? 0;
  return (
    <div className="am-summary">
      <div className="am-identity">
        <UserRound size={20} aria-hidden="true" />
        <span>
          <small>Angemeldet als</small>
          <b>{details?.user.username ?? username}</b>
          <small>{serverHost(serverUrl)}</small>
        </span>
      </div>
      {details ? (
        <>
          <dl className="am-facts">
            <div>
              <dt>Konto seit</dt>
              <dd>{longDate.format(details.created_at)}</dd>
            </div>
            <div>
              <dt>Diese Anmeldung gültig bis</dt>
              <dd>{formatValidUntil(details.expires_at)}</dd>
            </div>
            <div>
              <dt>Aktive Anmeldungen</dt>
              <dd>
                {sessions === 1 ? `${sessions} aktive Anmeldung` : `${sessions} aktive Anmeldungen`}
                {sessions > 0 ? " (inkl. dieser)" : ""}
              </dd>
            </div>
          </dl>
          <p className="am-hint">
            Ältere Anmeldungen desselben Browsers oder Geräts können einzeln zählen – die Zahl ist keine Geräteanzahl.
          </p>
        </>
      ) : null}
    </div>
  );
}

type FormKind = "password" | "others";
interface FormError {
  kind: ManagementKind | "empty_current" | "empty_next" | "too_long" | "mismatch";
  text: string;
}

const sameConnection = (connection: Credentials) => {
  const now = getCredentials();
  return now !== null && now.serverUrl === connection.serverUrl && now.token === connection.token;
};

function ManagementView({ connection, userId, username }: { connection: Credentials; userId: string; username: string }) {
  const online = useOnline();
  const [details, setDetails] = useState<AccountDetails | null>(null);
  const [phase, setPhase] = useState<"loading" | "ready" | "error">("loading");
  const [loadKind, setLoadKind] = useState<ManagementKind | "">("");
  const [form, setForm] = useState<FormKind | null>(null);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [revealed, setRevealed] = useState(false);
  const [running, setRunning] = useState<FormKind | null>(null);
  const [formError, setFormError] = useState<FormError | null>(null);
  const [success, setSuccess] = useState("");
  const [limitUntil, setLimitUntil] = useState(0);
  const [clock, setClock] = useState(() => Date.now());
  const loadController = useRef<AbortController | null>(null);
  const loadCounter = useRef(0);
  const operation = useRef<AbortController | null>(null);
  const opener = useRef<HTMLButtonElement | null>(null);
  const currentField = useRef<HTMLInputElement>(null);
  const successRef = useRef<HTMLParagraphElement>(null);
  const phaseRef = useRef(phase);
  phaseRef.current = phase;

  const load = useCallback(() => {
    loadController.current?.abort();
    const controller = new AbortController();
    loadController.current = controller;
    const id = ++loadCounter.current;
    if (phaseRef.current !== "ready") setPhase("loading");
    setLoadKind("");
    fetchAccountDetails(connection, controller.signal).then(
      (answer) => {
        if (controller.signal.aborted || id !== loadCounter.current || !sameConnection(connection)) return;
        if (answer.user.id !== userId) {
          setPhase("error");
          setLoadKind("bad_response");
          return;
        }
        setDetails(answer);
        setPhase("ready");
      },
      (error: unknown) => {
        const kind = errorKind(error);
        if (kind === "aborted" || controller.signal.aborted || id !== loadCounter.current) return;
        setPhase("error");
        setLoadKind(kind);
      },
    );
  }, [connection, userId]);

  useEffect(() => {
    load();
    return () => {
      loadController.current?.abort();
      operation.current?.abort();
    };
  }, [load]);

  // Back online after a failed load: try again.
  useEffect(() => {
    const onOnline = () => {
      if (phaseRef.current === "error" && (loadKindRef.current === "offline" || loadKindRef.current === "server")) load();
    };
    window.addEventListener("online", onOnline);
    return () => window.removeEventListener("online", onOnline);
  }, [load]);
  const loadKindRef = useRef(loadKind);
  loadKindRef.current = loadKind;

  const limited = limitUntil > clock;
  useEffect(() => {
    if (limitUntil <= Date.now()) return;
    const timer = setInterval(() => {
      const now = Date.now();
      setClock(now);
      if (now >= limitUntil) clearInterval(timer);
    }, 1000);
    return () => clearInterval(timer);
  }, [limitUntil]);
  const remaining = Math.ceil((limitUntil - clock) / 1000);

  const clearFields = () => {
    setCurrent("");
    setNext("");
    setRepeat("");
  };

  const openForm = (kind: FormKind, button: HTMLButtonElement) => {
    if (running) return;
    opener.current = button;
    clearFields();
    setRevealed(false);
    setFormError(null);
    setSuccess("");
    setForm(kind);
  };
  useEffect(() => {
    if (form) currentField.current?.focus();
  }, [form]);

  const closeForm = () => {
    operation.current?.abort();
    operation.current = null;
    setRunning(null);
    clearFields();
    setFormError(null);
    setForm(null);
    const button = opener.current;
    requestAnimationFrame(() => button?.focus());
  };

  const formRef = useRef<HTMLFormElement>(null);
  useBackAction(form !== null, () => {
    if (formRef.current && !formRef.current.contains(document.activeElement)) {
      formRef.current.querySelector<HTMLButtonElement>(".am-close")?.click();
      return true;
    }
    closeForm();
    return true;
  });

  const fail = (error: unknown) => {
    const kind = errorKind(error);
    if (kind === "aborted") return;
    if (kind === "rate_limited") {
      const seconds = error instanceof AccountManagementError && error.retryAfter > 0 ? error.retryAfter : 30;
      const now = Date.now();
      setClock(now);
      setLimitUntil(now + seconds * 1000);
    }
    if (kind === "wrong_password") {
      setCurrent("");
      currentField.current?.focus();
    }
    setFormError({ kind, text: managementTexts[kind] });
  };

  const run = async (kind: FormKind, work: (signal: AbortSignal) => Promise<{ revoked_sessions: number }>) => {
    const controller = new AbortController();
    operation.current = controller;
    setRunning(kind);
    setFormError(null);
    try {
      const result = await work(controller.signal);
      if (controller.signal.aborted || !sameConnection(connection)) return;
      const n = result.revoked_sessions;
      clearFields();
      setForm(null);
      setSuccess(
        kind === "password"
          ? n === 0
            ? "Passwort geändert. Dieses Gerät bleibt angemeldet."
            : n === 1
              ? `Passwort geändert. ${n} andere Anmeldung wurde beendet. Dieses Gerät bleibt angemeldet.`
              : `Passwort geändert. ${n} andere Anmeldungen wurden beendet. Dieses Gerät bleibt angemeldet.`
          : n === 0
            ? "Es gab keine andere aktive Anmeldung. Dieses Gerät bleibt angemeldet."
            : n === 1
              ? `${n} andere Anmeldung beendet. Dieses Gerät bleibt angemeldet.`
              : `${n} andere Anmeldungen beendet. Dieses Gerät bleibt angemeldet.`,
      );
      requestAnimationFrame(() => successRef.current?.focus());
      load();
    } catch (error) {
      if (!controller.signal.aborted && sameConnection(connection)) fail(error);
    } finally {
      if (operation.current === controller) {
        operation.current = null;
        setRunning(null);
      }
    }
  };

  const submitPassword = (event: FormEvent) => {
    event.preventDefault();
    if (running || limited) return;
    if (current === "") return setFormError({ kind: "empty_current", text: "Bitte gib dein aktuelles Passwort ein." });
    if (next === "") return setFormError({ kind: "empty_next", text: "Bitte gib ein neues Passwort ein." });
    if (codePoints(current) > 128 || codePoints(next) > 128) return setFormError({ kind: "too_long", text: "Höchstens 128 Zeichen." });
    if (next !== repeat) return setFormError({ kind: "mismatch", text: "Die beiden neuen Passwörter stimmen nicht überein." });
    void run("password", (signal) => changePassword(connection, current, next, signal));
  };

  const submitOthers = (event: FormEvent) => {
    event.preventDefault();
    if (running || limited) return;
    if (current === "") return setFormError({ kind: "empty_current", text: "Bitte bestätige mit deinem aktuellen Passwort." });
    if (codePoints(current) > 128) return setFormError({ kind: "too_long", text: "Höchstens 128 Zeichen." });
    void run("others", (signal) => signOutOtherSessions(connection, current, signal));
  };

  const onFormKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      closeForm();
    }
  };

  const fieldError = (kinds: string[]) => (formError && kinds.includes(formError.kind) ? formError.text : "");
  const alertError = formError && !["empty_current", "wrong_password", "empty_next", "mismatch"].includes(formError.kind) ? formError : null;
  const alertText = alertError
    ? alertError.kind === "rate_limited" && limited
      ? `${alertError.text} Bitte in ${remaining} s erneut versuchen.`
      : alertError.text
    : "";
  const statusLine = !alertText
    ? !online
      ? "Offline – zum Ändern wird eine Verbindung benötigt."
      : limited
        ? `Zu viele Versuche. Bitte in ${remaining} s erneut versuchen.`
        : ""
    : "";
  const busy = running !== null;
  const submitDisabled = busy || limited || !online;

  const passwordInput = (
    name: "current-password" | "new-password" | "repeat-password",
    value: string,
    onChange: (value: string) => void,
    ref?: React.Ref<HTMLInputElement>,
  ) => (
    <input
      ref={ref}
      type={revealed ? "text" : "password"}
      name={name}
      autoComplete={name === "current-password" ? "current-password" : "new-password"}
      autoCapitalize="none"
      autoCorrect="off"
      spellCheck={false}
      disabled={busy}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    />
  );

  const typeCurrent = (value: string) => {
    setCurrent(value);
    if (formError && (formError.kind === "empty_current" || formError.kind === "wrong_password")) setFormError(null);
  };
  const typeNext = (value: string) => {
    setNext(value);
    if (formError && (formError.kind === "empty_next" || formError.kind === "mismatch")) setFormError(null);
  };
  const typeRepeat = (value: string) => {
    setRepeat(value);
    if (formError?.kind === "mismatch") setFormError(null);
  };

  const formFooter = (label: string, busyLabel: string, danger: boolean) => (
    <>
      {alertText ? (
        <p className="am-alert" role="alert">
          <CircleAlert size={16} aria-hidden="true" />
          {alertText}
        </p>
      ) : statusLine ? (
        <p className="am-status" role="status">
          {!online ? <WifiOff size={16} aria-hidden="true" /> : null}
          {statusLine}
        </p>
      ) : null}
      <div className="account-actions">
        <button type="submit" className={danger ? "primary-button am-danger" : "primary-button"} disabled={submitDisabled}>
          {busy ? <LoaderCircle size={18} className="spin" aria-hidden="true" /> : null}
          {busy ? busyLabel : label}
        </button>
        <button type="button" className="text-button" onClick={closeForm}>
          Abbrechen
        </button>
      </div>
    </>
  );

  const revealButton = (show: string, hide: string) => (
    <button type="button" className="text-button am-reveal" aria-pressed={revealed} onClick={() => setRevealed((value) => !value)}>
      {revealed ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
      {revealed ? hide : show}
    </button>
  );

  const closeButton = (
    <button type="button" className="icon-button am-close" aria-label="Schließen" onClick={closeForm}>
      <X size={16} aria-hidden="true" />
    </button>
  );
  const hiddenUser = <input type="text" name="username" autoComplete="username" value={username} readOnly hidden />;

  return (
    <div className="am-manage">
      <AccountSummary username={username} serverUrl={connection.serverUrl} details={details} />
      {phase === "loading" && !details ? <p className="am-status">Kontodetails werden geladen …</p> : null}
      {phase === "error" ? (
        <div className="am-load-error">
          <p className="am-alert" role="alert">
            {loadKind === "offline" ? <WifiOff size={16} aria-hidden="true" /> : <CircleAlert size={16} aria-hidden="true" />}
            {loadKind === "offline" ? "Offline – Kontodetails nicht verfügbar." : managementTexts[loadKind || "server"]}
          </p>
          <p className="am-hint">Du bleibst angemeldet. Liste und Fortschritt bleiben auf diesem Gerät erhalten.</p>
          <button type="button" className="outline-button" onClick={load}>
            <RefreshCw size={16} aria-hidden="true" />
            Erneut versuchen
          </button>
        </div>
      ) : null}
      {success ? (
        <p className="am-success" role="status" tabIndex={-1} ref={successRef}>
          <CircleCheck size={16} aria-hidden="true" />
          {success}
        </p>
      ) : null}
      {form === null ? (
        <div className="account-actions am-actions">
          <button type="button" className="outline-button" disabled={busy} onClick={(event) => openForm("password", event.currentTarget)}>
            <KeyRound size={16} aria-hidden="true" />
            Passwort ändern
          </button>
          <button type="button" className="outline-button" disabled={busy} onClick={(event) => openForm("others", event.currentTarget)}>
            <MonitorSmartphone size={16} aria-hidden="true" />
            Andere Geräte abmelden
          </button>
        </div>
      ) : form === "password" ? (
        <form ref={formRef} className="am-form" onSubmit={submitPassword} onKeyDown={onFormKey} noValidate aria-label="Passwort ändern">
          <div className="am-form-head">
            <h3>Passwort ändern</h3>
            {closeButton}
          </div>
          <p className="am-hint">
            Nach der Änderung werden alle anderen Geräte abgemeldet. Dieses Gerät bleibt angemeldet, deine Daten bleiben erhalten.
          </p>
          {hiddenUser}
          <label className="am-field">
            <span>Aktuelles Passwort</span>
            {passwordInput("current-password", current, typeCurrent, currentField)}
            {fieldError(["empty_current", "wrong_password"]) ? <small className="am-field-error">{fieldError(["empty_current", "wrong_password"])}</small> : null}
          </label>
          <label className="am-field">
            <span>Neues Passwort</span>
            {passwordInput("new-password", next, typeNext)}
            <small className={fieldError(["empty_next"]) ? "am-field-error" : "am-hint"}>
              {fieldError(["empty_next"]) || "Beliebig lang, bis 128 Zeichen."}
            </small>
          </label>
          <label className="am-field">
            <span>Neues Passwort wiederholen</span>
            {passwordInput("repeat-password", repeat, typeRepeat)}
            <small className={fieldError(["mismatch"]) ? "am-field-error" : "am-hint"} aria-live="polite">
              {fieldError(["mismatch"]) || repeatHint(next, repeat)}
            </small>
          </label>
          {revealButton("Passwörter anzeigen", "Passwörter verbergen")}
          {formFooter("Passwort ändern", "Wird geändert …", false)}
        </form>
      ) : (
        <form ref={formRef} className="am-form is-warning" onSubmit={submitOthers} onKeyDown={onFormKey} noValidate aria-label="Andere Geräte abmelden?">
          <div className="am-form-head">
            <h3>Andere Geräte abmelden?</h3>
            {closeButton}
          </div>
          <p className="am-hint">
            {details && details.active_sessions > 1
              ? details.active_sessions - 1 === 1
                ? `Außer dieser gibt es noch 1 andere Anmeldung. `
                : `Außer dieser gibt es noch ${details.active_sessions - 1} andere Anmeldungen. `
              : ""}
            Alle anderen Fernseher, Handys und Computer müssen sich danach neu anmelden. Dieses Gerät bleibt angemeldet, nichts wird gelöscht.
          </p>
          {hiddenUser}
          <label className="am-field">
            <span>Zur Bestätigung: aktuelles Passwort</span>
            {passwordInput("current-password", current, typeCurrent, currentField)}
            {fieldError(["empty_current", "wrong_password"]) ? <small className="am-field-error">{fieldError(["empty_current", "wrong_password"])}</small> : null}
          </label>
          {revealButton("Passwort anzeigen", "Passwort verbergen")}
          {formFooter("Ja, andere Geräte abmelden", "Wird abgemeldet …", true)}
        </form>
      )}
    </div>
  );
}
