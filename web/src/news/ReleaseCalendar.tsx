// "Neue Folgen" → release calendar: one ISO week of planned episodes, filtered
// by dub language, weekday and title. Cached data shows at once; a failed live
// request keeps what is shown and names the failure in a banner.
import { useEffect, useMemo, useRef, useState } from "react";
import { CalendarDays, ChevronLeft, ChevronRight, CircleAlert, Clock, Info, LoaderCircle, RefreshCw, Search, WifiOff, X } from "lucide-react";
import { Poster } from "../screens/shared/Poster";
import {
  berlinToday,
  calendarKey,
  calendarTexts,
  DAY_LONG,
  DAY_SHORT,
  dayMonth,
  episodeText,
  fetchTime,
  foldText,
  isoWeekOf,
  languageLabel,
  parseCalendarWeek,
  timeText,
  WEEK,
  weekDays,
  weekdayIndex,
  weekLabel,
  type CalendarAnime,
  type CalendarCache,
  type CalendarItem,
  type CalendarWeek,
  type WeekRequest,
} from "./calendar";
import { SignInButton } from "../screens/shared/SignInButton";

export const calendarFailureTexts = {
  offline: "Keine Verbindung.",
  malformed: "Der Server hat unerwartet geantwortet.",
  other: "Der Kalender konnte nicht geladen werden.",
} as const;

export interface ReleaseCalendarProps {
  loadWeek: (request: WeekRequest, signal?: AbortSignal) => Promise<unknown>;
  preferredAudio?: string;
  onOpenAnime: (title: CalendarAnime) => void;
  cache?: CalendarCache | null;
  now?: () => number;
  initialWeek?: string;
  headingLevel?: number;
  loggedIn?: boolean;
  onSignIn?: () => void;
}

interface Shown {
  key: string;
  week: CalendarWeek;
  source: "cache" | "live";
}

/** The failure text of a load, or null when the caller's own abort ended it. */
export function failureText(error: unknown, ownAbort: boolean): string | null {
  if (ownAbort) return null;
  if (typeof navigator !== "undefined" && navigator.onLine === false) return calendarFailureTexts.offline;
  const message = error instanceof Error ? error.message : "";
  if (message === calendarTexts.invalid || error instanceof SyntaxError) return calendarFailureTexts.malformed;
  return calendarFailureTexts.other;
}

function CalendarTitle({ level }: { level: number }) {
  const Heading = level === 1 ? "h1" : "h2";
  return (
    <div className="rc-title">
      <span className="eyebrow">
        <CalendarDays aria-hidden="true" />
        Release-Kalender
      </span>
      <Heading>Neue Folgen dieser Woche</Heading>
      <p className="rc-sub">Geplante Termine laut AniWorld. Ein Termin ist keine Garantie, dass die Folge schon verfügbar ist.</p>
    </div>
  );
}

export function ReleaseCalendar(props: ReleaseCalendarProps) {
  const { loggedIn = true, headingLevel = 2 } = props;
  if (!loggedIn) {
    return (
      <section className="rc-calendar">
        <header className="rc-head">
          <CalendarTitle level={headingLevel} />
        </header>
        <div className="rc-empty">
          <CalendarDays aria-hidden="true" />
          <b>Nur mit Tovel-Konto</b>
          <p>Der Release-Kalender wird über deinen persönlichen Tovel-Server geladen. Melde dich an, um geplante Dub-Termine zu sehen.</p>
          <SignInButton onSignIn={props.onSignIn} />
        </div>
      </section>
    );
  }
  return <SignedInCalendar {...props} headingLevel={headingLevel} />;
}

