// "Diese Woche" on the anime home page: the next planned dubs of today's ISO week.
import { useEffect, useState } from "react";
import { CalendarDays, ChevronRight } from "lucide-react";
import { Poster } from "../screens/shared/Poster";
import {
  berlinToday,
  calendarKey,
  DAY_SHORT,
  isoWeekOf,
  parseCalendarWeek,
  timeText,
  weekdayIndex,
  type CalendarAnime,
  type CalendarCache,
  type CalendarItem,
  type CalendarWeek,
  type WeekRequest,
} from "./calendar";

const TEASER_SIZE = 8;

export interface WeekTeaserProps {
  loadWeek: (request: WeekRequest, signal?: AbortSignal) => Promise<unknown>;
  cache?: CalendarCache | null;
  preferredAudio?: string;
  loggedIn?: boolean;
  onOpenAnime: (title: CalendarAnime) => void;
  onCalendar: () => void;
  now?: () => number;
}

export function teaserEntries(week: CalendarWeek, audio: "de" | "en", today: string): CalendarItem[] {
  return week.items
    .filter((item) => item.kind === "dub" && item.audio === audio && item.date >= today)
    .sort((a, b) => {
      if (a.date !== b.date) return a.date < b.date ? -1 : 1;
      if (a.time !== b.time) {
        if (a.time === null) return 1;
        if (b.time === null) return -1;
        return a.time < b.time ? -1 : 1;
      }
      return a.anime.title.localeCompare(b.anime.title, "de");
    })
    .slice(0, TEASER_SIZE);
}

export function WeekTeaser({ loadWeek, cache, preferredAudio, loggedIn = true, onOpenAnime, onCalendar, now = Date.now }: WeekTeaserProps) {
  const audio: "de" | "en" = preferredAudio === "en" ? "en" : "de";
  const [week, setWeek] = useState<CalendarWeek | null>(null);

  useEffect(() => {
    if (!loggedIn) return;
    let live = true;
    const controller = new AbortController();
    const request: WeekRequest = { week: null, audio };
    const expected = isoWeekOf(berlinToday(now()));
    const key = calendarKey(request);
    const accept = (value: unknown): CalendarWeek | null => {
      try {
        const parsed = parseCalendarWeek(value);
        return parsed.week === expected ? parsed : null;
      } catch {
        return null;
      }
    };
    void (async () => {
      const cached = cache ? await cache.read(key).catch(() => undefined) : undefined;
      if (!live) return;
      const fromCache = cached === undefined ? null : accept(cached);
      if (fromCache) return setWeek(fromCache);
      try {
        const answer = await loadWeek(request, controller.signal);
        const parsed = accept(answer);
        if (!live || !parsed) return;
        setWeek(parsed);
        if (cache) await cache.write(key, answer).catch(() => undefined);
      } catch {
        // The teaser stays hidden.
      }
    })();
    return () => {
      live = false;
      controller.abort();
    };
  }, [loggedIn, audio, cache, loadWeek, now]);

  if (!loggedIn || !week) return null;
  const today = berlinToday(now());
  const entries = teaserEntries(week, audio, today);
  if (entries.length === 0) return null;
  return (
    <section className="content-section week-teaser" aria-labelledby="home-week">
      <div className="section-heading">
        <div>
          <h2 id="home-week">Diese Woche</h2>
          <p className="week-teaser-note">
            Geplante {audio === "de" ? "deutsche" : "englische"} Folgen laut Kalender{week.stale ? " · gespeicherter Stand" : ""}
          </p>
        </div>
        <button type="button" className="text-button" aria-label="Zum Kalender: Diese Woche" onClick={onCalendar}>
          <CalendarDays aria-hidden="true" />
          Zum Kalender
          <ChevronRight aria-hidden="true" />
        </button>
      </div>
      <ul className="week-teaser-list">
        {entries.map((item, i) => {
          const when = item.date === today ? "Heute" : DAY_SHORT[weekdayIndex(item.date)];
          const time = timeText(item);
          return (
            <li key={`${item.id}:${i}`}>
              <button
                type="button"
                className="week-teaser-item"
                aria-label={`${item.anime.title}, ${item.season === 0 ? "Film" : `Staffel ${item.season}`} Folge ${item.episode}, geplant ${item.date === today ? "heute" : DAY_SHORT[weekdayIndex(item.date)]} ${time}`}
                onClick={() => onOpenAnime(item.anime)}
              >
                <Poster url={item.anime.cover} title={item.anime.title} className="week-teaser-cover" />
                <span className="week-teaser-text">
                  <b>{item.anime.title}</b>
                  <small>
                    {item.season === 0 ? "Film" : `S${item.season}`} · Folge {item.episode}
                  </small>
                  <small className="week-teaser-when">
                    {when} · {time} · geplant
                  </small>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
