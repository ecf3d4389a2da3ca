// The download actions of the title details: per-episode states, requests for
// one episode or a whole season, and the consent dialog when the catalog
// names an episode only in the other language.
import { Languages, X } from "lucide-react";
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { useBackAction } from "../screens/shared/backActions";
import { languageBadges } from "../screens/shared/progress";
import { mediaTypeOf, messageOr } from "./downloadProfile";
import { enqueueDownloads, useDownloadQueue } from "./downloadQueue";
import type { AnimeRecord } from "../titles/records";
import type { EpisodeDownloadState } from "./EpisodeDownloadButton";
import { useNativeDownloads } from "./nativeList";

type Audio = "de" | "en";

export interface PlanEpisode {
  number: number;
  title?: string;
  languages?: readonly unknown[];
}

export interface DownloadPlan {
  preferred: Audio;
  other: Audio;
  direct: PlanEpisode[];
  needsConsent: PlanEpisode[];
  unavailable: PlanEpisode[];
}

type ActionTitle = AnimeRecord;

export const offlineAudioName = (audio: string) => (audio === "de" ? "Deutsch" : "Englisch");
const preferredOf = (setting: string): Audio => (setting === "en" ? "en" : "de");
const codeOf = (audio: Audio) => (audio === "de" ? "DE" : "EN");

export function planDownloadLanguages(episodes: readonly PlanEpisode[], setting: string): DownloadPlan {
  const preferred = preferredOf(setting);
  const other: Audio = preferred === "de" ? "en" : "de";
  const plan: DownloadPlan = { preferred, other, direct: [], needsConsent: [], unavailable: [] };
  for (const episode of episodes) {
    const codes: string[] = languageBadges(episode.languages ?? []);
    if (!episode.languages?.length || codes.includes(codeOf(preferred))) plan.direct.push(episode);
    else if (codes.includes(codeOf(other))) plan.needsConsent.push(episode);
    else plan.unavailable.push(episode);
  }
  return plan;
}

const catalogNames: Record<string, string> = { DE: "Deutsch", EN: "Englisch" };

export function catalogLanguageHint(codes: readonly string[]): string {
  if (codes.length === 0) return "Tonspur wird beim Start geprüft";
  if (codes.length === 1 && codes[0] === "JP") return "Katalog: Japanisch · DE/EN wird beim Start geprüft";
  return `Katalog: ${codes.map((code) => catalogNames[code] ?? "Japanisch").join(" · ")}`;
}

export function preferredAudioHint(setting: string): string {
  if (setting === "en") return "Bevorzugt: Englisch";
  if (setting === "de") return "Bevorzugt: Deutsch";
  return "Bevorzugt: Deutsch oder zuletzt gehörte Tonspur";
}

const RANKS: Record<string, number> = { ready: 3, queued: 2, resolving: 2, downloading: 2 };
const rank = (status: string) => RANKS[status] ?? 1;
const folgen = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const OVERVIEW = "„Meine Liste“ › „Downloads“";

function episodeStates(
  title: ActionTitle | null | undefined,
  files: ReturnType<typeof useNativeDownloads>["items"],
  orders: ReturnType<typeof useDownloadQueue>["items"],
  setting: string,
): Map<string, EpisodeDownloadState> {
  const states = new Map<string, EpisodeDownloadState>();
  if (!title) return states;
  const kind = mediaTypeOf(title);
  const preferred = preferredOf(setting);
  const mine = (anime: { id: string }) => anime.id === title.id && mediaTypeOf(anime) === kind;
  const consider = (season: number, episode: number, next: Omit<EpisodeDownloadState, "storedAudios">) => {
    const key = `${season}|${episode}`;
    const kept = states.get(key);
    const wins =
      !kept ||
      rank(next.status) > rank(kept.status) ||
      (rank(next.status) === rank(kept.status) && next.audio === preferred && kept.audio !== preferred);
    if (wins) states.set(key, { ...next, storedAudios: kept?.storedAudios ?? [] });
  };
  for (const file of files) {
    if (!mine(file.anime)) continue;
    consider(file.season, file.episode, { status: file.status, progress: file.progress, error: file.error, audio: file.audio });
  }
  for (const order of orders) {
    if (order.status === "cancelled" || !mine(order.anime)) continue;
    consider(order.season, order.episode, { status: order.status, progress: order.progress, error: order.error, audio: order.audio });
  }
  for (const file of files) {
    if (file.status !== "ready" || !mine(file.anime)) continue;
    const state = states.get(`${file.season}|${file.episode}`);
    if (state && !state.storedAudios.includes(file.audio)) state.storedAudios = [...state.storedAudios, file.audio];
  }
  return states;
}

