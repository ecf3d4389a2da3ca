import { describe, expect, it } from "vitest";
import { sectionSummary, type SectionId, type SummaryContext } from "./settingsModel";

const base: SummaryContext = {
  settings: {},
  signedIn: false,
  username: "",
  online: true,
  pending: 0,
  updateStatus: "idle",
  updateVersion: undefined,
  probe: { lite: false, reliable: false, reason: "" },
};
const lite = { lite: true, reliable: true, reason: "2 GB RAM" };

describe("overview summaries", () => {
  const cases: [string, SectionId, Partial<SummaryContext>, string][] = [
    ["guest", "profile", {}, "Gast · nur auf diesem Gerät"],
    ["signed in, 3 unsent", "profile", { signedIn: true, username: "mika", pending: 3 }, "mika · 3 ausstehend"],
    ["signed in, synced", "profile", { signedIn: true, username: "mika" }, "mika · synchronisiert"],
    ["signed in, offline with unsent", "profile", { signedIn: true, username: "mika", online: false, pending: 2 }, "mika · offline"],
    ["defaults", "playback", {}, "Automatisch · Autoplay an"],
    ["German, autoplay off", "playback", { settings: { audio: "de", autoplay: false } }, "Deutsch · Autoplay aus"],
    ["audio outside the list", "playback", { settings: { audio: "ja" } }, "Automatisch · Autoplay an"],
    ["defaults", "appearance", {}, "Dunkel · Schwarz-Weiß"],
    ["light and mint", "appearance", { settings: { appearance: "light", accent: "mint" } }, "Hell · Mint"],
    ["values outside the lists", "appearance", { settings: { appearance: "sepia", accent: "pink", performance: "turbo" } }, "Dunkel · Schwarz-Weiß"],
    ["auto resolving to lite", "appearance", { probe: lite }, "Dunkel · Schwarz-Weiß · Sparsam"],
    ["full on a weak device", "appearance", { probe: lite, settings: { performance: "full" } }, "Dunkel · Schwarz-Weiß"],
    ["connections", "connections", {}, "Watch-Party · AniList"],
    ["diagnostics absent", "privacy", {}, "Technische Diagnosen an"],
    ["diagnostics off", "privacy", { settings: { diagnostics: false } }, "Technische Diagnosen aus"],
    ["available", "updates", { updateStatus: "available", updateVersion: "0.5.0" }, "Version 0.5.0 verfügbar"],
    ["ready without a version", "updates", { updateStatus: "ready" }, "Version verfügbar"],
    ["downloading", "updates", { updateStatus: "downloading" }, "Update wird geladen …"],
    ["current", "updates", { updateStatus: "current" }, "Tovel ist aktuell"],
    ["checking", "updates", { updateStatus: "checking" }, "Wird geprüft …"],
    ["unsupported", "updates", { updateStatus: "unsupported" }, "Manuell aktualisieren"],
    ["error", "updates", { updateStatus: "error" }, "Prüfung fehlgeschlagen"],
    ["idle", "updates", {}, "Noch nicht geprüft"],
  ];
  it.each(cases)("%s (%s)", (_name, id, patch, expected) => {
    expect(sectionSummary(id, { ...base, ...patch })).toBe(expected);
  });
});
