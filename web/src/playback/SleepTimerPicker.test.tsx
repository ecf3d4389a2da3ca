import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SleepTimerPicker, type SleepTimerState } from "./SleepTimerPicker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;

function render(timer: SleepTimerState | null, onSelect = vi.fn()) {
  host ??= document.body.appendChild(document.createElement("div"));
  root ??= createRoot(host);
  act(() => root!.render(<SleepTimerPicker timer={timer} onSelect={onSelect} />));
  return { host: host!, onSelect };
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
  host = null;
});

const status = () => host!.querySelector("p.sleep-status")!.textContent;

describe("sleep-timer picker", () => {
  it.each([
    ["no timer", null, "Schlaf-Timer · Aus"],
    ["end of the episode", { minutes: -1 }, "Schlaf-Timer · Pausiert am Ende dieser Folge."],
    ["no remaining seconds known", { minutes: 30 }, "Schlaf-Timer · Pausiert nach 30 Min."],
    ["90 s remaining", { minutes: 15, remainingSeconds: 90 }, "Schlaf-Timer · Pausiert in ca. 2 Min."],
    ["10 s remaining", { minutes: 15, remainingSeconds: 10 }, "Schlaf-Timer · Pausiert in ca. 1 Min."],
    ["0 s remaining", { minutes: 15, remainingSeconds: 0 }, "Schlaf-Timer · Pausiert in ca. 1 Min."],
    ["15 minutes remaining", { minutes: 15, remainingSeconds: 900 }, "Schlaf-Timer · Pausiert in ca. 15 Min."],
  ])("status for %s", (_name, timer, text) => {
    render(timer);
    expect(status()).toBe(text);
  });

  it("marks the current choice and shows the markup the overlay and settings use", () => {
    render({ minutes: 45 });
    const group = host!.querySelector('div.sleep-options[role="group"][aria-label="Schlaf-Timer"]')!;
    const buttons = [...group.querySelectorAll("button.category-chip")];
    expect(buttons.map((b) => b.textContent)).toEqual(["Aus", "15 Min.", "30 Min.", "45 Min.", "60 Min.", "Ende der Folge"]);
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "false", "false", "true", "false", "false"]);
    expect(buttons[3].classList.contains("active")).toBe(true);
    expect(host!.querySelector('p.sleep-status[role="status"][aria-live="polite"] svg')).not.toBeNull();
  });

  it("reads 'wird gesetzt …' while a differing choice is pending, until a new timer value arrives", () => {
    const { onSelect } = render(null);
    const fifteen = [...host!.querySelectorAll("button")].find((b) => b.textContent === "15 Min.")!;
    act(() => fifteen.click());
    expect(onSelect).toHaveBeenCalledWith(15);
    expect(status()).toBe("Schlaf-Timer · wird gesetzt …");
    render({ minutes: 15, remainingSeconds: 900 }, onSelect);
    expect(status()).toBe("Schlaf-Timer · Pausiert in ca. 15 Min.");
    const off = [...host!.querySelectorAll("button")].find((b) => b.textContent === "15 Min.")!;
    act(() => off.click());
    // Choosing the current value has nothing pending to show.
    expect(status()).toBe("Schlaf-Timer · Pausiert in ca. 15 Min.");
  });
});
