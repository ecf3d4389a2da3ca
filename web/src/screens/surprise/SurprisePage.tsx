// "Überrasch mich": a reel of posters spins and lands on one suggestion of the
// chosen category; rejected titles are not suggested again.
import { ArrowLeft, ExternalLink, LoaderCircle, Play, RefreshCw, RotateCcw, Shuffle, Star, ThumbsDown } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { loadSurpriseInfo, loadSurprisePool, pickSurprise, surpriseCategories, surpriseTitleKey, type SurpriseInfo } from "../../sources/surprise";
import type { AnimeRecord } from "../../titles/records";
import { classNames } from "../shared/classNames";
import { PosterFallback } from "../shared/Poster";
import { buildStrip, formatScore, formatVotes, remainingText, REEL_EASING, REEL_LANDING_MS, REEL_TRANSITION_MS, withRejected } from "./surpriseRules";

type Phase = "idle" | "spinning" | "result" | "exhausted";

export interface SurpriseSources {
  loadPool: (category: string, known: readonly AnimeRecord[]) => Promise<AnimeRecord[]>;
  loadInfo: (title: AnimeRecord) => Promise<SurpriseInfo>;
  random: () => number;
}

const defaultSources: SurpriseSources = { loadPool: (c, k) => loadSurprisePool(c, k), loadInfo: loadSurpriseInfo, random: Math.random };

export interface SurprisePageProps {
  known: AnimeRecord[];
  rejected: string[];
  onRejectedChange: (list: string[]) => void;
  onWatch: (anime: AnimeRecord) => void;
  onBack?: () => void;
  sources?: SurpriseSources;
}

const reducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

function ReelPoster({ anime }: { anime: AnimeRecord }) {
  const [failed, setFailed] = useState("");
  const cover = typeof anime.cover === "string" ? anime.cover : "";
  return (
    <span className="reel-poster">
      {cover && failed !== cover ? <img src={cover} alt="" decoding="async" onError={() => setFailed(cover)} /> : <PosterFallback title={anime.title} />}
    </span>
  );
}

