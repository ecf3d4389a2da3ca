// "Neue Folgen" → notifications: episodes of subscribed titles that the
// server first found with a dub, newest first, grouped by day, with read marks.
import { useCallback, useEffect, useRef, useState } from "react";
import { Bell, Check, CheckCheck, ChevronRight, CircleAlert, LoaderCircle, RefreshCw } from "lucide-react";
import { Poster } from "../screens/shared/Poster";
import { compareIdsDescending, parseInboxPage, type NotificationAnime, type NotificationItem } from "./notifications";
import { SignInButton } from "../screens/shared/SignInButton";

export const MAX_INBOX_PAGES = 20;
export const INBOX_PAGE_SIZE = 100;
export const MARK_CHUNK = 100;
const LOAD_FAILED = "Benachrichtigungen konnten nicht geladen werden.";
const MARK_FAILED = "Als gelesen markieren fehlgeschlagen. Bitte erneut versuchen.";

export interface NotificationInboxProps {
  loggedIn: boolean;
  onSignIn?: () => void;
  loadInbox: (cursor: string | null, signal?: AbortSignal) => Promise<unknown>;
  markRead: (ids: string[]) => Promise<unknown>;
  onOpenAnime: (title: NotificationAnime) => void;
  delivery?: "in-app" | "system";
  onUnreadChange?: (count: number) => void;
  headingLevel?: number;
}

/** Merges a page into the list by id (the newer copy wins), highest id first. */
export function mergeItems(list: readonly NotificationItem[], page: readonly NotificationItem[]): NotificationItem[] {
  const byId = new Map(list.map((item) => [item.id, item]));
  for (const item of page) byId.set(item.id, item);
  return [...byId.values()].sort((a, b) => compareIdsDescending(a.id, b.id));
}

const dateKey = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};
const dayTitle = (ms: number) => new Date(ms).toLocaleDateString("de-DE", { weekday: "long", day: "numeric", month: "long", year: "numeric" });
const clock = (ms: number) => new Date(ms).toLocaleTimeString("de-DE", { hour: "2-digit", minute: "2-digit" });
const episodeText = (item: NotificationItem) => (item.season === 0 ? `Film ${item.episode}` : `Staffel ${item.season} · Folge ${item.episode}`);
const isOk = (answer: unknown) => typeof answer === "object" && answer !== null && (answer as { ok?: unknown }).ok === true;

function InboxHeading({ level }: { level: number }) {
  const Heading = level === 1 ? "h1" : "h2";
  return (
    <>
      <span className="eyebrow">
        <Bell aria-hidden="true" />
        Benachrichtigungen
      </span>
      <Heading>Neue Dub-Folgen</Heading>
    </>
  );
}

export function NotificationInbox(props: NotificationInboxProps) {
  const { loggedIn, onSignIn, headingLevel = 2 } = props;
  if (!loggedIn) {
    return (
      <section className="dni">
        <div className="dni-head">
          <InboxHeading level={headingLevel} />
        </div>
        <div className="dni-empty">
          <p>Benachrichtigungen gibt es nur mit einem persönlichen Tovel-Konto.</p>
          <SignInButton onSignIn={onSignIn} />
        </div>
      </section>
    );
  }
  return <SignedInInbox {...props} headingLevel={headingLevel} />;
}

