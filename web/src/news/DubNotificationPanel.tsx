// The dub subscription of one anime in its details dialog.
import { useEffect, useRef, useState } from "react";
import { Bell, BellOff, BellRing, LoaderCircle, RefreshCw } from "lucide-react";
import { parseSubscription, parseSubscriptions, sameTitle, type NotificationSubscription } from "./notifications";
import { SignInButton } from "../screens/shared/SignInButton";

type Audio = "de" | "en";
const LABEL: Record<Audio, string> = { de: "Deutsch", en: "Englisch" };
const ANIWATCH_SEASON = /^aniwatch_s([1-9]\d{0,2})$/;

interface PanelTitle {
  id: string;
  media_type?: string;
  refs?: Record<string, unknown>;
}

export interface DubNotificationPanelProps {
  anime: PanelTitle;
  preferredAudio?: string;
  loggedIn: boolean;
  onSignIn?: () => void;
  loadSubscriptions: (signal?: AbortSignal) => Promise<unknown>;
  subscribe: (title: unknown, audio: Audio) => Promise<unknown>;
  unsubscribe: (id: string) => Promise<unknown>;
  delivery?: "in-app" | "system";
  onSubscriptionsChange?: (items: NotificationSubscription[]) => void;
  onOpenInbox?: () => void;
}

const nonEmpty = (value: unknown) => typeof value === "string" && value !== "";

/** Why an audio cannot be subscribed for this title, or null. */
export function blockingText(title: PanelTitle, audio: Audio): string | null {
  if ((title.media_type ?? "anime") !== "anime") return "Nur für Anime verfügbar.";
  const refs = title.refs ?? {};
  const aniworld = nonEmpty(refs.aniworld);
  if (audio === "de") return aniworld ? null : "Für deutsche Dubs wird ein AniWorld-Eintrag benötigt.";
  const aniwatch = nonEmpty(refs.aniwatch) || Object.entries(refs).some(([key, ref]) => ANIWATCH_SEASON.test(key) && nonEmpty(ref));
  return aniworld || aniwatch ? null : "Für diesen Titel ist keine Quelle bekannt.";
}

export function initialAudio(title: PanelTitle, preferred: string | undefined): Audio {
  const first: Audio = preferred === "en" ? "en" : "de";
  const other: Audio = first === "en" ? "de" : "en";
  return blockingText(title, first) && !blockingText(title, other) ? other : first;
}