function SignedInCalendar({ loadWeek, preferredAudio, onOpenAnime, cache, now = Date.now, initialWeek, headingLevel = 2 }: ReleaseCalendarProps) {
  const [week, setWeek] = useState<string | null>(initialWeek && WEEK.test(initialWeek) ? initialWeek : null);
  const [audio, setAudio] = useState<"de" | "en">(() => (preferredAudio === "en" ? "en" : "de"));
  const [all, setAll] = useState(false);
  const [search, setSearch] = useState("");
  const [day, setDay] = useState<string | null>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const [status, setStatus] = useState<"loading" | "ready" | "error">("loading");
  const [error, setError] = useState("");
  const [retry, setRetry] = useState(0);
  const token = useRef(0);
  const shownRef = useRef<Shown | null>(null);
  shownRef.current = shown;

  useEffect(() => {
    const request: WeekRequest = { week, audio: all ? null : audio };
    const key = calendarKey(request);
    const mine = ++token.current;
    const controller = new AbortController();
    setStatus("loading");
    setError("");
    setShown((current) => (current && current.key === key ? current : null));
    let liveArrived = false;
    if (cache) {
      cache
        .read(key)
        .then((value) => {
          if (mine !== token.current || liveArrived || value === undefined) return;
          const parsed = parseCalendarWeek(value);
          setShown((current) => (current && current.key === key && current.source === "live" ? current : { key, week: parsed, source: "cache" }));
        })
        .catch(() => undefined);
    }
    loadWeek(request, controller.signal)
      .then((answer) => {
        const parsed = parseCalendarWeek(answer);
        if (mine !== token.current) return;
        liveArrived = true;
        setShown({ key, week: parsed, source: "live" });
        setStatus("ready");
        if (cache) {
          void cache.write(key, answer).catch(() => undefined);
          if (request.week === null) void cache.write(calendarKey({ week: parsed.week, audio: request.audio }), answer).catch(() => undefined);
        }
      })
      .catch((failure: unknown) => {
        if (mine !== token.current) return;
        const text = failureText(failure, controller.signal.aborted);
        if (text === null) return;
        setStatus("error");
        setError(text);
      });
    return () => controller.abort();
  }, [week, audio, all, retry, loadWeek, cache]);

  const data = shown?.week ?? null;
  const shownWeek = data?.week ?? week;
  const today = berlinToday(now());
  const todayWeek = isoWeekOf(today);
  const available = data?.available_weeks ?? [];
  const earlier = shownWeek ? available.filter((w) => w < shownWeek).at(-1) : undefined;
  const later = shownWeek ? available.find((w) => w > shownWeek) : undefined;
  const offerThisWeek = shownWeek !== todayWeek && available.includes(todayWeek);
  const loading = status === "loading";
  const go = (target: string) => {
    setWeek(target);
    setDay(null);
  };

  const filtered = useMemo(() => {
    if (!data) return [] as CalendarItem[];
    const folded = foldText(search.trim());
    return data.items.filter(
      (item) => (all || (item.kind === "dub" && item.audio === audio)) && (folded === "" || foldText(item.anime.title).includes(folded)),
    );
  }, [data, all, audio, search]);
  const days = data ? weekDays(data.week) : null;
  const counts = new Map<string, number>();
  for (const item of filtered) counts.set(item.date, (counts.get(item.date) ?? 0) + 1);
  const order = days ?? [...new Set(filtered.map((item) => item.date))].sort();
  const groups = order
    .filter((date) => day === null || date === day)
    .map((date) => ({ date, items: filtered.filter((item) => item.date === date) }))
    .filter((group) => group.items.length > 0);

  const retryButton = (
    <button type="button" className="rc-pill-btn" onClick={() => setRetry((n) => n + 1)}>
      <RefreshCw aria-hidden="true" />
      Erneut laden
    </button>
  );

  return (
    <section className="rc-calendar" aria-busy={loading}>
      <header className="rc-head">
        <CalendarTitle level={headingLevel} />
        <div className="rc-weeknav" role="group" aria-label="Woche wählen">
          <button
            type="button"
            className="rc-icon-btn"
            aria-label="Vorherige Woche"
            title={earlier ? "Vorherige Woche" : "Keine frühere Woche in der Quelle"}
            disabled={loading || !earlier}
            onClick={() => earlier && go(earlier)}
          >
            <ChevronLeft aria-hidden="true" />
          </button>
          <span className="rc-weeklabel" aria-live="polite">
            {shownWeek ? weekLabel(shownWeek) : "Aktuelle Woche"}
          </span>
          <button
            type="button"
            className="rc-icon-btn"
            aria-label="Nächste Woche"
            title={later ? "Nächste Woche" : "Keine spätere Woche in der Quelle"}
            disabled={loading || !later}
            onClick={() => later && go(later)}
          >
            <ChevronRight aria-hidden="true" />
          </button>
          {offerThisWeek ? (
            <button type="button" className="rc-pill-btn" disabled={loading} onClick={() => go(todayWeek)}>
              Diese Woche
            </button>
          ) : null}
        </div>
      </header>
      <div className="rc-controls">
        <div className="rc-seg" role="radiogroup" aria-label="Synchronisation">
          {(["de", "en"] as const).map((value) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={audio === value}
              className={`rc-seg-btn${audio === value ? " is-on" : ""}`}
              onClick={() => setAudio(value)}
            >
              {value === "de" ? "Deutsch (Dub)" : "Englisch (Dub)"}
            </button>
          ))}
        </div>
        <button type="button" className={`rc-pill-btn rc-all${all ? " is-on" : ""}`} aria-pressed={all} onClick={() => setAll((v) => !v)}>
          Alle Sprachfassungen
        </button>
        <label className="rc-search">
          <Search aria-hidden="true" />
          <input
            type="search"
            aria-label="In dieser Woche suchen"
            placeholder="In dieser Woche suchen"
            maxLength={120}
            autoComplete="off"
            spellCheck={false}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          {search !== "" ? (
            <button type="button" className="rc-search-clear" aria-label="Suche leeren" onClick={() => setSearch("")}>
              <X aria-hidden="true" />
            </button>
          ) : null}
        </label>
      </div>
      <p className="rc-note">
        <Info aria-hidden="true" />
        {data?.time_note || "Ungefähre Quellenzeiten; AniWorld nennt keine Zeitzone. Anzeige ohne Zeitumrechnung."}
        {all ? " Untertitel-Fassungen (JP) sind markiert und werden nie automatisch abgespielt." : ""}
      </p>
      {data && shown?.source === "cache" && status === "error" ? (
        <div className="rc-banner is-warn" role="status">
          <WifiOff aria-hidden="true" />
          <span>
            <b>Gespeicherter Stand</b>
            <small>
              {error || "Offline."} Angezeigt wird der zuletzt geladene Kalender
              {data.fetched_at !== null ? ` (Quelle: ${fetchTime(data.fetched_at)})` : ""}.
            </small>
          </span>
          {retryButton}
        </div>
      ) : null}
      {data && shown?.source === "live" && data.stale ? (
        <div className="rc-banner is-warn" role="status">
          <Clock aria-hidden="true" />
          <span>
            <b>Älterer Stand</b>
            <small>
              AniWorld ist gerade nicht erreichbar{data.fetched_at !== null ? `; Daten vom ${fetchTime(data.fetched_at)}` : ""}.
            </small>
          </span>
          {retryButton}
        </div>
      ) : null}
      {data && shown?.source === "live" && status === "error" ? (
        <div className="rc-banner is-warn" role="status">
          <WifiOff aria-hidden="true" />
          <span>
            <b>Aktualisierung fehlgeschlagen</b>
            <small>{error} Angezeigt wird der zuletzt geladene Stand.</small>
          </span>
          {retryButton}
        </div>
      ) : null}
      {data && data.errors.length > 0 ? (
        <div className="rc-banner" role="status">
          <CircleAlert aria-hidden="true" />
          <span>
            {data.errors.map((text, i) => (
              <small key={i}>{text}</small>
            ))}
          </span>
        </div>
      ) : null}
      {data && days ? (
        <nav className="rc-days" aria-label="Wochentag filtern">
          <button type="button" className={`rc-day rc-day-all${day === null ? " is-on" : ""}`} aria-pressed={day === null} onClick={() => setDay(null)}>
            <b>Woche</b>
            <small>{filtered.length}</small>
          </button>
          {days.map((date, i) => {
            const count = counts.get(date) ?? 0;
            const isToday = date === today;
            return (
              <button
                key={date}
                type="button"
                className={`rc-day${day === date ? " is-on" : ""}${isToday ? " is-today" : ""}`}
                aria-pressed={day === date}
                aria-label={`${DAY_LONG[i]}, ${dayMonth(date)}${isToday ? " (heute)" : ""}: ${count} ${count === 1 ? "Termin" : "Termine"}`}
                onClick={() => setDay((current) => (current === date ? null : date))}
              >
                <b>{isToday ? "Heute" : DAY_SHORT[i]}</b>
                <span>{dayMonth(date)}</span>
                <small>{count > 0 ? count : "–"}</small>
              </button>
            );
          })}
        </nav>
      ) : null}
      {!data && loading ? (
        <div className="rc-loading" role="status">
          <LoaderCircle aria-hidden="true" className="spin" />
          Kalender wird geladen …
        </div>
      ) : null}
      {!data && status === "error" ? (
        <div className="rc-empty" role="alert">
          <CircleAlert aria-hidden="true" />
          <b>Kalender nicht verfügbar</b>
          <p>{error} Es werden keine Termine angezeigt, solange die Quelle nicht antwortet.</p>
          <button type="button" className="primary-button" onClick={() => setRetry((n) => n + 1)}>
            <RefreshCw aria-hidden="true" />
            Erneut versuchen
          </button>
        </div>
      ) : null}
      {data && loading ? (
        <p className="rc-refreshing" role="status">
          <LoaderCircle aria-hidden="true" className="spin" />
          Wird aktualisiert …
        </p>
      ) : null}
      {data && groups.length === 0 ? (
        <div className="rc-empty" role="status">
          <CalendarDays aria-hidden="true" />
          {search.trim() !== "" ? (
            <>
              <b>Keine Treffer</b>
              <p>„{search.trim()}“ steht in dieser Woche nicht im Kalender.</p>
              <button type="button" className="outline-button" onClick={() => setSearch("")}>
                Suche leeren
              </button>
            </>
          ) : all ? (
            <>
              <b>Keine Termine</b>
              <p>Die Quelle nennt {day ? "für diesen Tag" : "für diese Woche"} keine Folgen.</p>
            </>
          ) : (
            <>
              <b>Keine {audio === "de" ? "deutschen" : "englischen"} Dub-Termine</b>
              <p>
                AniWorld nennt {day ? "für diesen Tag" : "für diese Woche"} keine {audio === "de" ? "deutsche" : "englische"} Synchronisation. Es werden keine
                Termine geschätzt.
              </p>
              <button type="button" className="outline-button" onClick={() => setAll(true)}>
                Alle Sprachfassungen zeigen
              </button>
            </>
          )}
        </div>
      ) : null}
      {groups.map((group) => (
        <section key={group.date} className="rc-group">
          <h3 className="rc-group-title">
            {DAY_LONG[weekdayIndex(group.date)]}, {dayMonth(group.date)}
            {group.date === today ? <em>Heute</em> : null}
          </h3>
          <ul className="rc-list">
            {group.items.map((item, i) => (
              <li key={`${item.id}:${i}`}>
                <CalendarCard item={item} onOpen={onOpenAnime} />
              </li>
            ))}
          </ul>
        </section>
      ))}
      {data ? (
        <p className="rc-source">
          Quelle: AniWorld-Animekalender{data.fetched_at !== null ? ` · Stand ${fetchTime(data.fetched_at)}` : ""}
        </p>
      ) : null}
    </section>
  );
}

