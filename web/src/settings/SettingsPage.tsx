// The settings page: an overview of six sections, or one open section. Every
// change takes effect at once through the root's callbacks; the page itself
// writes nothing and talks to servers only through its panels.
import {
  ArrowLeft,
  Check,
  ChevronDown,
  ChevronRight,
  Clapperboard,
  Download,
  LoaderCircle,
  LogIn,
  LogOut,
  Moon,
  Palette,
  RefreshCw,
  Search,
  ShieldCheck,
  Shuffle,
  Tv,
  UserPlus,
  UserRound,
} from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { accentOptions, appearanceOptions, normalizeAccent, normalizeAppearance } from "../appearance/appearance";
import { normalizePerformanceMode, performanceModes, probeDevicePerformance } from "../performance/performanceMode";
import { SleepTimerPicker } from "../playback/SleepTimerPicker";
import { usePageBack } from "../screens/shared/backActions";
import { BrandMark } from "../screens/shared/BrandMark";
import { ToggleSetting } from "../screens/shared/ToggleSetting";
import { serverHost } from "../signin/authInput";
import { useAppUpdate } from "./updateStore";
import { AccountSecurityPanel } from "./AccountSecurityPanel";
import { AniListPanel } from "./AniListPanel";
import { WatchPartyPanel } from "./WatchPartyPanel";
import { audioOptions, detectionLine, normalizeAudio, sectionIntro, sections, sectionSummary, switchOn, type SectionId } from "./settingsModel";
import type { SettingsPageProps } from "./settingsProps";

const sectionIcons: Record<SectionId, ReactNode> = {
  profile: <UserRound size={20} aria-hidden="true" />,
  playback: <Clapperboard size={20} aria-hidden="true" />,
  appearance: <Palette size={20} aria-hidden="true" />,
  connections: <Tv size={20} aria-hidden="true" />,
  privacy: <ShieldCheck size={20} aria-hidden="true" />,
  updates: <Download size={20} aria-hidden="true" />,
};

type FocusTarget = { kind: "control" | "heading" } | { kind: "entry"; id: SectionId } | null;

const CONTROL_SELECTOR =
  'button:not(:disabled), select:not(:disabled), input:not(:disabled):not([type="hidden"]), textarea:not(:disabled), a[href]';

