// The settings card where a signed-in user starts, joins, watches over and
// leaves a watch party. It holds no party state beyond its last intent.
import { useEffect, useReducer, useRef, useState } from "react";
import { Check, CircleAlert, Copy, Crown, LoaderCircle, LogIn, LogOut, Plus, RefreshCw, UsersRound, WifiOff, X } from "lucide-react";
import { ACCOUNT_KEY, getCredentials, useAccount } from "../account/accountStore";
import { INVITE_CODE, type PartyParticipant, type PartyRoom } from "../party/partyModel";
import { createParty, joinParty, leaveParty, useParty } from "../party/partyStore";
import { partyErrorText, PARTY_UNAVAILABLE_TEXT } from "../party/partyStatus";
import { SignInButton } from "../screens/shared/SignInButton";

const SIGN_IN_CODES = new Set(["Account session required", "unauthorized"]);
const ROOM_CODES = new Set(["room_expired", "room_unavailable", "room_full", "not_in_room"]);
const QUIET_CODES = new Set(["Party replaced", "Party left"]);
/** setTimeout holds at most a signed 32-bit delay; a longer one would fire at once. */
export const MAX_TIMER_MS = 2_147_483_647;
const COPIED_MS = 2_500;

type Intent = { kind: "create" } | { kind: "join"; code: string };
export type RetryTarget = { kind: "rejoin"; code: string } | Intent | null;

const STATE_LABELS: Record<string, string> = {
  joined: "Verbunden",
  ready: "Bereit",
  preparing: "Bereitet vor",
  buffering: "Lädt",
  error: "Folge nicht verfügbar",
  disconnected: "Getrennt",
};

export function participantLabels(participants: readonly PartyParticipant[], me: string): string[] {
  const numbers = new Map<string, number>();
  const counts = new Map<string, number>();
  for (const p of participants) {
    if (p.actor !== me && !numbers.has(p.actor)) numbers.set(p.actor, numbers.size + 1);
    counts.set(p.actor, (counts.get(p.actor) ?? 0) + 1);
  }
  const seen = new Map<string, number>();
  return participants.map((p) => {
    const name = p.actor === me ? "Du" : `Teilnehmer ${numbers.get(p.actor)}`;
    const k = (seen.get(p.actor) ?? 0) + 1;
    seen.set(p.actor, k);
    return (counts.get(p.actor) ?? 0) > 1 ? `${name} · Gerät ${k}` : name;
  });
}

export function retryTarget(code: string, intent: Intent | null, lastRoomCode: string): RetryTarget {
  if (SIGN_IN_CODES.has(code)) return null;
  if (!ROOM_CODES.has(code) && INVITE_CODE.test(lastRoomCode)) return { kind: "rejoin", code: lastRoomCode };
  if (intent?.kind === "create") return intent;
  if (intent?.kind === "join" && !ROOM_CODES.has(code)) return intent;
  return null;
}

export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Falls back to the copy command below.
  }
  try {
    const area = document.createElement("textarea");
    area.value = text;
    area.readOnly = true;
    area.setAttribute("aria-hidden", "true");
    Object.assign(area.style, { position: "fixed", top: "0", left: "0", opacity: "0", pointerEvents: "none" });
    document.body.appendChild(area);
    area.select();
    area.setSelectionRange(0, text.length);
    let copied = false;
    try {
      copied = document.execCommand("copy");
    } finally {
      area.remove();
    }
    return copied;
  } catch {
    return false;
  }
}

const clock = (ms: number) => new Date(ms).toLocaleTimeString("de-DE", { hour: "2-digit", minute: "2-digit" });

function duration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

/** The stored sign-in's expiry for this user, or null outside account mode. */
function storedExpiry(userId: string): number | null {
  try {
    const stored = JSON.parse(window.localStorage.getItem(ACCOUNT_KEY) ?? "null");
    if (stored?.mode === "account" && stored.user?.id === userId && Number.isFinite(stored.expires_at)) return stored.expires_at;
  } catch {
    // No stored sign-in.
  }
  return null;
}

/** Redraws at an instant that may lie beyond setTimeout's reach: waits in steps and re-arms. */
function useRedrawAt(at: number | null, redraw: () => void): void {
  useEffect(() => {
    if (at === null) return;
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      const left = at + 250 - Date.now();
      if (left <= 0) return redraw();
      timer = setTimeout(left > MAX_TIMER_MS ? arm : redraw, Math.min(left, MAX_TIMER_MS));
    };
    arm();
    return () => clearTimeout(timer);
  }, [at, redraw]);
}