function CalendarCard({ item, onOpen }: { item: CalendarItem; onOpen: (title: CalendarAnime) => void }) {
  const label = languageLabel(item.language);
  const time = timeText(item);
  return (
    <button
      type="button"
      className={`rc-card is-${label.tone}`}
      aria-label={`${item.anime.title}, ${episodeText(item)}, ${time}${item.time !== null && item.time_approximate ? " (ungefähr)" : ""}, ${label.long}, geplant. Details öffnen`}
      onClick={() => onOpen(item.anime)}
    >
      <Poster url={item.anime.cover} title={item.anime.title} className="rc-poster" />
      <span className="rc-card-body">
        <b className="rc-card-title">{item.anime.title}</b>
        <span className="rc-card-ep">{episodeText(item)}</span>
        <span className="rc-card-meta">
          <span className="rc-time" title={item.time === null ? "Die Quelle nennt keine Uhrzeit" : "Zeit laut Quelle, ohne Zeitzone – nicht umgerechnet"}>
            <Clock aria-hidden="true" />
            {time}
          </span>
          <span className={`rc-lang is-${label.tone}`} title={label.long}>
            {label.short}
          </span>
          <span className="rc-status" title="Termin laut Quelle – nicht bestätigt verfügbar">
            Geplant
          </span>
        </span>
      </span>
      <ChevronRight aria-hidden="true" className="rc-card-chev" />
    </button>
  );
}
