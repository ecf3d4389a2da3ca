import { describe, expect, it } from "vitest";
import { applyAppearance, followSystemAppearance } from "./appearance";

function systemScheme(light: boolean) {
  const listeners: (() => void)[] = [];
  const query = {
    matches: light,
    addEventListener: (_type: string, listener: () => void) => listeners.push(listener),
  };
  window.matchMedia = (() => query) as unknown as typeof window.matchMedia;
  return (nowLight: boolean) => {
    query.matches = nowLight;
    for (const listener of listeners) listener();
  };
}

const root = document.documentElement;
const themeColour = () => document.querySelector('meta[name="theme-color"]')?.getAttribute("content");

describe("appearance", () => {
  it("applies the resolved scheme, the accent and the theme colour", () => {
    document.head.innerHTML = '<meta name="theme-color" content="#111315">';
    const switchSystem = systemScheme(true);
    applyAppearance("dark", "violet");
    expect([root.dataset.appearance, root.dataset.accent, root.style.colorScheme, themeColour()]).toEqual([
      "dark",
      "violet",
      "dark",
      "#0e0f10",
    ]);
    applyAppearance("system", "neon");
    followSystemAppearance();
    expect([root.dataset.appearance, root.dataset.accent, themeColour()]).toEqual(["light", "mono", "#f3f3f4"]);
    switchSystem(false);
    expect([root.dataset.appearance, themeColour()]).toEqual(["dark", "#0e0f10"]);
    applyAppearance("light", "mint");
    switchSystem(false); // only "system" follows the device
    expect(root.dataset.appearance).toBe("light");
  });
});
