import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installTypingWatcher, isEditable } from "./typingWatcher";

const root = document.documentElement;
const typing = () => root.hasAttribute("data-tovel-typing");

class FakeViewport extends EventTarget {
  offsetTop = 0;
  height = 600;
}

let uninstall: () => void = () => {};

function pointer(coarse: boolean, touchPoints = 0) {
  window.matchMedia = ((query: string) => ({ matches: coarse && query === "(pointer: coarse)" })) as typeof window.matchMedia;
  Object.defineProperty(window.navigator, "maxTouchPoints", { value: touchPoints, configurable: true });
}

function field(html: string, box = { top: 200, bottom: 240 }): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  const element = holder.firstElementChild as HTMLElement;
  document.body.append(element);
  element.getBoundingClientRect = () => ({ ...box, left: 0, right: 100, width: 100, height: box.bottom - box.top }) as DOMRect;
  element.scrollIntoView = vi.fn();
  return element;
}

beforeEach(() => {
  vi.useFakeTimers();
  Object.defineProperty(window, "visualViewport", { value: undefined, configurable: true });
  pointer(true);
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
  document.body.replaceChildren();
  root.removeAttribute("data-tovel-typing");
  root.removeAttribute("data-tovel-device");
});

describe("which elements count as typing", () => {
  it.each([
    ['<input type="text">', true],
    ['<input type="search">', true],
    ["<input>", true],
    ["<textarea></textarea>", true],
    ['<div contenteditable="true"></div>', true],
    ['<div contenteditable=""><span tabindex="0">x</span></div>', true],
    ['<div contenteditable="false"></div>', false],
    ["<input readonly>", false],
    ["<input disabled>", false],
    ["<textarea readonly></textarea>", false],
    ["<textarea disabled></textarea>", false],
    ...["checkbox", "radio", "range", "button", "submit", "reset", "file", "color", "image", "hidden"].map(
      (type) => [`<input type="${type}">`, false] as [string, boolean],
    ),
    ["<button>ok</button>", false],
    ['<a href="#x">x</a>', false],
  ])("%s → %s", (html, editable) => {
    const element = field(html);
    const target = element.querySelector("span") ?? element;
    expect(isEditable(target)).toBe(editable);
  });
});

describe("typing watcher", () => {
  it("never marks typing with a mouse only", async () => {
    pointer(false, 0);
    uninstall = installTypingWatcher(window);
    field('<input type="text">').focus();
    await vi.advanceTimersByTimeAsync(1000);
    expect(typing()).toBe(false);
  });

  it.each([
    ["a coarse pointer", true, 0],
    ["touch points alone", false, 5],
  ])("marks typing on %s and clears it 80 ms after the field is left", async (_name, coarse, points) => {
    pointer(coarse, points);
    uninstall = installTypingWatcher(window);
    const input = field('<input type="text">');
    input.focus();
    expect(typing()).toBe(true);
    input.blur();
    await vi.advanceTimersByTimeAsync(79);
    expect(typing()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(typing()).toBe(false);
  });

  it("keeps the mark when the focus moves straight to another field", async () => {
    uninstall = installTypingWatcher(window);
    const first = field('<input type="text">');
    const second = field("<textarea></textarea>");
    first.focus();
    second.focus();
    await vi.advanceTimersByTimeAsync(200);
    expect(typing()).toBe(true);
  });

  it("does not react to checkboxes and buttons, nor on a TV", async () => {
    uninstall = installTypingWatcher(window);
    field('<input type="checkbox">').focus();
    field("<button>ok</button>").focus();
    expect(typing()).toBe(false);
    root.setAttribute("data-tovel-device", "tv");
    field('<input type="text">').focus();
    expect(typing()).toBe(false);
  });

  it.each([
    ["well inside the view", { top: 200, bottom: 240 }, false],
    ["under the top margin", { top: 63, bottom: 100 }, true],
    ["at the top margin", { top: 64, bottom: 100 }, false],
    ["over the bottom margin", { top: 500, bottom: 585 }, true],
    ["at the bottom margin", { top: 500, bottom: 584 }, false],
  ])("brings a field %s into view 320 ms after focus: %s", async (_name, box, scrolled) => {
    Object.defineProperty(window, "innerHeight", { value: 600, configurable: true });
    uninstall = installTypingWatcher(window);
    const input = field('<input type="text">', box);
    input.focus();
    await vi.advanceTimersByTimeAsync(319);
    expect(input.scrollIntoView).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    if (scrolled) {
      expect(input.scrollIntoView).toHaveBeenCalledWith({ block: "center", inline: "nearest", behavior: "instant" });
    } else {
      expect(input.scrollIntoView).not.toHaveBeenCalled();
    }
  });

  it("leaves a field alone that lost the focus before the delay", async () => {
    uninstall = installTypingWatcher(window);
    const input = field('<input type="text">', { top: 10, bottom: 40 });
    input.focus();
    input.blur();
    await vi.advanceTimersByTimeAsync(400);
    expect(input.scrollIntoView).not.toHaveBeenCalled();
  });

  it("measures against the visual viewport and follows its resizes while typing", async () => {
    const viewport = new FakeViewport();
    viewport.offsetTop = 100;
    viewport.height = 300;
    Object.defineProperty(window, "visualViewport", { value: viewport, configurable: true });
    uninstall = installTypingWatcher(window);
    // Inside the window, but under the top margin of a viewport scrolled by 100 px.
    const input = field('<input type="text">', { top: 150, bottom: 190 });
    input.focus();
    viewport.dispatchEvent(new Event("resize"));
    expect(input.scrollIntoView).toHaveBeenCalledTimes(1);
    input.blur();
    await vi.advanceTimersByTimeAsync(80);
    viewport.dispatchEvent(new Event("resize"));
    expect(input.scrollIntoView).toHaveBeenCalledTimes(1);
  });
});