export function WatchPartyPanel({ onSignIn }: { onSignIn?: () => void }) {
  const account = useAccount();
  const party = useParty();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [intent, setIntent] = useState<Intent | null>(null);
  const [lastRoomCode, setLastRoomCode] = useState("");
  const userId = account.mode === "account" ? (account.user?.id ?? "") : "";

  useEffect(() => {
    if (party.room) setLastRoomCode(party.room.code);
    else if (party.status === "idle") setLastRoomCode("");
  }, [party.room, party.status]);

  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === "visible") redraw();
    };
    window.addEventListener("focus", redraw);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", redraw);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
  useRedrawAt(userId ? storedExpiry(userId) : null, redraw);

  const startIntent = (next: Intent) => {
    if (!getCredentials()) return redraw();
    setIntent(next);
    const started = next.kind === "create" ? createParty() : joinParty(next.code);
    started.catch(() => undefined);
  };

  let body;
  if (!userId) {
    body = (
      <>
        <p className="pp-note">Watch-Partys gibt es nur mit einem persönlichen Tovel-Konto. Als Gast schaust du weiter ganz normal auf diesem Gerät.</p>
        <SignInButton onSignIn={onSignIn} primary />
      </>
    );
  } else if (!getCredentials() && party.status !== "connected") {
    body = (
      <>
        <p className="pp-alert" role="alert">
          <CircleAlert aria-hidden="true" />
          {partyErrorText("Account session required")}
        </p>
        <SignInButton onSignIn={onSignIn} again />
      </>
    );
  } else if (party.room) {
    body = <RoomView room={party.room} me={userId} isHost={party.isHost} reconnecting={party.status === "connecting"} error={party.error} />;
  } else if (party.status === "connecting") {
    body = (
      <div className="pp-progress" role="status">
        <LoaderCircle aria-hidden="true" className="spin" />
        <span>{intent?.kind === "join" ? "Trete der Party bei …" : "Party wird erstellt …"}</span>
        <button type="button" className="ghost-button" onClick={() => void leaveParty()}>
          <X aria-hidden="true" />
          Abbrechen
        </button>
      </div>
    );
  } else if (party.status === "error") {
    const target = retryTarget(party.error, intent, lastRoomCode);
    body = (
      <div className="pp-error">
        <div className="pp-alert" role="alert">
          <WifiOff aria-hidden="true" />
          <div>
            <b>{QUIET_CODES.has(party.error) ? PARTY_UNAVAILABLE_TEXT : partyErrorText(party.error)}</b>
            <small>Tovel funktioniert normal weiter – du kannst auf diesem Gerät ganz normal schauen.</small>
          </div>
        </div>
        <div className="pp-actions">
          {SIGN_IN_CODES.has(party.error) ? <SignInButton onSignIn={onSignIn} again /> : null}
          {target ? (
            <button
              type="button"
              className="primary-button"
              onClick={() => startIntent(target.kind === "rejoin" ? { kind: "join", code: target.code } : target)}
            >
              <RefreshCw aria-hidden="true" />
              {target.kind === "rejoin" ? "Wieder verbinden" : target.kind === "create" ? "Erneut versuchen" : "Erneut beitreten"}
            </button>
          ) : null}
          <button type="button" className="ghost-button" onClick={() => void leaveParty()}>
            Zurück
          </button>
        </div>
      </div>
    );
  } else {
    body = <StartView onStart={startIntent} />;
  }

  return (
    <section className="settings-card pp-card" aria-labelledby="pp-heading">
      <div className="pp-head">
        <span className="pp-head-icon">
          <UsersRound aria-hidden="true" />
        </span>
        <div>
          <h2 id="pp-heading" className="settings-title">
            Watch-Party
          </h2>
          <p className="card-subtitle pp-sub">Privat mit Freunden gleichzeitig schauen – jedes Gerät spielt die Folge selbst ab.</p>
        </div>
      </div>
      {body}
    </section>
  );
}

