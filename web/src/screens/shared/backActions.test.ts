import { expect, it } from "vitest";
import { pushBackAction } from "./backActions";

it("calls the newest handler first and forgets removed ones", () => {
  const calls: string[] = [];
  const removeFirst = pushBackAction(() => void calls.push("first"));
  const removeSecond = pushBackAction(() => void calls.push("second"));
  window.dispatchEvent(new Event("tovel-back"));
  removeSecond();
  window.dispatchEvent(new Event("tovel-back"));
  removeFirst();
  window.dispatchEvent(new Event("tovel-back"));
  removeFirst();
  expect(calls).toEqual(["second", "first"]);
});