const when = (ms: number) => new Date(ms).toLocaleString("de-DE", { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" });

export function DubNotificationPanel(props: DubNotificationPanelProps) {
  const { anime, loggedIn, onSignIn } = props;
  if (!loggedIn) {
    return (
      <section className="dnb">
        <div className="dnb-head">
          <span className="dnb-icon">
            <Bell aria-hidden="true" />
          </span>
          <b>Neue Dub-Folgen</b>
          <small>Benachrichtigungen gibt es nur mit einem persönlichen Tovel-Konto.</small>
        </div>
        <SignInButton onSignIn={onSignIn} className="dnb-wide" />
      </section>
    );
  }
  return <SignedInPanel key={`${anime.id}|${String(anime.refs?.aniworld ?? "")}`} {...props} />;
}

type Status = { kind: "loading" } | { kind: "ready"; items: NotificationSubscription[] } | { kind: "error"; message: string };

function SignedInPanel({ anime, preferredAudio, loadSubscriptions, subscribe, unsubscribe, delivery = "in-app", onSubscriptionsChange, onOpenInbox }: DubNotificationPanelProps) {
  const [audio, setAudio] = useState<Audio>(() => initialAudio(anime, preferredAudio));
  const [status, setStatus] = useState<Status>({ kind: "loading" });
  const [switching, setSwitching] = useState<Audio | null>(null);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [reload, setReload] = useState(0);
  const token = useRef(0);

  useEffect(() => {
    const mine = ++token.current;
    const controller = new AbortController();
    setStatus({ kind: "loading" });
    setSwitching(null);
    setError("");
    setSuccess("");
    loadSubscriptions(controller.signal)
      .then((answer) => {
        if (mine !== token.current) return;
        setStatus({ kind: "ready", items: parseSubscriptions(answer) });
      })
      .catch(() => {
        if (mine !== token.current || controller.signal.aborted) return;
        setStatus({ kind: "error", message: "Benachrichtigungen konnten nicht geladen werden." });
      });
    return () => controller.abort();
  }, [loadSubscriptions, reload]);

  const items = status.kind === "ready" ? status.items : [];
  const mineFor = (a: Audio) => items.find((s) => s.audio === a && sameTitle(s.anime, anime));
  const current = mineFor(audio);
  const blocked = blockingText(anime, audio);
  const busy = status.kind === "loading" || switching !== null;

  const toggle = async () => {
    if (status.kind !== "ready" || switching !== null) return;
    const mine = token.current;
    const target = audio;
    const existing = mineFor(target);
    setSwitching(target);
    setError("");
    setSuccess("");
    try {
      if (existing) {
        const answer = await unsubscribe(existing.id);
        if (typeof answer !== "object" || answer === null || (answer as { ok?: unknown }).ok !== true) throw new Error("unsubscribe");
        if (mine !== token.current) return;
        const next = items.filter((s) => s.id !== existing.id);
        setStatus({ kind: "ready", items: next });
        onSubscriptionsChange?.(next);
        setSuccess(`Benachrichtigung für ${LABEL[target]} ausgeschaltet.`);
      } else {
        const made = parseSubscription(await subscribe(anime, target));
        if (!made || made.audio !== target) throw new Error("subscribe");
        if (mine !== token.current) return;
        const next = items.some((s) => s.id === made.id) ? items.map((s) => (s.id === made.id ? made : s)) : [...items, made];
        setStatus({ kind: "ready", items: next });
        onSubscriptionsChange?.(next);
        setSuccess(`Aktiv für ${LABEL[target]}. Du wirst nur über künftig neu erkannte Folgen informiert.`);
      }
    } catch {
      if (mine !== token.current) return;
      setError(existing ? "Ausschalten fehlgeschlagen. Die Benachrichtigung ist weiterhin aktiv." : "Einschalten fehlgeschlagen. Es wurde nichts gespeichert.");
    } finally {
      if (mine === token.current) setSwitching(null);
    }
  };

  const note =
    blocked && !current
      ? blocked
      : current && !current.initialized
        ? "Vorhandene Folgen werden gerade als Ausgangsstand erfasst – dafür gibt es keine Benachrichtigungen. Gemeldet werden nur Folgen, die danach neu erscheinen."
        : "Gemeldet werden nur künftig neu erkannte Folgen mit dieser Synchronisation, nicht bereits vorhandene.";
  const others = (["de", "en"] as const).filter((a) => a !== audio && mineFor(a));

  return (
    <section className="dnb" aria-busy={busy}>
      <div className="dnb-head">
        <span className={`dnb-icon${current ? " is-on" : ""}`}>{current ? <BellRing aria-hidden="true" /> : <Bell aria-hidden="true" />}</span>
        <b>Neue Dub-Folgen</b>
        <small>Nur für diesen Titel und die gewählte Synchronisation.</small>
      </div>
      <div className="dnb-seg" role="radiogroup" aria-label="Synchronisation für Benachrichtigungen">
        {(["de", "en"] as const).map((a) => (
          <button
            key={a}
            type="button"
            role="radio"
            aria-checked={audio === a}
            className={`dnb-seg-btn${audio === a ? " is-sel" : ""}`}
            disabled={switching !== null}
            onClick={() => {
              setAudio(a);
              setError("");
              setSuccess("");
            }}
          >
            {LABEL[a]}
            {mineFor(a) ? (
              <>
                <span className="dnb-dot" />
                <span className="dnb-sr"> (aktiv)</span>
              </>
            ) : null}
          </button>
        ))}
      </div>
      {status.kind === "loading" ? (
        <p className="dnb-status">
          <LoaderCircle aria-hidden="true" className="spin" />
          Status wird geladen …
        </p>
      ) : null}
      {status.kind === "error" ? (
        <div className="dnb-alert" role="alert">
          <span>
            {status.message}
            <small> Der aktuelle Status ist unbekannt.</small>
          </span>
          <button type="button" className="dnb-retry" onClick={() => setReload((n) => n + 1)}>
            <RefreshCw aria-hidden="true" />
            Erneut
          </button>
        </div>
      ) : null}
      {status.kind === "ready" ? (
        <>
          <button
            type="button"
            role="switch"
            aria-checked={current !== undefined}
            aria-describedby="dnb-note"
            className={`dnb-toggle${current ? " is-on" : ""}`}
            disabled={switching !== null || (!current && blocked !== null)}
            onClick={() => void toggle()}
          >
            <span className="dnb-toggle-text">
              Bei neuen synchronisierten Folgen benachrichtigen
              <small>
                {LABEL[audio]} · {switching ? (current ? "wird ausgeschaltet …" : "wird eingeschaltet …") : current ? "Aktiv" : "Aus"}
              </small>
            </span>
            <span className="dnb-switch">
              {switching ? <LoaderCircle aria-hidden="true" className="spin" /> : current ? <BellRing aria-hidden="true" /> : <BellOff aria-hidden="true" />}
            </span>
          </button>
          <p className="dnb-note" id="dnb-note">
            {note}{" "}
            {delivery === "system" ? "Hinweise erscheinen in Tovel und als Mitteilung dieses Geräts, sofern erlaubt." : "Hinweise erscheinen in Tovel unter Benachrichtigungen."}
          </p>
          {current && current.error ? (
            <p className="dnb-warn" role="status">
              Letzte Prüfung fehlgeschlagen; das Abo bleibt aktiv.
            </p>
          ) : current && current.last_checked_at !== null ? (
            <p className="dnb-meta">Zuletzt geprüft: {when(current.last_checked_at)}</p>
          ) : null}
          {others.length > 0 ? <p className="dnb-meta">Außerdem aktiv: {others.map((a) => LABEL[a]).join(", ")}</p> : null}
          {success ? (
            <p className="dnb-ok" role="status">
              {success}
            </p>
          ) : null}
          {error ? (
            <p className="dnb-alert dnb-alert-inline" role="alert">
              {error}
            </p>
          ) : null}
          {onOpenInbox ? (
            <button type="button" className="text-button dnb-inbox" onClick={onOpenInbox}>
              Benachrichtigungen öffnen
            </button>
          ) : null}
        </>
      ) : null}
    </section>
  );
}