export function StartView({ onStart }: { onStart: (intent: Intent) => void }) {
  const [code, setCode] = useState("");
  const [invalid, setInvalid] = useState(false);
  return (
    <div className="pp-start">
      <div className="pp-block">
        <h3>Party starten</h3>
        <p>Du bist der Host. Wähle danach ganz normal eine Folge – sie startet dann für alle in der Party.</p>
        <button type="button" className="primary-button" onClick={() => onStart({ kind: "create" })}>
          <Plus aria-hidden="true" />
          Party erstellen
        </button>
      </div>
      <div className="pp-divider">
        <span>oder</span>
      </div>
      <form
        className="pp-block"
        onSubmit={(event) => {
          event.preventDefault();
          if (INVITE_CODE.test(code)) onStart({ kind: "join", code });
          else setInvalid(true);
        }}
      >
        <h3>Mit Code beitreten</h3>
        <div className="pp-invite-row">
          <label className="pp-field">
            <span>Einladungscode</span>
            <input
              value={code}
              placeholder="z. B. K7M4"
              maxLength={4}
              autoComplete="off"
              autoCapitalize="characters"
              autoCorrect="off"
              spellCheck={false}
              aria-invalid={invalid}
              onChange={(event) => {
                setCode(event.target.value.toUpperCase().replace(/[\s-]/g, "").slice(0, 4));
                setInvalid(false);
              }}
            />
          </label>
          <button type="submit" className="outline-button">
            <LogIn aria-hidden="true" />
            Beitreten
          </button>
        </div>
        {invalid ? (
          <p className="pp-alert" role="alert">
            {partyErrorText("Invalid invite code")}
          </p>
        ) : (
          <p className="pp-hint">Der Host sieht den Code in seiner Party. Danach wartest du, bis der Host eine Folge startet.</p>
        )}
      </form>
    </div>
  );
}