export function SettingsPage(props: SettingsPageProps) {
  const { settings, account } = props;
  const update = useAppUpdate();
  const [open, setOpen] = useState<SectionId | null>(null);
  const [focus, setFocus] = useState<FocusTarget>(null);
  const root = useRef<HTMLDivElement>(null);
  const signedIn = account.mode === "account" && account.user !== null;
  const username = account.user?.username ?? "";
  const probe = probeDevicePerformance();

  const openSection = (id: SectionId, target: FocusTarget) => {
    setOpen(id);
    setFocus(target);
  };
  const onEntry = (id: SectionId) => (event: MouseEvent<HTMLButtonElement>) => {
    const keyboard = event.detail === 0 || document.documentElement.getAttribute("data-tovel-device") === "tv";
    openSection(id, { kind: keyboard ? "control" : "heading" });
  };
  const closeSection = () => {
    if (open) setFocus({ kind: "entry", id: open });
    setOpen(null);
  };

  // A request to open a section (the watch-party chip's "manage").
  const requestId = props.groupRequest?.id;
  const requestNonce = props.groupRequest?.nonce;
  useEffect(() => {
    if (!requestId || !sections.some((section) => section.id === requestId)) return;
    openSection(requestId as SectionId, { kind: "heading" });
  }, [requestId, requestNonce]);

  useLayoutEffect(() => {
    if (!focus) return;
    window.scrollTo({ top: 0, behavior: "instant" as ScrollBehavior });
    const page = root.current;
    if (!page) return;
    let target: HTMLElement | null = null;
    if (focus.kind === "entry") target = page.querySelector(`[data-settings-entry="${focus.id}"]`);
    else if (open) {
      const group = page.querySelector(`[data-group="${open}"]`);
      const heading = group?.querySelector<HTMLElement>("h1") ?? null;
      target = focus.kind === "control" ? (group?.querySelector<HTMLElement>(`.settings-cards ${CONTROL_SELECTOR}`) ?? heading) : heading;
    }
    target?.focus({ preventScroll: true });
    setFocus(null);
  }, [focus, open]);

  // The application's back request: a form or confirmation keeps it, else back to the overview.
  usePageBack(props.backRef, () => {
    if (!open) return false;
    const group = root.current?.querySelector(`[data-group="${open}"]`);
    const form = group?.querySelector<HTMLFormElement>(".am-form");
    if (form) {
      form.querySelector<HTMLButtonElement>(".am-close")?.click();
      return true;
    }
    const confirm = group?.querySelector<HTMLElement>(".al-confirm");
    if (confirm) {
      confirm.querySelector<HTMLButtonElement>(".outline-button")?.click();
      return true;
    }
    closeSection();
    return true;
  });

  const summaryContext = {
    settings,
    signedIn,
    username,
    online: props.online,
    pending: props.pending,
    updateStatus: update.status,
    updateVersion: update.release?.version,
    probe,
  };

  const renderSection = (id: SectionId): ReactNode => {
    switch (id) {
      case "profile":
        return <ProfileSection {...props} signedIn={signedIn} />;
      case "playback":
        return <PlaybackSection {...props} />;
      case "appearance":
        return <AppearanceCard settings={settings} onChange={props.onChange} probeLine={detectionLine(probe)} />;
      case "connections":
        return (
          <>
            <WatchPartyPanel onSignIn={() => props.onAuth("signin")} />
            <AniListPanel onSignIn={() => props.onAuth("signin")} onFindAnime={props.onFindAnime} />
          </>
        );
      case "privacy":
        return <PrivacySection {...props} signedIn={signedIn} />;
      case "updates":
        return (
          <>
            {props.updateSlot}
            <p className="about-foot">
              <BrandMark className="about-mark" />
              Tovel · {signedIn ? "Synchronisiert mit deinem Konto." : "Deine Mediathek bleibt lokal gespeichert."}
            </p>
          </>
        );
    }
  };

  return (
    <div className="page-content settings-content" ref={root}>
      <div className={`settings-shell settings-layout ${open ? "is-open" : "is-overview"}`}>
        <nav className="settings-nav" aria-labelledby="settings-heading">
          <h1 id="settings-heading" className="settings-heading">
            Einstellungen
          </h1>
          <ul aria-label="Einstellungsbereiche">
            {sections.map((section) => (
              <li key={section.id}>
                <button
                  type="button"
                  className={`settings-nav-item${open === section.id ? " is-current" : ""}`}
                  data-settings-entry={section.id}
                  aria-current={open === section.id ? "true" : undefined}
                  onClick={onEntry(section.id)}
                >
                  <span className="settings-nav-icon">
                    {section.id === "profile" && signedIn ? (
                      <span className="settings-avatar" aria-hidden="true">
                        {username.charAt(0).toUpperCase()}
                      </span>
                    ) : (
                      sectionIcons[section.id]
                    )}
                  </span>
                  <span className="settings-nav-copy">
                    <b>{section.label}</b>
                    <small>{sectionSummary(section.id, summaryContext)}</small>
                  </span>
                  <ChevronRight size={18} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        </nav>
        {sections.map((section) => (
          <section key={section.id} className="settings-group" data-group={section.id} hidden={open !== section.id}>
            <header className="settings-subhead">
              <button
                type="button"
                className="text-button settings-back"
                aria-label="Zurück zur Einstellungsübersicht"
                title="Zurück zu Einstellungen"
                onClick={closeSection}
              >
                <ArrowLeft size={18} aria-hidden="true" />
                Einstellungen
              </button>
              <h1 tabIndex={-1}>{section.label}</h1>
              <p>{sectionIntro(section.id, signedIn)}</p>
            </header>
            <div className="settings-cards">{open === section.id ? renderSection(section.id) : null}</div>
          </section>
        ))}
      </div>
    </div>
  );
}

function ProfileSection(props: SettingsPageProps & { signedIn: boolean }) {
  const { account } = props;
  return (
    <>
      <section className="settings-card account-card" aria-labelledby="account-card-heading">
        <h2 id="account-card-heading" className="settings-title">
          Konto
        </h2>
        {props.signedIn ? (
          <>
            <div className="account-identity">
              <span className="settings-avatar" aria-hidden="true">
                {(account.user?.username ?? "").charAt(0).toUpperCase()}
              </span>
              <span>
                <small>Angemeldet als</small>
                <b>{account.user?.username}</b>
                <small>{serverHost(account.serverUrl)}</small>
              </span>
            </div>
            <div className="connection-status">
              <div className="connection-copy">
                <b>{props.online ? "Server erreichbar" : "Offline"}</b>
                <small>
                  {props.pending > 0
                    ? `${props.pending} ${props.pending === 1 ? "Änderung wartet" : "Änderungen warten"} auf Sync`
                    : "Liste und Fortschritt sind synchronisiert"}
                </small>
              </div>
              <button type="button" className="outline-button" disabled={props.syncing} onClick={props.onSync}>
                {props.syncing ? <LoaderCircle size={18} className="spin" aria-hidden="true" /> : <RefreshCw size={18} aria-hidden="true" />}
                {props.syncing ? "Synchronisiert …" : "Jetzt synchronisieren"}
              </button>
            </div>
            <p className="settings-hint">Beim Abmelden wird ein laufendes Video geschlossen und dein Fortschritt vorher gespeichert.</p>
            <div className="account-actions">
              <button type="button" className="outline-button" disabled={props.signingOut} onClick={props.onSignOut}>
                {props.signingOut ? <LoaderCircle size={18} className="spin" aria-hidden="true" /> : <LogOut size={18} aria-hidden="true" />}
                {props.signingOut ? "Wird abgemeldet …" : "Abmelden"}
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="account-identity">
              <span className="settings-avatar is-guest" aria-hidden="true">
                <UserRound size={20} />
              </span>
              <span>
                <small>Aktuelles Profil</small>
                <b>Gast</b>
                <small>Nur auf diesem Gerät</small>
              </span>
            </div>
            <p className="settings-hint">
              Als Gast bleibt alles lokal gespeichert und funktioniert auch offline. Mit einem Konto werden Liste und Fortschritt synchronisiert.
            </p>
            <div className="account-actions">
              <button type="button" className="primary-button" onClick={() => props.onAuth("signin")}>
                <LogIn size={18} aria-hidden="true" />
                Anmelden
              </button>
              <button type="button" className="outline-button" onClick={() => props.onAuth("signup")}>
                <UserPlus size={18} aria-hidden="true" />
                Konto erstellen
              </button>
            </div>
          </>
        )}
        {account.error ? (
          <p className="settings-status" role="status">
            {account.error}
          </p>
        ) : null}
      </section>
      {props.signedIn ? <AccountSecurityPanel embedded onSignIn={() => props.onAuth("signin")} /> : null}
    </>
  );
}

function Card({ id, icon, title, copy, children }: { id: string; icon?: ReactNode; title: string; copy: string; children: ReactNode }) {
  return (
    <section className="settings-card" aria-labelledby={id}>
      <h2 id={id} className="settings-title">
        {icon}
        {title}
      </h2>
      <p className="card-subtitle">{copy}</p>
      {children}
    </section>
  );
}

function PlaybackSection(props: SettingsPageProps) {
  const { settings, onChange } = props;
  const rejected = Array.isArray(settings.surpriseRejected) ? settings.surpriseRejected.length : 0;
  const universal = switchOn(settings.universalSearch);
  return (
    <>
      <Card id="card-player" icon={<Clapperboard size={18} aria-hidden="true" />} title="Player" copy="Sprache und Verhalten beim Abspielen.">
        <label className="settings-select">
          <span>Bevorzugte Audiosprache</span>
          <span className="settings-select-box">
            <select value={normalizeAudio(settings.audio)} onChange={(event) => onChange({ audio: event.target.value })}>
              {audioOptions.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.label}
                </option>
              ))}
            </select>
            <ChevronDown size={16} aria-hidden="true" />
          </span>
          <small>Japanische Tonspuren starten nie automatisch. Vor jedem Sprachwechsel wirst du gefragt.</small>
        </label>
        <ToggleSetting
          title="Nächste Folge automatisch starten"
          copy="Auch über das Staffelende hinaus, nur mit Synchronisation."
          checked={settings.autoplay !== false}
          onChange={(value) => onChange({ autoplay: value })}
        />
        <ToggleSetting
          title="Intro automatisch überspringen"
          copy="Nur mit bekannten Zeitmarken. Fehlen sie, hilft eine MAL-ID in den Anime-Details."
          checked={settings.skipIntro === true}
          onChange={(value) => onChange({ skipIntro: value })}
        />
      </Card>
      <Card
        id="card-sleep"
        icon={<Moon size={18} aria-hidden="true" />}
        title="Schlaf-Timer"
        copy="Pausiert nach 15–60 Minuten oder am Ende der Folge; danach startet nichts automatisch."
      >
        {props.playerActive ? (
          <SleepTimerPicker timer={props.sleepTimer} onSelect={props.onSleep} />
        ) : (
          <p className="settings-hint">
            Aktuell: kein Player geöffnet. Stell den Timer im Player über „Sleep-Timer“ (Mond-Symbol) ein. Er gilt nur für die laufende Wiedergabe und
            wird nicht gespeichert.
          </p>
        )}
      </Card>
      <Card id="card-search" icon={<Search size={18} aria-hidden="true" />} title="Suche" copy="Wo die Suche nach Titeln sucht.">
        <ToggleSetting
          title="Überall suchen"
          copy={
            universal
              ? "An: Anime, Serien und Filme werden gemeinsam durchsucht – egal, welcher Bereich gerade offen ist."
              : "Aus: Es wird nur im gerade gewählten Bereich gesucht (Anime, Serien oder Filme)."
          }
          checked={universal}
          onChange={(value) => onChange({ universalSearch: value })}
        />
      </Card>
      <Card
        id="card-surprise"
        icon={<Shuffle size={18} aria-hidden="true" />}
        title="Überrasch mich"
        copy="Mit „Nicht mein Ding“ aussortierte Titel werden nicht mehr vorgeschlagen."
      >
        <div className="connection-status">
          <div className="connection-copy">
            <b>{rejected > 0 ? `${rejected} aussortiert` : "Nichts aussortiert"}</b>
            <small>Höchstens 200 Einträge werden gemerkt.</small>
          </div>
          <button type="button" className="outline-button" disabled={rejected === 0} onClick={props.onResetSurprise}>
            <RefreshCw size={18} aria-hidden="true" />
            Zurücksetzen
          </button>
        </div>
      </Card>
    </>
  );
}

