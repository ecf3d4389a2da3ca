// Full or lite drawing, resolved from the user's setting and, for "auto", a
// probe of the device; written onto the document root for the stylesheet.
import { readDeviceDescription } from "../boot/device";

export const performanceModes = [
  { id: "auto", label: "Automatisch", hint: "Standard" },
  { id: "full", label: "Volle Darstellung", hint: "Alle Effekte, alles sofort" },
  { id: "lite", label: "Sparsam", hint: "Für schwache TV-Sticks und ältere Geräte" },
] as const;

export type PerformanceSetting = (typeof performanceModes)[number]["id"];
export type PerformanceMode = "full" | "lite";

export interface DeviceProbe {
  lite: boolean;
  reliable: boolean;
  reason: string;
}

export function normalizePerformanceMode(value: unknown, fallback: PerformanceSetting = "auto"): PerformanceSetting {
  return performanceModes.some((mode) => mode.id === value) ? (value as PerformanceSetting) : fallback;
}

export function probeDevicePerformance(win: Window = window): DeviceProbe {
  const probe: DeviceProbe = { lite: false, reliable: false, reason: "" };
  const reasons: string[] = [];
  const memory = (win.navigator as Navigator & { deviceMemory?: unknown }).deviceMemory;
  if (typeof memory === "number" && Number.isFinite(memory) && memory > 0) {
    probe.reliable = true;
    reasons.push(`${memory < 1 ? memory : Math.round(memory)} GB RAM`);
    if (memory <= 2) probe.lite = true;
  }
  const device = readDeviceDescription(win);
  if (device?.platform === "Android") {
    const version = Number.parseInt(String(device.osVersion ?? ""), 10);
    if (Number.isInteger(version) && version > 0) {
      probe.reliable = true;
      reasons.push(`Android ${version}`);
      if (version <= 7) probe.lite = true;
    }
  }
  probe.reason = reasons.join(" · ");
  return probe;
}

export function resolvePerformanceMode(setting: unknown, probe?: DeviceProbe): PerformanceMode {
  const mode = normalizePerformanceMode(setting);
  if (mode !== "auto") return mode;
  const device = probe ?? probeDevicePerformance();
  return device.reliable && device.lite ? "lite" : "full";
}

const state: {
  resolved: PerformanceMode;
  applied: boolean;
  lastSetting: PerformanceSetting;
  listeners: Set<{ listener: (mode: PerformanceMode) => void }>;
} = { resolved: "full", applied: false, lastSetting: "auto", listeners: new Set() };

/** Writes the resolved mode onto the root; runs on the page's script thread. */
export function applyPerformanceMode(setting: unknown, doc: Document = document): PerformanceMode {
  const win = doc.defaultView ?? window;
  state.lastSetting = normalizePerformanceMode(setting);
  if (!state.applied) {
    state.applied = true;
    // Mobile and television hosts announce device changes; the desktop never does.
    win.addEventListener("tovel-device-changed", () => applyPerformanceMode(state.lastSetting, doc));
  }
  const probe = probeDevicePerformance(win);
  const mode = resolvePerformanceMode(state.lastSetting, probe);
  const source = state.lastSetting !== "auto" ? "user" : probe.reliable ? "auto-device" : "auto-default";
  doc.documentElement.setAttribute("data-performance", mode);
  doc.documentElement.setAttribute("data-performance-source", source);
  if (mode !== state.resolved) {
    state.resolved = mode;
    for (const entry of [...state.listeners]) entry.listener(mode);
  }
  return mode;
}

export function resolvedPerformanceMode(): PerformanceMode {
  return state.resolved;
}

export function subscribeLiteMode(listener: (mode: PerformanceMode) => void): () => void {
  const entry = { listener };
  state.listeners.add(entry);
  return () => {
    state.listeners.delete(entry);
  };
}