function RoomView({ room, me, isHost, reconnecting, error }: { room: PartyRoom; me: string; isHost: boolean; reconnecting: boolean; error: string }) {
  const [copy, setCopy] = useState<"idle" | "done" | "failed">("idle");
  const [confirming, setConfirming] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const leaveButton = useRef<HTMLButtonElement>(null);
  const stayButton = useRef<HTMLButtonElement>(null);
  const labels = participantLabels(room.participants, me);
  const connected = room.participants.filter((p) => p.connected).length;
  const othersConnected = room.participants.filter((p) => p.actor !== me && p.connected).length;
  const until = clock(room.expiresAt);

  useEffect(() => {
    if (copy !== "done") return;
    const timer = setTimeout(() => setCopy("idle"), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copy]);
  useEffect(() => {
    if (confirming) stayButton.current?.focus();
  }, [confirming]);

  const stay = () => {
    setConfirming(false);
    queueMicrotask(() => leaveButton.current?.focus());
  };
  const media = room.media;
  const required = room.participants.filter((p) => p.required !== false);
  const waiting = required.filter((p) => !p.ready);
  const away = waiting.filter((p) => !p.connected).length;
  const state = room.playback.playing ? "Läuft" : room.playback.duration > 0 ? "Pausiert" : "Noch nicht gestartet";
  const noticeCode = error || (reconnecting ? "Reconnecting" : "");

  return (
    <div className="pp-room">
      <div className="pp-status-row">
        <span className={`pp-chip${reconnecting ? " is-warn" : " is-live"}`}>
          {reconnecting ? <LoaderCircle aria-hidden="true" className="spin" /> : null}
          {reconnecting ? "Verbindet neu" : "Verbunden"}
        </span>
        <span className="pp-chip">
          {isHost ? <Crown aria-hidden="true" /> : null}
          {isHost ? "Du bist Host" : "Du bist Gast"}
        </span>
        <span className="pp-expiry">Gültig bis {until} Uhr</span>
      </div>
      {noticeCode ? (
        reconnecting ? (
          <p className="pp-progress" role="status">
            <WifiOff aria-hidden="true" />
            {partyErrorText(noticeCode)}
          </p>
        ) : (
          <p className="pp-alert" role="alert">
            <CircleAlert aria-hidden="true" />
            {partyErrorText(noticeCode)}
          </p>
        )
      ) : null}
      <div className="pp-invite">
        <label htmlFor="pp-code">Einladungscode</label>
        <div className="pp-invite-row">
          <input id="pp-code" ref={field} readOnly value={room.code} className="pp-code" />
          <button
            type="button"
            className="outline-button"
            onClick={async () => {
              if (await copyToClipboard(room.code)) return setCopy("done");
              setCopy("failed");
              field.current?.focus();
              field.current?.select();
            }}
          >
            {copy === "done" ? <Check aria-hidden="true" /> : <Copy aria-hidden="true" />}
            {copy === "done" ? "Kopiert" : "Kopieren"}
          </button>
        </div>
        <p className="pp-hint" role={copy === "failed" ? "alert" : undefined}>
          {copy === "done"
            ? "Code in der Zwischenablage."
            : copy === "failed"
              ? "Kopieren ist hier nicht möglich. Der Code ist markiert – bitte manuell weitergeben."
              : `Zum Vorlesen: ${room.code.replace(/(.{4})(?=.)/g, "$1 ")}`}
        </p>
      </div>
      <div className="pp-episode">
        {!media ? (
          isHost ? (
            <>
              <b>Noch keine Folge gewählt</b>
              <p>Öffne einen Titel und starte ganz normal eine Folge – damit startest du sie für alle in der Party.</p>
            </>
          ) : (
            <>
              <b>Warte auf den Host</b>
              <p>Sobald der Host eine Folge startet, lädt Tovel sie hier. Bis dahin kannst du lokal unabhängig weiterschauen.</p>
            </>
          )
        ) : (
          <>
            <small>Aktuelle Folge</small>
            <b>
              {media.media_type === "film"
                ? "Film"
                : `${media.media_type === "anime" ? "Anime" : "Serie"} · Staffel ${media.season} · Folge ${media.episode}`}
            </b>
            <p>
              Ton: {media.audio === "de" ? "Deutsch" : "Englisch"} · {state}
              {room.playback.duration > 0 ? ` · Stand ${duration(room.playback.position)} / ${duration(room.playback.duration)}` : ""}
            </p>
            {!room.playback.playing ? (
              <p className="pp-ready" aria-live="polite">
                {waiting.length > 0 ? (
                  <>
                    <LoaderCircle aria-hidden="true" className="spin" />
                    {`Warte auf ${waiting.length} von ${required.length} ${required.length === 1 ? "Gerät" : "Geräten"}`}
                    {away > 0 ? ` (${away} getrennt)` : ""}
                  </>
                ) : (
                  <>
                    <Check aria-hidden="true" />
                    Alle sind bereit
                  </>
                )}
              </p>
            ) : null}
          </>
        )}
      </div>
      <div className="pp-devices">
        <h3>
          Geräte in der Party {connected}/{room.participants.length}
        </h3>
        <ul>
          {room.participants.map((p, i) => {
            const stateKey = !p.connected ? "disconnected" : !media ? "joined" : p.reason;
            return (
              <li key={`${p.actor}|${p.device}`} className="pp-device">
                {p.actor === room.host ? <Crown aria-hidden="true" /> : <UsersRound aria-hidden="true" />}
                <span>
                  <b>{labels[i]}</b>
                  <small>
                    {p.actor === room.host ? "Host" : "Gast"}
                    {media && p.required === false ? " · später beigetreten" : ""}
                  </small>
                </span>
                <span className={`pp-state is-${stateKey}`}>{STATE_LABELS[stateKey] ?? "Unbekannt"}</span>
              </li>
            );
          })}
        </ul>
      </div>
      {confirming ? (
        <div
          className="pp-confirm"
          role="alertdialog"
          aria-labelledby="pp-confirm-title"
          onKeyDown={(event) => {
            if (event.key === "Escape") stay();
          }}
        >
          <b id="pp-confirm-title">Party als Host verlassen?</b>
          <p>
            {othersConnected === 1 ? "Ein weiteres Gerät ist noch verbunden." : `${othersConnected} weitere Geräte sind noch verbunden.`} Ohne dich kann niemand
            die Wiedergabe steuern. Mit dem Code kannst du bis {until} Uhr zurückkehren.
          </p>
          <div className="pp-actions">
            <button ref={stayButton} type="button" className="outline-button" onClick={stay}>
              Bleiben
            </button>
            <button
              type="button"
              className="primary-button"
              onClick={() => {
                setConfirming(false);
                void leaveParty();
              }}
            >
              <LogOut aria-hidden="true" />
              Verlassen
            </button>
          </div>
        </div>
      ) : (
        <button
          ref={leaveButton}
          type="button"
          className="ghost-button pp-leave"
          onClick={() => {
            if (isHost && othersConnected > 0) setConfirming(true);
            else void leaveParty();
          }}
        >
          <LogOut aria-hidden="true" />
          Party verlassen
        </button>
      )}
    </div>
  );
}
