// Colour scheme and accent on the document root, where the stylesheet's
// tokens pick them up.

export const appearanceOptions = [
  { id: "dark", label: "Dunkel", hint: "Standard" },
  { id: "light", label: "Hell", hint: "" },
  { id: "system", label: "System", hint: "Folgt der Geräteeinstellung" },
] as const;

export const accentOptions = [
  { id: "mono", label: "Schwarz-Weiß" },
  { id: "mint", label: "Mint" },
  { id: "blue", label: "Blau" },
  { id: "violet", label: "Violett" },
  { id: "amber", label: "Bernstein" },
] as const;

export type Appearance = (typeof appearanceOptions)[number]["id"];
export type AccentId = (typeof accentOptions)[number]["id"];

const THEME_COLOUR = { dark: "#0e0f10", light: "#f3f3f4" } as const;
const LIGHT_QUERY = "(prefers-color-scheme: light)";

export function normalizeAppearance(value: unknown, fallback: Appearance = "dark"): Appearance {
  return appearanceOptions.some((option) => option.id === value) ? (value as Appearance) : fallback;
}

export function normalizeAccent(value: unknown, fallback: AccentId = "mono"): AccentId {
  return accentOptions.some((option) => option.id === value) ? (value as AccentId) : fallback;
}

const current: { appearance: Appearance; accent: AccentId; following: boolean } = {
  appearance: "dark",
  accent: "mono",
  following: false,
};

function lightQuery(win: Window): MediaQueryList | null {
  return typeof win.matchMedia === "function" ? win.matchMedia(LIGHT_QUERY) : null;
}

function resolve(appearance: Appearance, win: Window): "dark" | "light" {
  if (appearance !== "system") return appearance;
  return lightQuery(win)?.matches ? "light" : "dark";
}

function apply(doc: Document): void {
  const win = doc.defaultView ?? window;
  const scheme = resolve(current.appearance, win);
  const root = doc.documentElement;
  root.setAttribute("data-appearance", scheme);
  root.setAttribute("data-accent", current.accent);
  root.style.colorScheme = scheme;
  doc.querySelector('meta[name="theme-color"]')?.setAttribute("content", THEME_COLOUR[scheme]);
}

/** Runs on the page's script thread, before the first paint at boot. */
export function applyAppearance(appearance: unknown, accent: unknown, doc: Document = document): void {
  current.appearance = normalizeAppearance(appearance);
  current.accent = normalizeAccent(accent);
  apply(doc);
}

/** Re-applies "system" whenever the device switches between light and dark; once per page. */
export function followSystemAppearance(doc: Document = document): void {
  if (current.following) return;
  const query = lightQuery(doc.defaultView ?? window);
  if (!query) return;
  current.following = true;
  query.addEventListener("change", () => {
    if (current.appearance === "system") apply(doc);
  });
}
