// The party chip of the top bar and its details panel.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { CircleAlert, Crown, LoaderCircle, Pause, Play, UsersRound, X } from "lucide-react";
import { useAccount } from "../account/accountStore";
import type { PartyRoom, PartyState } from "./partyModel";
import { leaveParty, partyDeviceId, useParty } from "./partyStore";
import { activityText, hostName, partyErrorText, partyNames, partyVerbs, usePartyActivity, PARTY_UNAVAILABLE_TEXT, type PartyActivity } from "./partyStatus";

const QUIET = new Set(["Party replaced", "Party left"]);
const LANGUAGE = { de: "Deutsch", en: "Englisch" } as const;

export interface PartyBadgeState {
  tone: "live" | "warn" | "error";
  short: string;
  playing: boolean | null;
  label: string;
}

const devicesWord = (n: number) => (n === 1 ? "Gerät" : "Geräte");

export function partyBadgeState(party: PartyState): PartyBadgeState {
  const room = party.room;
  if (room) {
    const reconnecting = party.status === "connecting";
    const media = room.media;
    const short = reconnecting
      ? "Verbindet neu"
      : media && room.playback.playing
        ? "Läuft"
        : media && room.playback.duration > 0
          ? "Pausiert"
          : media
            ? "Bereit zum Start"
            : "Keine Folge";
    const connected = room.participants.filter((p) => p.connected).length;
    const label =
      "Watch-Party" +
      (reconnecting ? ", Verbindung wird wiederhergestellt" : "") +
      `: ${party.isHost ? "du bist Host" : "du bist Gast"}, ${short}, ${connected} ${devicesWord(connected)} verbunden. Details anzeigen`;
    return { tone: reconnecting ? "warn" : "live", short, playing: media ? room.playback.playing : null, label };
  }
  if (party.status === "connecting") return { tone: "warn", short: "Verbindet …", playing: null, label: "Watch-Party wird verbunden. Details anzeigen" };
  const reason = QUIET.has(party.error) ? "nicht verfügbar" : partyErrorText(party.error);
  return { tone: "error", short: "Getrennt", playing: null, label: `Watch-Party getrennt: ${reason} Details anzeigen` };
}

function mediaText(room: PartyRoom): string {
  const media = room.media;
  if (!media) return "Noch keine Folge gewählt";
  if (media.media_type === "film") return `Film · ${LANGUAGE[media.audio]}`;
  const kind = media.media_type === "anime" ? "Anime" : "Serie";
  return `${kind} · Staffel ${media.season} · Folge ${media.episode} · ${LANGUAGE[media.audio]}`;
}

const clock = (ms: number) => new Date(ms).toLocaleTimeString("de-DE", { hour: "2-digit", minute: "2-digit" });

export function PartyRoomFacts({ room, me, isHost, activity }: { room: PartyRoom; me: string; isHost: boolean; activity: PartyActivity | null }) {
  const names = partyNames(room.participants, me, partyDeviceId);
  const host = isHost ? "Du" : hostName(room, me);
  const hostDevices = room.participants.filter((p) => p.actor === room.host);
  const hostAway = hostDevices.length > 0 && hostDevices.every((p) => !p.connected);
  const state = room.playback.playing ? "Läuft" : room.playback.duration > 0 ? "Pausiert" : "Noch nicht gestartet";
  const connected = room.participants.filter((p) => p.connected).length;
  const waiting = room.participants.filter((p) => p.required !== false && !(p.connected && p.ready)).length;
  const own = activity && activity.room === room.code ? activity : null;
  return (
    <>
      <dl className="pi-facts">
        <div className="pi-fact">
          <dt>Host</dt>
          <dd>
            <Crown aria-hidden="true" />
            <b>{host}</b>
            {hostAway ? <small className="pi-inline"> · gerade nicht verbunden</small> : null}
          </dd>
        </div>
        <div className="pi-fact">
          <dt>Wiedergabe</dt>
          <dd>
            {room.media ? (
              <>
                <b>{state}</b> <small>{mediaText(room)}</small>
              </>
            ) : (
              <b>{mediaText(room)}</b>
            )}
          </dd>
        </div>
        <div className="pi-fact">
          <dt>Zuletzt</dt>
          <dd aria-live="polite">
            {own ? (
              <>
                {partyVerbs[own.kind]} <b>{activityText(own, names).slice(partyVerbs[own.kind].length + 1)}</b>
                {own.at !== null ? <small className="pi-inline"> · {clock(own.at)} Uhr</small> : null}
              </>
            ) : (
              <small>Noch keine Steuerung in dieser Party</small>
            )}
          </dd>
        </div>
        <div className="pi-fact">
          <dt>Geräte</dt>
          <dd>
            <b>
              {connected} von {room.participants.length} verbunden
            </b>
            {room.media && !room.playback.playing ? (
              <small>{waiting > 0 ? `Warte auf ${waiting} ${devicesWord(waiting)}` : "Alle sind bereit"}</small>
            ) : null}
          </dd>
        </div>
        <div className="pi-fact">
          <dt>Code</dt>
          <dd>
            <b className="pi-code">{room.code}</b>
          </dd>
        </div>
      </dl>
      <p className="pi-note">Der Party-Server überträgt keine Namen – Tovel zeigt Rollen.</p>
    </>
  );
}