export function SurprisePage(props: SurprisePageProps) {
  const sources = props.sources ?? defaultSources;
  const [category, setCategory] = useState("all");
  const [reload, setReload] = useState(0);
  const [pool, setPool] = useState<AnimeRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState("");
  const [phase, setPhase] = useState<Phase>("idle");
  const [strip, setStrip] = useState<AnimeRecord[]>([]);
  const [armed, setArmed] = useState(false);
  const [motion, setMotion] = useState(true);
  const [suggestion, setSuggestion] = useState<AnimeRecord | null>(null);
  const [info, setInfo] = useState<SurpriseInfo | null>(null);
  const [infoLoading, setInfoLoading] = useState(false);
  const [announcement, setAnnouncement] = useState("");
  const loadToken = useRef(0);
  const spinToken = useRef(0);
  const landing = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const frames = useRef<number[]>([]);
  const known = useRef(props.known);
  known.current = props.known;
  const sourcesRef = useRef(sources);
  sourcesRef.current = sources;

  const cancelSpin = useCallback(() => {
    spinToken.current++;
    if (landing.current !== undefined) clearTimeout(landing.current);
    landing.current = undefined;
    for (const frame of frames.current) cancelAnimationFrame(frame);
    frames.current = [];
  }, []);

  useEffect(() => {
    const token = ++loadToken.current;
    cancelSpin();
    setLoading(true);
    setLoadError("");
    setSuggestion(null);
    setInfo(null);
    setInfoLoading(false);
    setStrip([]);
    setArmed(false);
    setPhase("idle");
    Promise.resolve()
      .then(() => sourcesRef.current.loadPool(category, known.current))
      .then(
        (answer) => {
          if (token !== loadToken.current) return;
          const list = Array.isArray(answer) ? answer : [];
          setPool(list);
          setStrip(list.length > 0 ? [list[0]] : []);
          setLoading(false);
        },
        (error) => {
          if (token !== loadToken.current) return;
          setPool([]);
          setLoadError(error instanceof Error && error.message ? error.message : "Vorschläge konnten nicht geladen werden.");
          setLoading(false);
        },
      );
  }, [category, reload, cancelSpin]);

  useEffect(() => cancelSpin, [cancelSpin]);

  const land = (token: number, pick: AnimeRecord) => {
    if (token !== spinToken.current) return;
    setPhase("result");
    setSuggestion(pick);
    setInfo(null);
    setInfoLoading(true);
    setAnnouncement(`Vorschlag: ${pick.title}`);
    Promise.resolve()
      .then(() => sourcesRef.current.loadInfo(pick))
      .then(
        (answer) => {
          if (token !== spinToken.current) return;
          setInfo(answer ?? null);
          setInfoLoading(false);
        },
        () => {
          if (token !== spinToken.current) return;
          setInfo(null);
          setInfoLoading(false);
        },
      );
  };

  const spin = (rejected: readonly string[]) => {
    if (loading) return;
    cancelSpin();
    const token = ++spinToken.current;
    const currentKey = suggestion ? surpriseTitleKey(suggestion) : undefined;
    let pick = pickSurprise(pool, [...rejected], currentKey, sources.random);
    if (!pick && suggestion && currentKey !== undefined && !rejected.includes(currentKey)) pick = suggestion;
    if (!pick) {
      setPhase("exhausted");
      setSuggestion(null);
      setInfo(null);
      setAnnouncement("Keine weiteren Vorschläge in dieser Kategorie.");
      return;
    }
    const allowed = !reducedMotion();
    setMotion(allowed);
    setAnnouncement("");
    if (!allowed) {
      setStrip([pick]);
      setArmed(true);
      land(token, pick);
      return;
    }
    setStrip(buildStrip(pool, pick, suggestion, sources.random));
    setPhase("spinning");
    setInfo(null);
    setArmed(false);
    const first = requestAnimationFrame(() => {
      const second = requestAnimationFrame(() => {
        if (token === spinToken.current) setArmed(true);
      });
      frames.current.push(second);
    });
    frames.current.push(first);
    const chosen = pick;
    landing.current = setTimeout(() => land(token, chosen), REEL_LANDING_MS);
  };

  const reject = () => {
    if (!suggestion) return;
    const list = withRejected(props.rejected, surpriseTitleKey(suggestion));
    props.onRejectedChange(list);
    spin(list);
  };

  const reset = () => {
    props.onRejectedChange([]);
    if (phase === "exhausted") {
      setPhase("idle");
      setAnnouncement("Aussortierte Vorschläge wurden zurückgesetzt.");
    }
  };

  const rejectedSet = new Set(props.rejected);
  const remaining = pool.filter((item) => !rejectedSet.has(surpriseTitleKey(item))).length;
  const stripIndex = armed && strip.length > 0 ? strip.length - 1 : 0;
  const transition = motion && armed && phase === "spinning" ? `transform ${REEL_TRANSITION_MS}ms ${REEL_EASING}` : "none";

  const onCategoryKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : event.key === "ArrowLeft" || event.key === "ArrowUp" ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const index = surpriseCategories.findIndex((c) => c.id === category);
    const next = surpriseCategories[(index + step + surpriseCategories.length) % surpriseCategories.length];
    setCategory(next.id);
    event.currentTarget.querySelector<HTMLElement>(`[data-category="${next.id}"]`)?.focus();
  };

  let panel;
  if (loading) {
    panel = (
      <div className="surprise-state" role="status">
        <b>Vorschläge werden gesammelt …</b>
        <small>Echte Titel aus deinen Quellen werden zusammengestellt.</small>
      </div>
    );
  } else if (loadError || pool.length === 0) {
    panel = (
      <div className="surprise-state">
        <b>Für diese Kategorie gibt es gerade keine Vorschläge.</b>
        <small>{loadError || "Versuche eine andere Kategorie oder lade später erneut."}</small>
        <button type="button" className="outline-button" onClick={() => setReload((n) => n + 1)}>
          <RefreshCw aria-hidden="true" />
          Erneut laden
        </button>
      </div>
    );
  } else if (phase === "exhausted" || remaining === 0) {
    panel = (
      <div className="surprise-state">
        <b>Alle Vorschläge aussortiert</b>
        <small>In dieser Kategorie ist nichts mehr übrig, das du nicht schon abgelehnt hast.</small>
        {props.rejected.length > 0 ? (
          <button type="button" className="primary-button" onClick={reset}>
            <RotateCcw aria-hidden="true" />
            Aussortierte zurücksetzen
          </button>
        ) : null}
      </div>
    );
  } else if (phase === "result" && suggestion) {
    const meta = [suggestion.year ?? "", ...(suggestion.genres ?? []).slice(0, 4)].filter(Boolean).join(" · ");
    const synopsis = info?.synopsis || suggestion.description || "Keine Kurzbeschreibung verfügbar.";
    panel = (
      <article className="surprise-result">
        <span className="eyebrow">Dein Vorschlag</span>
        <h2>{suggestion.title}</h2>
        {meta ? <p className="surprise-meta">{meta}</p> : null}
        {infoLoading ? (
          <p className="surprise-loading-info" role="status">
            <LoaderCircle className="spin" aria-hidden="true" />
            Infos werden geladen …
          </p>
        ) : (
          <>
            {info && typeof info.score === "number" ? (
              <p className="surprise-score">
                <Star fill="currentColor" aria-hidden="true" />
                <b>{formatScore(info.score)}</b> <span>/ 10</span>
                {info.source ? ` auf ${info.source}` : ""}
                {typeof info.votes === "number" ? ` · ${formatVotes(info.votes)}` : ""}
              </p>
            ) : null}
            <p className="surprise-synopsis">{synopsis}</p>
            {info ? (
              <p className="surprise-reason">
                {info.reason}
                {info.url ? (
                  <>
                    {" · "}
                    <a href={info.url} target="_blank" rel="noopener noreferrer">
                      {info.source || "Quelle"}
                      <ExternalLink aria-hidden="true" />
                    </a>
                  </>
                ) : null}
              </p>
            ) : null}
          </>
        )}
        <div className="surprise-actions">
          <button type="button" className="primary-button" onClick={() => props.onWatch(suggestion)}>
            <Play fill="currentColor" aria-hidden="true" />
            Anime ansehen
          </button>
          <button type="button" className="outline-button" onClick={() => spin(props.rejected)}>
            <Shuffle aria-hidden="true" />
            Nochmal drehen
          </button>
          <button type="button" className="outline-button reject-button" onClick={reject}>
            <ThumbsDown aria-hidden="true" />
            Nicht mein Ding
          </button>
        </div>
      </article>
    );
  } else {
    const spinning = phase === "spinning";
    panel = (
      <div className="surprise-state">
        <b>{spinning ? "Wird ausgewählt …" : "Bereit?"}</b>
        <small>{remainingText(remaining)}</small>
        <button type="button" className="primary-button spin-button" disabled={spinning} onClick={() => spin(props.rejected)}>
          {spinning ? <LoaderCircle className="spin" aria-hidden="true" /> : <Shuffle aria-hidden="true" />}
          {spinning ? "Dreht …" : "Drehen"}
        </button>
      </div>
    );
  }
  const showRejected = props.rejected.length > 0 && phase !== "exhausted" && remaining > 0 && !loading && pool.length > 0;

  return (
    <div className="page-content surprise-content">
      {props.onBack ? (
        <button type="button" className="settings-back page-back" aria-label="Zurück zu Entdecken" onClick={props.onBack}>
          <ArrowLeft aria-hidden="true" />
          <span>Entdecken</span>
        </button>
      ) : null}
      <div className="page-heading">
        <span className="eyebrow">
          <Shuffle aria-hidden="true" /> Überrasch mich
        </span>
        <h1>Was schauen wir heute?</h1>
        <p>Tovel schlägt dir einen Anime vor – passt er nicht, sortiere ihn aus.</p>
      </div>
      <div className="surprise-categories" role="radiogroup" aria-label="Kategorie" onKeyDown={onCategoryKey}>
        {surpriseCategories.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="radio"
            data-category={entry.id}
            aria-checked={entry.id === category}
            tabIndex={entry.id === category ? 0 : -1}
            className={classNames("category-chip", entry.id === category && "active")}
            onClick={() => setCategory(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <p className="sr-only" role="status" aria-live="polite" aria-atomic="true">
        {announcement}
      </p>
      <div className="surprise-layout">
        <div className={classNames("reel-frame", phase === "spinning" && "is-spinning", phase === "result" && "is-landed")} aria-hidden="true">
          {loading ? (
            <div className="reel-loading">
              <LoaderCircle className="spin" />
            </div>
          ) : strip.length > 0 ? (
            <div className="reel-strip" style={{ transform: `translateY(calc(${-stripIndex} * var(--reel-item)))`, transition }}>
              {strip.map((anime, index) => (
                <div className="reel-item" key={index}>
                  <ReelPoster anime={anime} />
                </div>
              ))}
            </div>
          ) : (
            <div className="reel-loading">
              <Shuffle />
            </div>
          )}
          <span className="reel-shade top" />
          <span className="reel-shade bottom" />
        </div>
        <section className="surprise-panel" aria-label="Vorschlag">
          {panel}
          {showRejected ? (
            <p className="surprise-rejected">
              {props.rejected.length} aussortiert ·{" "}
              <button type="button" className="text-button" onClick={reset}>
                Zurücksetzen
              </button>
            </p>
          ) : null}
        </section>
      </div>
    </div>
  );
}
