// What the settings overview says about each section, from the stored
// settings as they are: a value outside its list reads as the list's default.
import { accentOptions, appearanceOptions, normalizeAccent, normalizeAppearance } from "../appearance/appearance";
import { normalizePerformanceMode, resolvePerformanceMode, type DeviceProbe } from "../performance/performanceMode";

export type SectionId = "profile" | "playback" | "appearance" | "connections" | "privacy" | "updates";

export interface SettingsValues {
  audio?: unknown;
  autoplay?: unknown;
  skipIntro?: unknown;
  universalSearch?: unknown;
  surpriseRejected?: unknown;
  appearance?: unknown;
  accent?: unknown;
  performance?: unknown;
  diagnostics?: unknown;
}

export interface SummaryContext {
  settings: SettingsValues;
  signedIn: boolean;
  username: string;
  online: boolean;
  pending: number;
  updateStatus: string;
  updateVersion: string | undefined;
  probe?: DeviceProbe;
}

export const audioOptions = [
  { id: "auto", label: "Automatisch · Deutsch bevorzugen", short: "Automatisch" },
  { id: "de", label: "Deutsch", short: "Deutsch" },
  { id: "en", label: "Englisch", short: "Englisch" },
] as const;

export function normalizeAudio(value: unknown): "auto" | "de" | "en" {
  return value === "de" || value === "en" ? value : "auto";
}

/** Absent counts as on for these two switches. */
export const switchOn = (value: unknown): boolean => value !== false;

export const sections: ReadonlyArray<{ id: SectionId; label: string }> = [
  { id: "profile", label: "Profil" },
  { id: "playback", label: "Wiedergabe" },
  { id: "appearance", label: "Darstellung" },
  { id: "connections", label: "Verbindungen" },
  { id: "privacy", label: "Datenschutz & Diagnosen" },
  { id: "updates", label: "App-Updates" },
];

export function sectionIntro(id: SectionId, signedIn: boolean): string {
  switch (id) {
    case "profile":
      return signedIn ? "Dein Konto und die Synchronisierung." : "Gastmodus oder eigenes Konto.";
    case "playback":
      return "Sprache, Autoplay, Schlaf-Timer, Suche und Vorschläge.";
    case "appearance":
      return "Erscheinungsbild, Akzentfarbe und Leistung der App.";
    case "connections":
      return "Gemeinsam schauen und Fortschritt mit AniList abgleichen.";
    case "privacy":
      return "Technische Diagnosen sind standardmäßig an und jederzeit abschaltbar – mit Konto und als Gast.";
    case "updates":
      return "Neue Versionen werden nur nach deiner Zustimmung installiert.";
  }
}

const updateSummaries: Record<string, string> = {
  downloading: "Update wird geladen …",
  current: "Tovel ist aktuell",
  checking: "Wird geprüft …",
  unsupported: "Manuell aktualisieren",
  error: "Prüfung fehlgeschlagen",
};

export function sectionSummary(id: SectionId, context: SummaryContext): string {
  const { settings } = context;
  switch (id) {
    case "profile":
      if (!context.signedIn) return "Gast · nur auf diesem Gerät";
      if (!context.online) return `${context.username} · offline`;
      return context.pending > 0 ? `${context.username} · ${context.pending} ausstehend` : `${context.username} · synchronisiert`;
    case "playback": {
      const audio = audioOptions.find((option) => option.id === normalizeAudio(settings.audio))!.short;
      return `${audio} · Autoplay ${settings.autoplay === false ? "aus" : "an"}`;
    }
    case "appearance": {
      const appearance = appearanceOptions.find((option) => option.id === normalizeAppearance(settings.appearance))!.label;
      const accent = accentOptions.find((option) => option.id === normalizeAccent(settings.accent))!.label;
      const lite = resolvePerformanceMode(normalizePerformanceMode(settings.performance), context.probe) === "lite";
      return `${appearance} · ${accent}${lite ? " · Sparsam" : ""}`;
    }
    case "connections":
      return "Watch-Party · AniList";
    case "privacy":
      return switchOn(settings.diagnostics) ? "Technische Diagnosen an" : "Technische Diagnosen aus";
    case "updates":
      if (context.updateStatus === "available" || context.updateStatus === "ready") {
        return context.updateVersion ? `Version ${context.updateVersion} verfügbar` : "Version verfügbar";
      }
      return updateSummaries[context.updateStatus] ?? "Noch nicht geprüft";
  }
}

/** The detection line behind the hint of the automatic performance mode. */
export function detectionLine(probe: DeviceProbe): string {
  if (!probe.reliable) return "Keine verlässlichen Gerätedaten → volle Darstellung.";
  return resolvePerformanceMode("auto", probe) === "lite"
    ? `Erkannt: ${probe.reason} → sparsam.`
    : `Erkannt: ${probe.reason} → volle Darstellung.`;
}
