// The AniList card of the section "Verbindungen": linking (OAuth, own client
// or personal token), the linked account with its list, and the facts.
import {
  BookOpen,
  Check,
  ChevronDown,
  ChevronUp,
  CircleAlert,
  Copy,
  ExternalLink,
  KeyRound,
  Link2,
  ListVideo,
  LoaderCircle,
  RefreshCw,
  Search,
  Unlink,
  WifiOff,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { ACCOUNT_KEY, getCredentials, useAccount } from "../account/accountStore";
import { ANILIST_AUTH_GUIDE, ANILIST_CALLBACK_URL, ANILIST_DEVELOPER_PAGE } from "../config/services";
import { openAniListPage } from "../host/native";
import { pushBackAction } from "../screens/shared/backActions";
import { Poster } from "../screens/shared/Poster";
import {
  anilistMessage,
  effectiveFilter,
  failureText,
  filterEntries,
  formatLabels,
  moreLabel,
  PAGE_SIZE,
  sortEntries,
  STATUS_ORDER,
  statusLabels,
  timerAt,
  TOOLS_FROM,
} from "./anilistMessage";
import {
  CLIENT_ID_RULE,
  CLIENT_SECRET_RULE,
  connectAniListToken,
  disconnectAniList,
  loadAniListCollection,
  refreshAniListStatus,
  saveAniListClient,
  startAniListOAuth,
  syncAniList,
  useAniListCollection,
  useAniListStatus,
  type AniListCollectionEntry,
  type AniListLinkStatus,
} from "./anilistStore";
import { SignInButton } from "../screens/shared/SignInButton";

const REFRESH_AFTER_MS = 15_000;
const notSetUp =
  "Anmelden mit AniList ist für dein Tovel-Konto noch nicht eingerichtet. Richte deinen eigenen AniList-Client ein oder verwende ein persönliches Token.";
const hiddenTexts = new Set(["Konto wurde gewechselt.", "AniList-Anfrage läuft bereits."]);

const clock = new Intl.DateTimeFormat("de-DE", { hour: "2-digit", minute: "2-digit" });
const dateTime = new Intl.DateTimeFormat("de-DE", { day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit" });

export interface AniListPanelProps {
  onSignIn?: () => void;
  onFindAnime?: (title: string) => void;
}

export function AniListPanel({ onSignIn, onFindAnime }: AniListPanelProps) {
  const account = useAccount();
  const signedIn = account.mode === "account" && account.user !== null;
  return (
    <section className="settings-card al-panel" aria-labelledby="al-heading">
      <h2 id="al-heading" className="settings-title">
        <Link2 size={18} aria-hidden="true" />
        AniList
      </h2>
      <p className="card-subtitle">Gesehene Anime-Folgen mit deinem AniList-Konto abgleichen.</p>
      {signedIn ? (
        <AniListManager key={`${account.serverUrl}|${account.user!.id}`} userId={account.user!.id} onSignIn={onSignIn} onFindAnime={onFindAnime} />
      ) : (
        <>
          <p className="al-note">
            AniList lässt sich nur mit einem persönlichen Tovel-Konto verbinden – die Verbindung gehört zu deinem Konto, nicht zu
            diesem Gerät. Als Gast schaust du weiter ganz normal.
          </p>
          <SignInButton onSignIn={onSignIn} />
        </>
      )}
    </section>
  );
}

function storedExpiry(userId: string): number {
  try {
    const stored = JSON.parse(localStorage.getItem(ACCOUNT_KEY) ?? "null") as { mode?: unknown; user?: { id?: unknown }; expires_at?: unknown } | null;
    if (stored?.mode === "account" && stored.user?.id === userId && typeof stored.expires_at === "number") return stored.expires_at;
  } catch {
    // No stored expiry: nothing to wait for.
  }
  return 0;
}

function AniListManager({ userId, onSignIn, onFindAnime }: { userId: string } & AniListPanelProps) {
  const status = useAniListStatus();
  const entries = useAniListCollection();
  const [, setRedraw] = useState(0);
  const redraw = useCallback(() => setRedraw((n) => n + 1), []);
  const [oauthPending, setOAuthPending] = useState(false);
  const [ownError, setOwnError] = useState("");
  const [tokenOpen, setTokenOpen] = useState(false);
  const [savingClient, setSavingClient] = useState(false);
  const [clientError, setClientError] = useState("");
  const [clientSaved, setClientSaved] = useState(false);
  const [statusSeen, setStatusSeen] = useState(false);
  const [listPhase, setListPhase] = useState<"idle" | "loading" | "ready" | "error">("idle");
  const [listError, setListError] = useState("");
  const [offlineAtLoad, setOfflineAtLoad] = useState(false);
  const lastRefresh = useRef(0);
  const mounted = useRef(true);
  const listLoad = useRef(0);
  const tokenLinking = useRef(false);
  const live = useRef({ status, oauthPending });
  live.current = { status, oauthPending };

  const refresh = useCallback(() => {
    lastRefresh.current = Date.now();
    void refreshAniListStatus();
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (getCredentials()) refresh();
    const onReturn = () => {
      redraw();
      const { status: now, oauthPending: pending } = live.current;
      if (!getCredentials() || now.status === "loading" || now.status === "syncing") return;
      if (pending || Date.now() - lastRefresh.current > REFRESH_AFTER_MS) {
        setOAuthPending(false);
        refresh();
      }
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") onReturn();
    };
    window.addEventListener("focus", onReturn);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      mounted.current = false;
      window.removeEventListener("focus", onReturn);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [refresh, redraw]);

  // Redraw when the stored sign-in expires, so the expired view shows by itself.
  useEffect(() => {
    const expiry = storedExpiry(userId);
    return expiry > 0 ? timerAt(expiry + 250, redraw) : undefined;
  }, [userId, redraw]);
  // Redraw when AniList's cooldown ends.
  useEffect(() => {
    const until = status.cooldownUntil ?? 0;
    return until > Date.now() ? timerAt(until, redraw) : undefined;
  }, [status.cooldownUntil, redraw]);

  useEffect(() => {
    if (status.status === "connected" || status.status === "disconnected" || status.status === "syncing") setStatusSeen(true);
    if (status.status === "unavailable") setStatusSeen(false);
  }, [status.status]);
  useEffect(() => setOwnError(""), [status.connected, status.username]);

  const loadList = useCallback(async () => {
    const id = ++listLoad.current;
    setListPhase("loading");
    try {
      await loadAniListCollection();
      if (!mounted.current || id !== listLoad.current) return;
      setListPhase("ready");
      setOfflineAtLoad(!navigator.onLine);
    } catch (error) {
      if (!mounted.current || id !== listLoad.current) return;
      setListPhase("error");
      setListError(failureText(error, "AniList-Sammlung ist gerade nicht erreichbar."));
    }
  }, []);

  useEffect(() => {
    if (status.connected && listPhase === "idle" && !tokenLinking.current) void loadList();
    if (!status.connected && listPhase !== "idle" && status.status !== "syncing" && status.status !== "loading") {
      listLoad.current += 1;
      setListPhase("idle");
    }
  }, [status.connected, status.status, listPhase, loadList]);

  const showFailure = (error: unknown, fallback: string) => {
    const text = error instanceof Error ? error.message : "";
    if (hiddenTexts.has(text)) return;
    if (mounted.current) setOwnError(failureText(error, fallback));
  };

  const runAction = async (action: () => Promise<unknown>) => {
    if (!getCredentials()) return redraw();
    setOwnError("");
    try {
      await action();
    } catch (error) {
      showFailure(error, "AniList-Anfrage fehlgeschlagen.");
    }
  };

  const syncAction = async () => {
    let failure: unknown = null;
    try {
      await syncAniList();
    } catch (error) {
      failure = error;
    }
    if (mounted.current) await loadList();
    if (failure) throw failure;
  };

  const linkToken = (token: string) =>
    runAction(async () => {
      tokenLinking.current = true;
      try {
        await connectAniListToken(token);
        if (mounted.current) {
          setListPhase("loading");
          await syncAction();
        }
      } finally {
        tokenLinking.current = false;
      }
    });

  const startOAuth = async () => {
    if (!getCredentials()) return redraw();
    setOwnError("");
    try {
      const address = await startAniListOAuth();
      await openAniListPage(address);
      if (mounted.current) setOAuthPending(true);
    } catch (error) {
      const text = error instanceof Error ? error.message : "";
      if (text === "Konto wurde gewechselt.") return;
      if (text === "Eigene AniList-Client-Daten hinterlegen oder persönliches Token verwenden.") {
        setOwnError(notSetUp);
        setTokenOpen(true);
        refresh();
        return;
      }
      setOwnError(failureText(error, "AniList konnte nicht geöffnet werden."));
    }
  };

  const openPage = async (address: string) => {
    setOwnError("");
    try {
      await openAniListPage(address);
    } catch (error) {
      if (mounted.current) setOwnError(failureText(error, "AniList-Seite konnte nicht geöffnet werden."));
    }
  };

  const saveClient = async (id: string, secret: string): Promise<"saved" | "failed"> => {
    if (!getCredentials()) {
      redraw();
      return "failed";
    }
    setSavingClient(true);
    setClientError("");
    setClientSaved(false);
    setOwnError("");
    try {
      await saveAniListClient(id, secret);
      if (!mounted.current) return "failed";
      setClientSaved(true);
      return "saved";
    } catch (error) {
      const text = error instanceof Error ? error.message : "";
      if (text !== "Konto wurde gewechselt." && mounted.current) {
        setClientError(failureText(error, "AniList-Client konnte nicht gespeichert werden."));
      }
      return "failed";
    } finally {
      if (mounted.current) setSavingClient(false);
    }
  };

  const shownError = ownError || (status.status === "error" && !clientError ? anilistMessage(status.error) : "");
  const busy = status.status === "loading" || status.status === "syncing";

  if (!getCredentials() || status.error === "Mit persönlichem Tovel-Konto anmelden." || status.error === "Bitte erneut bei Tovel anmelden.") {
    return (
      <div className="al-expired">
        <p className="al-alert" role="alert">
          <CircleAlert size={16} aria-hidden="true" />
          <span>
            <b>Deine Tovel-Sitzung ist abgelaufen.</b> Melde dich erneut an, um AniList zu verwalten. Tovel funktioniert auf diesem Gerät
            normal weiter.
          </span>
        </p>
        <SignInButton onSignIn={onSignIn} again />
      </div>
    );
  }
  if (status.status === "unavailable" || (status.status === "loading" && !statusSeen)) {
    return <p className="al-status">AniList-Status wird geladen …</p>;
  }
  if (status.status === "error" && !statusSeen) {
    return (
      <div className="al-unreachable">
        <p className="al-alert" role="alert">
          <CircleAlert size={16} aria-hidden="true" />
          {anilistMessage(status.error) || "AniList-Status nicht erreichbar."}
        </p>
        <p className="al-hint">Tovel funktioniert normal weiter – dein Fortschritt bleibt auf diesem Gerät und in deinem Tovel-Konto gespeichert.</p>
        <button type="button" className="outline-button" onClick={refresh}>
          <RefreshCw size={16} aria-hidden="true" />
          Erneut versuchen
        </button>
      </div>
    );
  }
  if (status.connected) {
    return (
      <ConnectedView
        status={status}
        error={shownError}
        busy={busy}
        entries={entries}
        listPhase={listPhase}
        listError={listError}
        offlineAtLoad={offlineAtLoad}
        onSync={() => void runAction(syncAction)}
        onUnlink={() => void runAction(disconnectAniList)}
        onReload={() => void loadList()}
        onFindAnime={onFindAnime}
      />
    );
  }
  return (
    <div className="al-connect">
      <p className="al-note">
        Verbinde dein AniList-Konto, damit vollständig gesehene Anime-Folgen dort als Fortschritt erscheinen. Die Verbindung gilt für dein
        Tovel-Konto auf allen Geräten.
      </p>
      {shownError ? (
        <p className="al-alert" role="alert">
          <CircleAlert size={16} aria-hidden="true" />
          <span>
            {shownError} Tovel funktioniert normal weiter.
          </span>
        </p>
      ) : null}
      {status.oauthAvailable ? (
        <OAuthBlock
          status={status}
          busy={busy}
          pending={oauthPending}
          clientSaved={clientSaved}
          onConnect={() => void startOAuth()}
          onCheck={() => {
            setOAuthPending(false);
            refresh();
          }}
          clientForm={<AniListClientForm saving={savingClient} busy={busy} error={clientError} onSave={saveClient} onOpenDeveloper={() => void openPage(ANILIST_DEVELOPER_PAGE)} />}
        />
      ) : (
        <>
          <p className="al-notice">
            <CircleAlert size={16} aria-hidden="true" />
            Anmelden mit AniList ist für dein Tovel-Konto noch nicht eingerichtet. Richte einmalig deinen eigenen AniList-API-Client ein – oder
            verbinde dich unten mit einem persönlichen AniList-Token.
          </p>
          <AniListClientForm saving={savingClient} busy={busy} error={clientError} onSave={saveClient} onOpenDeveloper={() => void openPage(ANILIST_DEVELOPER_PAGE)} />
        </>
      )}
      <button type="button" className="text-button al-toggle" aria-expanded={tokenOpen} onClick={() => setTokenOpen((open) => !open)}>
        <KeyRound size={16} aria-hidden="true" />
        {status.oauthAvailable ? "Stattdessen persönliches Token verwenden" : "Mit persönlichem Token verbinden"}
        {tokenOpen ? <ChevronUp size={16} aria-hidden="true" /> : <ChevronDown size={16} aria-hidden="true" />}
      </button>
      {tokenOpen ? (
        <TokenForm
          loading={status.status === "loading"}
          busy={busy}
          onDeveloper={() => void openPage(ANILIST_DEVELOPER_PAGE)}
          onGuide={() => void openPage(ANILIST_AUTH_GUIDE)}
          onSubmit={(token) => void linkToken(token)}
        />
      ) : null}
      <AniListFacts />
    </div>
  );
}

function OAuthBlock(props: {
  status: AniListLinkStatus;
  busy: boolean;
  pending: boolean;
  clientSaved: boolean;
  onConnect: () => void;
  onCheck: () => void;
  clientForm: React.ReactNode;
}) {
  const [clientOpen, setClientOpen] = useState(false);
  const { status } = props;
  return (
    <div className="al-oauth">
      <button type="button" className="primary-button" disabled={props.busy || props.pending} onClick={props.onConnect}>
        <ExternalLink size={18} aria-hidden="true" />
        Mit AniList verbinden
      </button>
      {props.pending ? (
        <>
          <p className="al-status" role="status">
            AniList ist im Browser geöffnet. Bestätige dort den Zugriff und kehre dann zu Tovel zurück – der Status wird beim Zurückkehren
            aktualisiert.
          </p>
          <button type="button" className="outline-button" onClick={props.onCheck}>
            <RefreshCw size={16} aria-hidden="true" />
            Status prüfen
          </button>
        </>
      ) : (
        <p className="al-hint">Öffnet die offizielle AniList-Anmeldung im Browser. Tovel sieht dein AniList-Passwort nie.</p>
      )}
      {props.clientSaved ? <p className="al-success">Dein AniList-Client ist gespeichert. Du kannst dich jetzt mit AniList verbinden.</p> : null}
      {status.oauthClientConfigured ? (
        <p className="al-hint">
          Eigener AniList-Client aktiv{status.oauthClientId ? ` · Client-ID ${status.oauthClientId}` : ""}
        </p>
      ) : null}
      <button type="button" className="text-button al-toggle" aria-expanded={clientOpen} onClick={() => setClientOpen((open) => !open)}>
        <KeyRound size={16} aria-hidden="true" />
        {status.oauthClientConfigured ? "Eigenen AniList-Client ändern" : "Eigenen AniList-Client verwenden"}
        {clientOpen ? <ChevronUp size={16} aria-hidden="true" /> : <ChevronDown size={16} aria-hidden="true" />}
      </button>
      {clientOpen ? props.clientForm : null}
    </div>
  );
}

function TokenForm(props: { loading: boolean; busy: boolean; onDeveloper: () => void; onGuide: () => void; onSubmit: (token: string) => void }) {
  const field = useRef<HTMLInputElement>(null);
  const [blank, setBlank] = useState(false);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const input = field.current!;
    const token = input.value;
    input.value = ""; // the token leaves the field before any request
    if (token.trim() === "") {
      setBlank(true);
      input.focus();
      return;
    }
    setBlank(false);
    props.onSubmit(token);
  };
  return (
    <form className="al-token" onSubmit={submit} noValidate>
      <ol className="al-steps">
        <li>Lege bei AniList unter Einstellungen → Entwickler einen eigenen API-Client an.</li>
        <li>Rufe damit wie in der AniList-Anleitung beschrieben dein persönliches Zugriffstoken ab.</li>
        <li>Füge das Token hier ein. Tovel prüft es bei AniList und bewahrt es nur auf deinem Tovel-Server auf – nicht auf diesem Gerät.</li>
      </ol>
      <div className="account-actions">
        <button type="button" className="outline-button" onClick={props.onDeveloper}>
          <ExternalLink size={16} aria-hidden="true" />
          Entwickler-Einstellungen
        </button>
        <button type="button" className="outline-button" onClick={props.onGuide}>
          <BookOpen size={16} aria-hidden="true" />
          Anleitung
        </button>
      </div>
      <label className={`al-field${blank ? " is-invalid" : ""}`}>
        <span>Persönliches AniList-Token</span>
        <input
          ref={field}
          type="password"
          name="anilist-token"
          autoComplete="off"
          autoCapitalize="none"
          autoCorrect="off"
          spellCheck={false}
          data-1p-ignore="true"
          data-lpignore="true"
          aria-invalid={blank}
          disabled={props.loading}
        />
        <small className="al-hint">{blank ? "Bitte füge zuerst dein Token ein." : "Das Feld wird nach jedem Versuch geleert. Teile dein Token mit niemandem."}</small>
      </label>
      <button type="submit" className="primary-button" disabled={props.busy}>
        {props.loading ? <LoaderCircle size={18} className="spin" aria-hidden="true" /> : <Link2 size={18} aria-hidden="true" />}
        {props.loading ? "Wird geprüft …" : "Token prüfen und verbinden"}
      </button>
    </form>
  );
}

function clipboardWritable(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.clipboard?.writeText === "function" && window.isSecureContext !== false;
}

function AniListClientForm(props: {
  saving: boolean;
  busy: boolean;
  error: string;
  onSave: (id: string, secret: string) => Promise<"saved" | "failed">;
  onOpenDeveloper: () => void;
}) {
  const idField = useRef<HTMLInputElement>(null);
  const secretField = useRef<HTMLInputElement>(null);
  const [bad, setBad] = useState<"" | "id" | "secret">("");
  const [copy, setCopy] = useState<"idle" | "done" | "failed">("idle");
  useEffect(() => {
    if (copy === "idle") return;
    const timer = setTimeout(() => setCopy("idle"), 4000);
    return () => clearTimeout(timer);
  }, [copy]);
  const copyAddress = () => {
    navigator.clipboard.writeText(ANILIST_CALLBACK_URL).then(
      () => setCopy("done"),
      () => setCopy("failed"),
    );
  };
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (props.saving) return;
    const id = idField.current!.value.trim();
    const secret = secretField.current!.value;
    secretField.current!.value = ""; // the secret leaves the field before any request
    if (!CLIENT_ID_RULE.test(id)) {
      setBad("id");
      idField.current!.focus();
      return;
    }
    if (!CLIENT_SECRET_RULE.test(secret)) {
      setBad("secret");
      secretField.current!.focus();
      return;
    }
    setBad("");
    if ((await props.onSave(id, secret)) === "saved" && idField.current) idField.current.value = "";
  };
  const hint =
    bad === "id"
      ? "Die Client-ID besteht nur aus Ziffern (1–20 Stellen)."
      : bad === "secret"
        ? "Das Client-Secret muss 16–512 sichtbare ASCII-Zeichen lang sein – ohne Leerzeichen oder Zeilenumbruch. Bitte erneut einfügen."
        : "Das Secret-Feld wird nach jedem Versuch geleert. Tovel zeigt das Secret nie wieder an.";
  return (
    <form className="al-client" aria-label="Eigener AniList-Client" onSubmit={(event) => void submit(event)} noValidate>
      <h3>Eigenen AniList-Client einrichten</h3>
      <ol className="al-steps">
        <li>Öffne die AniList-Entwickler-Einstellungen und lege mit „Create New Client“ einen neuen API-Client an.</li>
        <li>Name: Tovel</li>
        <li>
          Redirect URL – genau so übernehmen: <code data-testid="anilist-redirect-url">{ANILIST_CALLBACK_URL}</code>
        </li>
        <li>
          Speichern, dann Client-ID und Client-Secret von AniList hier eintragen. Beides gehört nur zu deinem Tovel-Konto und wird auf deinem
          Tovel-Server gespeichert – nicht auf diesem Gerät.
        </li>
      </ol>
      <div className="account-actions">
        <button type="button" className="outline-button" onClick={props.onOpenDeveloper}>
          <ExternalLink size={16} aria-hidden="true" />
          AniList-Entwicklerseite öffnen
        </button>
        {clipboardWritable() ? (
          <button type="button" className="outline-button" onClick={copyAddress}>
            {copy === "done" ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
            {copy === "done" ? "Redirect URL kopiert" : "Redirect URL kopieren"}
          </button>
        ) : null}
      </div>
      <p className="al-copy-status" role="status">
        {copy === "done" ? <span className="sr-only">Redirect URL in die Zwischenablage kopiert.</span> : null}
        {copy === "failed" ? "Kopieren nicht möglich – bitte die Adresse oben manuell übernehmen." : null}
      </p>
      <label className={`al-field${bad === "id" ? " is-invalid" : ""}`}>
        <span>Client-ID</span>
        <input ref={idField} type="text" inputMode="numeric" maxLength={20} name="anilist-client-id" autoComplete="off" disabled={props.saving} />
      </label>
      <label className={`al-field${bad === "secret" ? " is-invalid" : ""}`}>
        <span>Client-Secret</span>
        <input
          ref={secretField}
          type="password"
          maxLength={512}
          name="anilist-client-secret"
          autoComplete="off"
          data-1p-ignore="true"
          data-lpignore="true"
          disabled={props.saving}
        />
      </label>
      <small className="al-hint">{hint}</small>
      {props.error ? (
        <p className="al-alert" role="alert">
          <CircleAlert size={16} aria-hidden="true" />
          <span>
            {props.error} Prüfe Client-ID, Secret und Redirect URL bei AniList und versuche es erneut.
          </span>
        </p>
      ) : null}
      <button type="submit" className="primary-button" disabled={props.saving || props.busy}>
        {props.saving ? <LoaderCircle size={18} className="spin" aria-hidden="true" /> : <Check size={18} aria-hidden="true" />}
        {props.saving ? "Wird gespeichert …" : "Client speichern"}
      </button>
    </form>
  );
}

function ConnectedView(props: {
  status: AniListLinkStatus;
  error: string;
  busy: boolean;
  entries: AniListCollectionEntry[];
  listPhase: string;
  listError: string;
  offlineAtLoad: boolean;
  onSync: () => void;
  onUnlink: () => void;
  onReload: () => void;
  onFindAnime?: (title: string) => void;
}) {
  const { status } = props;
  const [confirming, setConfirming] = useState(false);
  const unlinkButton = useRef<HTMLButtonElement>(null);
  const stayButton = useRef<HTMLButtonElement>(null);
  const closeConfirm = useCallback(() => {
    setConfirming(false);
    requestAnimationFrame(() => unlinkButton.current?.focus());
  }, []);
  useEffect(() => {
    if (!confirming) return;
    stayButton.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeConfirm();
    };
    window.addEventListener("keydown", onKey);
    const pop = pushBackAction(() => {
      closeConfirm();
      return true;
    });
    return () => {
      window.removeEventListener("keydown", onKey);
      pop();
    };
  }, [confirming, closeConfirm]);
  const cooldown = (status.cooldownUntil ?? 0) > Date.now() ? clock.format(status.cooldownUntil) : "";
  const syncing = status.status === "syncing";
  return (
    <div className="al-connected">
      <div className="al-account">
        <span className="al-avatar" aria-hidden="true">
          <Check size={18} />
        </span>
        <span>
          <small>Verbunden als</small>
          <b>{status.username ?? "AniList-Konto"}</b>
        </span>
        <span className={`chip al-chip${syncing ? " is-syncing" : ""}`}>
          {syncing ? <LoaderCircle size={14} className="spin" aria-hidden="true" /> : null}
          {syncing ? "Gleicht ab" : "Verbunden"}
        </span>
      </div>
      <dl className="al-facts-line">
        <div>
          <dt>Letzter Abgleich</dt>
          <dd>{status.lastSync > 0 ? `${dateTime.format(status.lastSync).replace(",", ",")} Uhr` : "Noch nicht abgeglichen"}</dd>
        </div>
        <div>
          <dt>Offen</dt>
          <dd>
            {status.pending > 0
              ? `${status.pending} ${status.pending === 1 ? "Eintrag" : "Einträge"} ohne eindeutige Zuordnung`
              : status.lastSync > 0
                ? "Keine"
                : "–"}
          </dd>
        </div>
      </dl>
      {syncing ? <p className="al-status">Abgleich mit AniList läuft … Du kannst Tovel währenddessen normal nutzen.</p> : null}
      {props.error ? (
        <p className="al-alert" role="alert">
          <CircleAlert size={16} aria-hidden="true" />
          <span>
            {props.error} Tovel funktioniert normal weiter – dein Fortschritt bleibt in Tovel gespeichert.
          </span>
        </p>
      ) : status.error && status.status !== "error" ? (
        <p className="al-notice">
          <CircleAlert size={16} aria-hidden="true" />
          {anilistMessage(status.error)}
        </p>
      ) : null}
      {cooldown ? (
        <p className="al-notice">
          <CircleAlert size={16} aria-hidden="true" />
          AniList bremst gerade Anfragen. Abgleich wieder ab {cooldown} Uhr möglich.
        </p>
      ) : null}
      <AniListCollection {...props} syncing={syncing} />
      <AniListFacts />
      <div className="account-actions">
        <button type="button" className="primary-button" disabled={props.busy || cooldown !== ""} onClick={props.onSync}>
          <RefreshCw size={18} className={syncing ? "spin" : undefined} aria-hidden="true" />
          {syncing ? "Gleicht ab …" : cooldown ? `Ab ${cooldown} Uhr` : "Jetzt abgleichen"}
        </button>
        <button ref={unlinkButton} type="button" className="outline-button" disabled={props.busy} onClick={() => setConfirming(true)}>
          <Unlink size={18} aria-hidden="true" />
          Trennen
        </button>
      </div>
      {confirming ? (
        <div className="al-confirm" role="alertdialog" aria-label="AniList trennen?">
          <h3>AniList trennen?</h3>
          <p>
            Tovel löscht nur seinen gespeicherten Zugang und überträgt nichts mehr. Deine Listen auf AniList und dein Fortschritt in Tovel bleiben
            unverändert. Den App-Zugriff kannst du zusätzlich in den AniList-Einstellungen unter „Apps“ widerrufen.
          </p>
          <div className="account-actions">
            <button ref={stayButton} type="button" className="outline-button" onClick={closeConfirm}>
              Verbunden bleiben
            </button>
            <button
              type="button"
              className="primary-button am-danger"
              onClick={() => {
                setConfirming(false);
                props.onUnlink();
              }}
            >
              Trennen
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}

function AniListCollection(props: {
  status: AniListLinkStatus;
  entries: AniListCollectionEntry[];
  listPhase: string;
  listError: string;
  offlineAtLoad: boolean;
  syncing: boolean;
  onReload: () => void;
  onFindAnime?: (title: string) => void;
}) {
  const [filter, setFilter] = useState("ALL");
  const [search, setSearch] = useState("");
  const [shown, setShown] = useState(PAGE_SIZE);
  const sorted = sortEntries(props.entries);
  const unmapped = sorted.filter((entry) => !entry.mapped).length;
  const chosen = effectiveFilter(sorted, filter);
  const passing = filterEntries(sorted, chosen, search);
  const total = sorted.length;
  const { lastSync } = props.status;
  const choose = (next: string) => {
    setFilter(next);
    setShown(PAGE_SIZE);
  };
  return (
    <div className="al-list">
      <div className="al-list-head">
        <ListVideo size={18} aria-hidden="true" />
        <span>
          <b>Deine AniList-Liste</b>
          <small>
            {total > 0
              ? `${total} Anime${unmapped > 0 ? ` · ${unmapped} ohne Tovel-Zuordnung` : ""}${lastSync > 0 ? ` · letzter Abgleich ${dateTime.format(lastSync)} Uhr` : ""}`
              : "Nur Anzeige – Tovel ändert hier nichts."}
          </small>
        </span>
        {props.listPhase === "loading" && total > 0 ? <LoaderCircle size={16} className="spin" aria-label="Liste wird aktualisiert" /> : null}
      </div>
      {props.listPhase === "loading" && total === 0 ? (
        <p className="al-status">{props.syncing ? "Deine Liste wird von AniList übernommen …" : "AniList-Liste wird geladen …"}</p>
      ) : null}
      {props.listPhase === "error" ? (
        <div className="al-list-error">
          <p className="al-alert" role="alert">
            <CircleAlert size={16} aria-hidden="true" />
            <span>
              {props.listError || "AniList-Sammlung ist gerade nicht erreichbar."}{" "}
              {total > 0
                ? "Unten siehst du die zuletzt geladene Liste – sie ist eventuell nicht aktuell."
                : "Auf diesem Gerät ist noch keine Kopie deiner Liste gespeichert."}
            </span>
          </p>
          <button type="button" className="outline-button" onClick={props.onReload}>
            <RefreshCw size={16} aria-hidden="true" />
            Liste erneut laden
          </button>
        </div>
      ) : null}
      {props.listPhase === "ready" && props.offlineAtLoad && total > 0 ? (
        <p className="al-notice">
          <WifiOff size={16} aria-hidden="true" />
          Offline – du siehst die zuletzt auf diesem Gerät gespeicherte Kopie. Sie ist eventuell nicht aktuell.
        </p>
      ) : null}
      {props.listPhase === "ready" && total === 0 ? (
        <p className="al-status">
          {props.offlineAtLoad
            ? "Offline – auf diesem Gerät ist keine Kopie deiner AniList-Liste gespeichert."
            : lastSync > 0
              ? "Beim letzten Abgleich hat AniList keine Anime-Einträge geliefert."
              : "Noch nicht abgeglichen. Nach dem ersten Abgleich erscheint hier deine AniList-Liste."}
        </p>
      ) : null}
      {total > 0 ? (
        <>
          <p className="al-hint">
            Titel „ohne Tovel-Zuordnung“ hat Tovel noch keinem abspielbaren Titel in deiner Tovel-Liste zugeordnet. Über „In Tovel suchen“ findest
            du ihn in der normalen Suche und wählst selbst den passenden Titel. Fortschritt wird derzeit nur für die erste Staffel abgeglichen.
          </p>
          {total >= 1000 ? (
            <p className="al-notice">Tovel zeigt höchstens 1000 Einträge. Weitere Einträge deiner AniList-Liste sind hier nicht sichtbar.</p>
          ) : null}
        </>
      ) : null}
      {total >= TOOLS_FROM ? (
        <div className="al-tools">
          <label className="al-search">
            <Search size={16} aria-hidden="true" />
            <input
              type="search"
              placeholder="Liste durchsuchen"
              aria-label="In deiner AniList-Liste suchen"
              maxLength={120}
              value={search}
              onChange={(event) => {
                setSearch(event.target.value);
                setShown(PAGE_SIZE);
              }}
            />
          </label>
          <div className="al-chips" role="group" aria-label="Nach Status filtern">
            <button type="button" className="chip" aria-pressed={chosen === "ALL"} onClick={() => choose("ALL")}>
              Alle {total}
            </button>
            {STATUS_ORDER.map((id) => {
              const count = sorted.filter((entry) => entry.status === id).length;
              return count > 0 ? (
                <button key={id} type="button" className="chip" aria-pressed={chosen === id} onClick={() => choose(id)}>
                  {statusLabels[id]} {count}
                </button>
              ) : null;
            })}
            {unmapped > 0 ? (
              <button type="button" className="chip" aria-pressed={chosen === "UNMAPPED"} onClick={() => choose("UNMAPPED")}>
                Ohne Zuordnung {unmapped}
              </button>
            ) : null}
          </div>
          <span className="sr-only" aria-live="polite">
            {passing.length === 1 ? "1 Eintrag" : `${passing.length} Einträge`}
          </span>
        </div>
      ) : null}
      {total > 0 && passing.length === 0 ? <p className="al-status">Kein Eintrag passt zu deiner Auswahl.</p> : null}
      {passing.length > 0 ? (
        <ul className="al-entries">
          {passing.slice(0, shown).map((entry) => (
            <AniListEntry key={entry.id} entry={entry} onFindAnime={props.onFindAnime} />
          ))}
        </ul>
      ) : null}
      {passing.length > shown ? (
        <button type="button" className="outline-button al-more" onClick={() => setShown((count) => count + PAGE_SIZE)}>
          {moreLabel(shown, passing.length)}
        </button>
      ) : null}
    </div>
  );
}

function AniListEntry({ entry, onFindAnime }: { entry: AniListCollectionEntry; onFindAnime?: (title: string) => void }) {
  const label = statusLabels[entry.status];
  const meta = [entry.year, entry.format ? formatLabels[entry.format] : undefined].filter(Boolean).join(" · ");
  const progressText = entry.episodes
    ? `${entry.progress} / ${entry.episodes} ${entry.episodes === 1 ? "Folge" : "Folgen"}`
    : entry.progress === 1
      ? "1 Folge gesehen"
      : `${entry.progress} Folgen gesehen`;
  return (
    <li className="al-entry" data-mapped={entry.mapped ? "true" : "false"}>
      <Poster url={entry.cover || null} title={entry.title} className="al-cover" />
      <div className="al-entry-copy">
        <b>{entry.title}</b>
        {meta ? <small>{meta}</small> : null}
        <small>
          {label} · {entry.mapped ? (
            <>
              <Check size={12} aria-hidden="true" /> Tovel-Zuordnung vorhanden
            </>
          ) : (
            "Ohne Tovel-Zuordnung"
          )}
        </small>
        <small>{progressText}</small>
        {entry.episodes ? (
          <span className="al-bar">
            <span style={{ width: `${Math.round(100 * Math.min(1, entry.progress / entry.episodes))}%` }} />
          </span>
        ) : null}
        {entry.mapped && (entry.status === "PAUSED" || entry.status === "COMPLETED" || entry.status === "DROPPED") ? (
          <small className="al-entry-note">Status „{label}“ – Tovel überträgt hier keinen Fortschritt.</small>
        ) : null}
      </div>
      {onFindAnime ? (
        <button type="button" className="text-button" onClick={() => onFindAnime(entry.title)}>
          <Search size={14} aria-hidden="true" />
          In Tovel suchen
        </button>
      ) : null}
    </li>
  );
}

function AniListFacts() {
  const [open, setOpen] = useState(false);
  return (
    <div className="al-facts">
      <button type="button" className="text-button al-toggle" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        <BookOpen size={16} aria-hidden="true" />
        Was wird abgeglichen?
        {open ? <ChevronUp size={16} aria-hidden="true" /> : <ChevronDown size={16} aria-hidden="true" />}
      </button>
      {open ? (
        <ul>
          <li>
            <b>Nur ganze Folgen:</b> Vollständig gesehene Folgen werden als Folgenzahl zu AniList übertragen. Die genaue Stelle in Sekunden bleibt nur
            in Tovel.
          </li>
          <li>
            <b>Nichts wird überschrieben:</b> Tovel ändert auf AniList keine Bewertung, keinen Status und keine Notizen und löscht keine Einträge.
            Pausierte, abgebrochene und abgeschlossene Einträge bleiben wie sie sind.
          </li>
          <li>
            <b>Nur eindeutige Anime:</b> Abgeglichen werden nur Anime, die Tovel eindeutig einem abspielbaren Titel zuordnen kann – derzeit nur die
            erste Staffel. Spätere Staffeln rät Tovel nicht; sie bleiben als offen gezählt.
          </li>
          <li>
            <b>Keine Serien oder Filme:</b> Serien und Filme aus Tovel werden nicht mit AniList abgeglichen.
          </li>
        </ul>
      ) : null}
    </div>
  );
}