interface OpenDialog {
  plan: DownloadPlan;
  season: number;
}

interface ConsentDialogProps extends OpenDialog {
  film: boolean;
  onClose: () => void;
  onRun: (withOther: boolean) => void;
}

function ConsentDialog({ plan, film, onClose, onRun }: ConsentDialogProps) {
  const headingId = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  const preferredName = offlineAudioName(plan.preferred);
  const otherName = offlineAudioName(plan.other);
  const consent = plan.needsConsent.length;
  const direct = plan.direct.length;
  const skipped = plan.unavailable.length;

  useEffect(() => cancel.current?.focus(), []);
  // Escape belongs to this dialog before any other handler sees it.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopImmediatePropagation();
      event.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  useBackAction(true, onClose);

  const heading =
    consent === 1 && direct === 0
      ? `Auf ${otherName} herunterladen?`
      : `${folgen(consent, "Folge", "Folgen")} auf ${otherName} anfragen?`;
  const lead = film
    ? `Der Katalog nennt für diesen Film ${otherName}, aber keine Tonspur auf ${preferredName}.`
    : `${direct > 0 ? `${folgen(direct, "Folge wird", "Folgen werden")} auf ${preferredName} angefragt. ` : ""}Für ${folgen(consent, "Folge nennt", "Folgen nennt")} der Katalog ${otherName} statt ${preferredName}.`;
  const tail =
    skipped > 0
      ? ` ${folgen(skipped, "Folge ohne", "Folgen ohne")} deutsche oder englische Katalogangabe ${skipped === 1 ? "wird" : "werden"} ausgelassen.`
      : "";

  return (
    <div
      className="modal-scrim high-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="choice-dialog download-consent" role="dialog" aria-modal="true" aria-labelledby={headingId}>
        <button type="button" className="dialog-close icon-button" aria-label="Schließen" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <span className="choice-kicker">
          <Languages size={18} aria-hidden="true" />
          <small>Download-Sprache</small>
        </span>
        <h2 id={headingId}>{heading}</h2>
        <p>{`${lead} Die gewählte Tonspur wird vor dem Download geprüft; Katalogangaben können veraltet sein.${tail}`}</p>
        <div className="choice-actions">
          <button ref={cancel} type="button" className="text-button" onClick={onClose}>
            Abbrechen
          </button>
          {direct > 0 ? (
            <button type="button" className="outline-button" onClick={() => onRun(false)}>
              {`Nur ${preferredName} laden`}
            </button>
          ) : null}
          <button type="button" className="primary-button" onClick={() => onRun(true)}>
            {direct > 0 ? `Auch auf ${otherName} laden` : `Auf ${otherName} laden`}
          </button>
        </div>
      </div>
    </div>
  );
}

export interface DownloadActions {
  supported: boolean;
  queueError: string;
  busy: boolean;
  stateOf: (season: number, episode: number) => EpisodeDownloadState | undefined;
  request: (episodes: readonly PlanEpisode[], season?: number) => void;
  dialog: ReactNode;
  hasDownloads: boolean;
}