export function PartyIndicator({ onManage, variant = "bar" }: { onManage?: () => void; variant?: "bar" | "player" }) {
  const party = useParty();
  const account = useAccount();
  const activity = usePartyActivity();
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ top: number; right: number } | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const badgeRef = useRef<HTMLButtonElement>(null);
  const panelId = useId();
  const headingId = useId();
  const signedIn = account.mode === "account" && account.user !== null;
  const shown = party.status !== "idle" && signedIn;

  useEffect(() => {
    if (!shown) setOpen(false);
  }, [shown]);

  const measure = useCallback(() => {
    const badge = badgeRef.current?.getBoundingClientRect();
    if (!badge) return;
    setPlace({ top: badge.bottom + 8, right: Math.max(8, window.innerWidth - badge.right) });
  }, []);

  useLayoutEffect(() => {
    if (!open) return;
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      const inside = rootRef.current?.contains(document.activeElement) ?? false;
      setOpen(false);
      if (inside) badgeRef.current?.focus();
    };
    const onPointer = (event: PointerEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onPointer);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onPointer);
    };
  }, [open]);

  if (!shown) return null;
  const badge = partyBadgeState(party);
  const room = party.room;
  const errorText = QUIET.has(party.error) ? PARTY_UNAVAILABLE_TEXT : partyErrorText(party.error);
  const failed = !room && party.status === "error";
  const Icon = badge.tone === "error" ? CircleAlert : badge.tone === "warn" && !room ? LoaderCircle : UsersRound;
  const chip = room ? (party.status === "connecting" ? "Verbindet neu" : "Verbunden") : badge.short;

  return (
    <div ref={rootRef} className={`pi-root pi-${variant} is-${badge.tone}${open ? " is-open" : ""}`}>
      <button
        ref={badgeRef}
        type="button"
        className="pi-badge"
        aria-expanded={open}
        aria-controls={panelId}
        aria-label={badge.label}
        title="Watch-Party"
        onClick={() => setOpen((value) => !value)}
      >
        <span className="pi-icon">
          <Icon aria-hidden="true" className={badge.tone === "warn" && !room ? "spin" : undefined} />
          {badge.playing !== null ? (
            <span className="pi-glyph">{badge.playing ? <Play aria-hidden="true" fill="currentColor" /> : <Pause aria-hidden="true" fill="currentColor" />}</span>
          ) : null}
        </span>
        <span className="pi-text">
          <b>Party</b>
          <small>{badge.short}</small>
        </span>
        <span className="pi-dot" />
      </button>
      {open ? (
        <div
          id={panelId}
          className="pi-panel"
          role="region"
          aria-labelledby={headingId}
          style={place ? { position: "fixed", top: place.top, right: place.right } : undefined}
        >
          <header className="pi-head">
            <span className="pi-head-icon">
              <UsersRound aria-hidden="true" />
            </span>
            <h2 id={headingId}>Watch-Party</h2>
            <span className={`pi-chip is-${badge.tone}`}>{chip}</span>
            <button type="button" className="pi-close" aria-label="Party-Details schließen" onClick={() => setOpen(false)}>
              <X aria-hidden="true" />
            </button>
          </header>
          {room ? (
            <PartyRoomFacts room={room} me={account.user?.id ?? ""} isHost={party.isHost} activity={activity} />
          ) : failed ? (
            <p role="status" className="pi-alert">
              <CircleAlert aria-hidden="true" />
              {errorText}
            </p>
          ) : (
            <p role="status" className="pi-progress">
              <LoaderCircle aria-hidden="true" className="spin" />
              Verbindung zur Party wird aufgebaut …
            </p>
          )}
          {onManage || failed ? (
            <div className="pi-actions">
              {onManage ? (
                <button
                  type="button"
                  className="outline-button"
                  onClick={() => {
                    setOpen(false);
                    onManage();
                  }}
                >
                  {room ? "Party verwalten" : "Party öffnen"}
                </button>
              ) : null}
              {failed ? (
                <button
                  type="button"
                  className="ghost-button"
                  onClick={() => {
                    setOpen(false);
                    void leaveParty();
                  }}
                >
                  Hinweis ausblenden
                </button>
              ) : null}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