function SignedInInbox({ loadInbox, markRead, onOpenAnime, delivery = "in-app", onUnreadChange, headingLevel = 2 }: NotificationInboxProps) {
  const [items, setItems] = useState<NotificationItem[]>([]);
  const [status, setStatus] = useState<"loading" | "ready" | "error">("loading");
  const [error, setError] = useState("");
  const [marking, setMarking] = useState<ReadonlySet<string>>(new Set());
  const [markError, setMarkError] = useState("");
  const token = useRef(0);
  const cursor = useRef<string | null>(null);
  const itemsRef = useRef<NotificationItem[]>([]);
  const markingRef = useRef(new Set<string>());
  const controller = useRef<AbortController | null>(null);
  const mounted = useRef(true);

  const run = useCallback(
    async (fresh: boolean) => {
      if (fresh) {
        token.current += 1;
        cursor.current = null;
        itemsRef.current = [];
        setItems([]);
      }
      const mine = token.current;
      controller.current?.abort();
      const own = new AbortController();
      controller.current = own;
      setStatus("loading");
      setError("");
      try {
        for (let page = 0; page < MAX_INBOX_PAGES; page += 1) {
          const parsed = parseInboxPage(await loadInbox(cursor.current, own.signal));
          if (mine !== token.current || own.signal.aborted) return;
          itemsRef.current = mergeItems(itemsRef.current, parsed.items);
          setItems(itemsRef.current);
          cursor.current = parsed.next_cursor;
          if (parsed.items.length < INBOX_PAGE_SIZE) break;
        }
        if (mine !== token.current) return;
        setStatus("ready");
        onUnreadChange?.(itemsRef.current.filter((item) => !item.read).length);
      } catch {
        if (own.signal.aborted || mine !== token.current || !mounted.current) return;
        setStatus("error");
        setError(LOAD_FAILED);
      }
    },
    [loadInbox, onUnreadChange],
  );

  useEffect(() => {
    mounted.current = true;
    void run(true);
    return () => {
      mounted.current = false;
      controller.current?.abort();
    };
  }, [run]);

  const mark = async (ids: string[]) => {
    const wanted = ids.filter((id) => !markingRef.current.has(id));
    if (wanted.length === 0) return;
    const mine = token.current;
    setMarkError("");
    for (const id of wanted) markingRef.current.add(id);
    setMarking(new Set(markingRef.current));
    const confirmed = new Set<string>();
    for (let at = 0; at < wanted.length; at += MARK_CHUNK) {
      const chunk = wanted.slice(at, at + MARK_CHUNK);
      let ok = false;
      try {
        ok = isOk(await markRead(chunk));
      } catch {
        ok = false;
      }
      if (!ok) {
        if (mounted.current) setMarkError(MARK_FAILED);
        break;
      }
      for (const id of chunk) confirmed.add(id);
    }
    for (const id of wanted) markingRef.current.delete(id);
    if (!mounted.current) return;
    setMarking(new Set(markingRef.current));
    if (mine !== token.current) return;
    itemsRef.current = itemsRef.current.map((item) => (confirmed.has(item.id) ? { ...item, read: true } : item));
    setItems(itemsRef.current);
  };

  const unread = items.filter((item) => !item.read);
  const loading = status === "loading";
  const groups: { key: string; title: string; items: NotificationItem[] }[] = [];
  for (const item of items) {
    const key = dateKey(item.available_at);
    let group = groups.find((g) => g.key === key);
    if (!group) {
      group = { key, title: dayTitle(item.available_at), items: [] };
      groups.push(group);
    }
    group.items.push(item);
  }

  return (
    <section className="dni" aria-busy={loading}>
      <div className="dni-head">
        <InboxHeading level={headingLevel} />
        <p className="dni-sub">
          Folgen deiner abonnierten Titel, die Tovel erstmals mit Synchronisation gefunden hat.{" "}
          {delivery === "system" ? "Zusätzlich als Gerätemitteilung, sofern erlaubt." : "Nur hier in der App."}
        </p>
        <div className="dni-actions">
          <button type="button" className="rc-pill-btn dni-btn" disabled={loading} onClick={() => void run(false)}>
            <RefreshCw aria-hidden="true" className={loading ? "spin" : undefined} />
            Aktualisieren
          </button>
          {unread.length > 0 ? (
            <button type="button" className="rc-pill-btn dni-btn" disabled={marking.size > 0} onClick={() => void mark(unread.map((item) => item.id))}>
              <CheckCheck aria-hidden="true" />
              Alle gelesen ({unread.length})
            </button>
          ) : null}
        </div>
      </div>
      {status === "error" ? (
        <div className="dnb-alert" role="alert">
          <CircleAlert aria-hidden="true" />
          <span>
            {error}
            {items.length > 0 ? <small> Angezeigt wird der bisher geladene Stand.</small> : null}
          </span>
          <button type="button" className="dnb-retry" onClick={() => void run(items.length === 0)}>
            <RefreshCw aria-hidden="true" />
            Erneut
          </button>
        </div>
      ) : null}
      {markError ? (
        <p className="dnb-alert dnb-alert-inline" role="alert">
          {markError}
        </p>
      ) : null}
      {loading && items.length === 0 ? (
        <p className="dnb-status" role="status">
          <LoaderCircle aria-hidden="true" className="spin" />
          Wird geladen …
        </p>
      ) : null}
      {status === "ready" && items.length === 0 ? (
        <div className="dni-empty" role="status">
          <Bell aria-hidden="true" />
          <b>Noch keine neuen Folgen</b>
          <p>Aktiviere in den Details eines Anime „Bei neuen synchronisierten Folgen benachrichtigen“. Bereits vorhandene Folgen werden nicht gemeldet.</p>
        </div>
      ) : null}
      {groups.map((group) => (
        <section key={group.key} className="dni-group" aria-label={group.title}>
          <h3 className="rc-group-title">{group.title}</h3>
          <ul className="dni-list">
            {group.items.map((item) => {
              const badge = item.audio === "de" ? "DE Dub" : "EN Dub";
              const time = clock(item.available_at);
              const busy = marking.has(item.id);
              return (
                <li key={item.id} className={`dni-item${item.read ? "" : " is-unread"}`}>
                  <button
                    type="button"
                    className="dni-open"
                    aria-label={`${item.anime.title}, ${episodeText(item)}, ${badge}, erstmals erkannt ${time} Uhr${item.read ? "" : ", ungelesen"}. Details öffnen`}
                    onClick={() => {
                      onOpenAnime(item.anime);
                      if (!item.read) void mark([item.id]);
                    }}
                  >
                    <Poster url={item.anime.cover} title={item.anime.title} className="rc-poster" />
                    <span className="rc-card-body">
                      <b className="rc-card-title">{item.anime.title}</b>
                      <span className="rc-card-ep">{episodeText(item)}</span>
                      <span className="rc-card-meta">
                        <span className="rc-lang is-dub">{badge}</span>
                        <span className="rc-time" title="Zeitpunkt, zu dem Tovel die Folge erstmals verfügbar gesehen hat – kein Sendetermin">
                          Erstmals erkannt {time} Uhr
                        </span>
                      </span>
                    </span>
                    {item.read ? null : <span className="dni-unread-dot" />}
                    <ChevronRight aria-hidden="true" className="rc-card-chev" />
                  </button>
                  {item.read ? null : (
                    <button
                      type="button"
                      className="dni-read"
                      aria-label={`${item.anime.title} ${episodeText(item)} als gelesen markieren`}
                      disabled={busy}
                      onClick={() => void mark([item.id])}
                    >
                      {busy ? <LoaderCircle aria-hidden="true" className="spin" /> : <Check aria-hidden="true" />}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </section>
  );
}
