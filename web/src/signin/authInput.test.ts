import { afterEach, describe, expect, it, vi } from "vitest";
import { authTexts, suppressGhostClicks, validateAuthInput, type AuthMode } from "./authInput";

describe("validateAuthInput", () => {
  const emoji128 = "😀".repeat(128);
  const cases: [string, AuthMode, string, string, string, string][] = [
    ["too short a name", "signin", "ab", "pw", "", authTexts.username],
    ["a space inside", "signin", "ab c", "pw", "", authTexts.username],
    ["an umlaut", "signin", "jörg", "pw", "", authTexts.username],
    ["33 characters", "signin", "a".repeat(33), "pw", "", authTexts.username],
    ["blanks around pass", "signin", "  abc  ", "pw", "", ""],
    ["name checked before the password", "signin", "ab", "", "", authTexts.username],
    ["empty password", "signin", "abc", "", "", authTexts.emptyPassword],
    ["128 characters", "signin", "abc", "x".repeat(128), "", ""],
    ["129 characters", "signin", "abc", "x".repeat(129), "", authTexts.longPassword],
    ["128 emoji (256 UTF-16 units)", "signin", "abc", emoji128, "", ""],
    ["129 emoji", "signin", "abc", `${emoji128}😀`, "", authTexts.longPassword],
    ["registration without code", "signup", "abc", "pw", "", authTexts.emptyCode],
    ["registration with blanks as code", "signup", "abc", "pw", "   ", authTexts.emptyCode],
    ["registration with a code", "signup", "a_b.c-d", "pw", " code ", ""],
    ["sign-in ignores the code", "signin", "abc", "pw", "", ""],
  ];
  it.each(cases)("%s", (_name, mode, username, password, code, expected) => {
    expect(validateAuthInput(mode, username, password, code)).toBe(expected);
  });
});

describe("suppressGhostClicks", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  function target() {
    const button = document.createElement("button");
    document.body.append(button);
    const reached = vi.fn();
    button.addEventListener("click", reached);
    const click = (x: number, y: number, detail = 1) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true, clientX: x, clientY: y, detail });
      button.dispatchEvent(event);
      return event.defaultPrevented;
    };
    return { reached, click };
  }

  it.each([
    ["same point", 100, 100, 1, true],
    ["12 px away (diagonal 7.2/9.6)", 107.2, 109.6, 1, true],
    ["just over 12 px", 108.6, 108.6, 1, false],
    ["a keyboard click (count 0)", 100, 100, 0, false],
  ])("%s", (_name, x, y, detail, swallowed) => {
    const { reached, click } = target();
    const finish = suppressGhostClicks({ x: 100, y: 100 });
    expect(click(x, y, detail)).toBe(swallowed);
    expect(reached).toHaveBeenCalledTimes(swallowed ? 0 : 1);
    finish(false);
  });

  it("goes at once after a failure", () => {
    const { reached, click } = target();
    suppressGhostClicks({ x: 10, y: 10 })(false);
    click(10, 10);
    expect(reached).toHaveBeenCalledTimes(1);
  });

  it("holds 300 ms after success, each swallowed click restarting the wait", () => {
    vi.useFakeTimers();
    const { reached, click } = target();
    const finish = suppressGhostClicks({ x: 10, y: 10 });
    finish(true);
    vi.advanceTimersByTime(250);
    expect(click(10, 10)).toBe(true);
    vi.advanceTimersByTime(250);
    expect(click(10, 10)).toBe(true); // 500 ms after success, 250 after the last swallowed click
    vi.advanceTimersByTime(300);
    click(10, 10);
    expect(reached).toHaveBeenCalledTimes(1);
  });
});