export function useDownloadActions(
  title: ActionTitle | null | undefined,
  selectedSeason: number,
  audioSetting: string,
  notice: (text: string) => void,
): DownloadActions {
  const native = useNativeDownloads();
  const queue = useDownloadQueue();
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const [busy, setBusy] = useState(false);
  const [enqueuedFor, setEnqueuedFor] = useState<string | null>(null);
  const running = useRef(false);
  const focusBack = useRef<Element | null>(null);
  const film = title?.media_type === "film";
  const titleKey = title ? `${mediaTypeOf(title)}|${title.id}` : null;

  const states = useMemo(() => episodeStates(title, native.items, queue.items, audioSetting), [title, native.items, queue.items, audioSetting]);
  const stateOf = useCallback((season: number, episode: number) => states.get(`${season}|${episode}`), [states]);

  const runPlan = useCallback(
    async (plan: DownloadPlan, season: number, withOther: boolean) => {
      if (!title) return;
      const { seasons: _seasons, ...anime } = title;
      const otherName = offlineAudioName(plan.other);
      const groups: Array<[Audio, PlanEpisode[]]> = [[plan.preferred, plan.direct]];
      if (withOther) groups.push([plan.other, plan.needsConsent]);
      running.current = true;
      setBusy(true);
      let requested = 0;
      try {
        for (const [audio, episodes] of groups) {
          if (episodes.length === 0) continue;
          await enqueueDownloads({
            anime,
            season,
            episodes: episodes.map((episode) => (episode.title ? { number: episode.number, title: episode.title } : { number: episode.number })),
            audio,
          });
          requested += episodes.length;
          setEnqueuedFor(titleKey);
        }
        const skipped: string[] = [];
        if (!withOther && plan.needsConsent.length > 0) {
          skipped.push(`${plan.needsConsent.length} laut Katalog auf ${otherName} und nicht geladen`);
        }
        if (plan.unavailable.length > 0) skipped.push(`${plan.unavailable.length} ohne deutsche oder englische Katalogangabe`);
        if (requested > 0) {
          const lead = film ? "Der Film wurde" : folgen(requested, "Folge wurde", "Folgen wurden");
          notice(
            `${lead} zur Download-Warteschlange hinzugefügt. Den Stand siehst du unter ${OVERVIEW}.${skipped.length > 0 ? ` Ausgelassen: ${skipped.join(", ")}.` : ""}`,
          );
        } else if (film) {
          notice("Der Katalog nennt für diesen Film keine deutsche oder englische Synchronisation zum Herunterladen.");
        } else {
          notice(`Nichts zum Herunterladen: ${skipped.length > 0 ? skipped.join(", ") : "keine passenden Folgen"}.`);
        }
      } catch (failure) {
        const message = messageOr(failure, "Der Download konnte nicht angefragt werden.");
        notice(requested > 0 ? `${folgen(requested, "Folge", "Folgen")} angefragt, danach ist ein Fehler aufgetreten: ${message}` : message);
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [title, titleKey, film, notice],
  );

  const request = useCallback(
    (episodes: readonly PlanEpisode[], season: number = selectedSeason) => {
      if (!title || running.current) return;
      if (!queue.supported) return notice("Downloads sind in der installierten App verfügbar.");
      const kept = episodes.filter((episode) => {
        const state = stateOf(season, episode.number);
        return !state || state.status === "error";
      });
      if (kept.length === 0) {
        return notice(
          episodes.length === 1
            ? "Diese Folge ist bereits heruntergeladen oder in der Warteschlange."
            : "Alle Folgen sind bereits heruntergeladen oder in der Warteschlange.",
        );
      }
      const plan = planDownloadLanguages(kept, audioSetting);
      if (plan.needsConsent.length > 0) {
        focusBack.current = document.activeElement;
        setDialog({ plan, season });
        return;
      }
      void runPlan(plan, season, false);
    },
    [title, selectedSeason, queue.supported, stateOf, audioSetting, runPlan, notice],
  );

  const close = useCallback(() => {
    setDialog(null);
    const target = focusBack.current;
    focusBack.current = null;
    if (target instanceof HTMLElement && document.contains(target)) target.focus();
  }, []);

  const element = dialog ? (
    <ConsentDialog
      plan={dialog.plan}
      season={dialog.season}
      film={film}
      onClose={close}
      onRun={(withOther) => {
        const open = dialog;
        close();
        void runPlan(open.plan, open.season, withOther);
      }}
    />
  ) : null;

  return {
    supported: native.supported,
    queueError: queue.error,
    busy,
    stateOf,
    request,
    dialog: element,
    hasDownloads: states.size > 0 || (titleKey !== null && enqueuedFor === titleKey),
  };
}