function RadioGroup<T extends string>(props: {
  labelledBy: string;
  options: ReadonlyArray<{ id: T; label: string; hint?: string }>;
  value: T;
  onChoose: (id: T) => void;
  swatches?: boolean;
}) {
  return (
    <div className={`theme-options${props.swatches ? " is-swatches" : ""}`} role="radiogroup" aria-labelledby={props.labelledBy}>
      {props.options.map((option) => {
        const selected = option.id === props.value;
        return (
          <button
            key={option.id}
            type="button"
            role="radio"
            aria-checked={selected}
            className={`theme-option${selected ? " is-selected" : ""}`}
            onClick={() => props.onChoose(option.id)}
          >
            {props.swatches ? (
              <span className="theme-swatch" data-accent-id={option.id} aria-hidden="true">
                {selected ? <Check size={14} /> : null}
              </span>
            ) : null}
            <span className="theme-option-copy">
              <b>{option.label}</b>
              {option.hint ? <small>{option.hint}</small> : null}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function AppearanceCard({ settings, onChange, probeLine }: Pick<SettingsPageProps, "settings" | "onChange"> & { probeLine: string }) {
  const modes = performanceModes.map((mode) => (mode.id === "auto" ? { ...mode, hint: `Standard · ${probeLine}` } : mode));
  return (
    <>
      <section className="settings-card theme-card" aria-labelledby="card-appearance">
        <h2 id="card-appearance" className="settings-title">
          Erscheinungsbild
        </h2>
        <p className="card-subtitle">Dunkel ist der Standard, unabhängig vom Gerät. „System“ folgt der Geräteeinstellung.</p>
        <RadioGroup
          labelledBy="card-appearance"
          options={appearanceOptions}
          value={normalizeAppearance(settings.appearance)}
          onChoose={(id) => onChange({ appearance: id })}
        />
      </section>
      <section className="settings-card theme-card" aria-labelledby="card-accent">
        <h2 id="card-accent" className="settings-title">
          Akzentfarbe
        </h2>
        <p className="card-subtitle">Färbt nur Bedienelemente: Hauptaktion, Auswahl, Fortschritt und Fokus. Bilder bleiben unverändert.</p>
        <RadioGroup
          labelledBy="card-accent"
          swatches
          options={accentOptions.map((option) => (option.id === "mono" ? { ...option, hint: "Standard" } : option))}
          value={normalizeAccent(settings.accent)}
          onChoose={(id) => onChange({ accent: id })}
        />
      </section>
      <section className="settings-card theme-card" aria-labelledby="card-performance">
        <h2 id="card-performance" className="settings-title">
          Leistung
        </h2>
        <p className="card-subtitle">
          „Sparsam“ zeigt Listen schrittweise, lädt Cover erst kurz vor dem Bildschirm und verzichtet auf Unschärfe, Schatten und Animationen.
          Inhalte, Fokus und Weiterschauen bleiben gleich.
        </p>
        <RadioGroup
          labelledBy="card-performance"
          options={modes}
          value={normalizePerformanceMode(settings.performance)}
          onChoose={(id) => onChange({ performance: id })}
        />
      </section>
    </>
  );
}

function PrivacySection(props: SettingsPageProps & { signedIn: boolean }) {
  const on = switchOn(props.settings.diagnostics);
  return (
    <Card
      id="card-diagnostics"
      icon={<ShieldCheck size={18} aria-hidden="true" />}
      title="Technische Diagnosen"
      copy="Helfen, Abstürze und technische Fehler der App zu finden. Standardmäßig an; du kannst sie hier jederzeit ausschalten."
    >
      <ToggleSetting
        title="Technische Diagnosen senden"
        copy={
          (on ? "An: Bei technischen Fehlern sendet die App Fehlercodes an den Tovel-Server. " : "Aus: Es werden keine Diagnosen gesendet. ") +
          (props.signedIn ? "Gilt für dein Konto." : "Gilt für den Gastmodus auf diesem Gerät.")
        }
        checked={on}
        onChange={(value) => props.onChange({ diagnostics: value })}
      />
      <div className="diagnostics-facts">
        <div>
          <h3>Was gesendet wird</h3>
          <ul>
            <li>Technische Fehlercodes und der betroffene App-Bereich (z. B. Player, Downloads, Synchronisierung)</li>
            <li>App-Version, Plattform (z. B. Android, Windows, Web) und grobe Geräteklasse (Handy, Tablet, TV, Desktop)</li>
            <li>Auf Android zusätzlich Android-Version, Hersteller und Modellbezeichnung des Geräts</li>
            <li>Eine zufällige Kennung pro App-Start, damit Fehler einer Sitzung zusammengehören</li>
          </ul>
        </div>
        <div>
          <h3>Was nie gesendet wird</h3>
          <ul>
            <li>Titel, Suchbegriffe, Listen, Fortschritt oder andere Inhalte</li>
            <li>Passwörter, Server-Codes oder Fehlermeldungstexte</li>
          </ul>
        </div>
      </div>
    </Card>
  );
}
