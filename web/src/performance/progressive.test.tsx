import { act, render, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { applyPerformanceMode } from "./performanceMode";
import { focusedChildIndex, growOnFocus, progressiveBudgets, useDeferredMount, useLiteMode, useProgressiveLimit } from "./progressive";

afterEach(() => act(() => void applyPerformanceMode("full")));

type LimitProps = { total: number; resetKey: string; focused?: number };
function limitHook(initial: LimitProps) {
  return renderHook(({ total, resetKey, focused }: LimitProps) =>
    useProgressiveLimit(total, progressiveBudgets.grid, resetKey, 0, () => focused ?? -1), { initialProps: initial });
}

describe("progressive limit", () => {
  it("shows 18, then 36, then all 40 of a grid in lite mode", () => {
    act(() => void applyPerformanceMode("lite"));
    const { result } = limitHook({ total: 40, resetKey: "a" });
    expect([result.current.limit, result.current.hidden]).toEqual([18, 22]);
    act(() => result.current.grow());
    expect(result.current.limit).toBe(36);
    act(() => result.current.grow());
    expect([result.current.limit, result.current.hidden]).toEqual([40, 0]);
  });

  it("returns to the first slice on a new reset key", () => {
    act(() => void applyPerformanceMode("lite"));
    const { result, rerender } = limitHook({ total: 40, resetKey: "a" });
    act(() => result.current.grow());
    rerender({ total: 40, resetKey: "b" });
    expect(result.current.limit).toBe(18);
  });

  it("keeps the focused item and its lead when switching from full to lite", () => {
    const { result, rerender } = limitHook({ total: 60, resetKey: "a", focused: 30 });
    expect(result.current.hidden).toBe(0);
    act(() => void applyPerformanceMode("lite"));
    rerender({ total: 60, resetKey: "a", focused: 30 });
    expect(result.current.limit).toBeGreaterThanOrEqual(38);
    act(() => void applyPerformanceMode("full"));
    rerender({ total: 60, resetKey: "a", focused: 30 });
    expect(result.current.limit).toBe(60);
  });

  it("honours the minimum and draws everything without a budget", () => {
    act(() => void applyPerformanceMode("lite"));
    const { result } = renderHook(() => useProgressiveLimit(40, progressiveBudgets.grid, "a", 25));
    expect(result.current.limit).toBe(25);
    const none = renderHook(() => useProgressiveLimit(40, undefined, "a"));
    expect(none.result.current).toMatchObject({ limit: 40, hidden: 0 });
  });

  it.each([[11, true], [10, false], [-1, false]])("focus on index %s grows the list: %s", (index, grows) => {
    const list = document.createElement("div");
    for (let i = 0; i < 18; i += 1) list.append(Object.assign(document.createElement("button"), { textContent: String(i) }));
    let grown = false;
    const target = index >= 0 ? list.children[index] : document.body;
    growOnFocus(list, target, 18, 22, progressiveBudgets.grid.lead, () => (grown = true));
    expect(grown).toBe(grows);
    expect(focusedChildIndex(list, list.children[4].appendChild(document.createElement("span")))).toBe(4);
  });
});

describe("lite mode subscription and deferred mounting", () => {
  it("follows the resolved mode", () => {
    const { result } = renderHook(() => useLiteMode());
    expect(result.current).toBe(false);
    act(() => void applyPerformanceMode("lite"));
    expect(result.current).toBe(true);
  });

  it("without an intersection observer shows at once and stays shown", () => {
    act(() => void applyPerformanceMode("lite"));
    function Probe() {
      const { ref, show } = useDeferredMount<HTMLSpanElement>();
      return <span ref={ref}>{show ? "shown" : "waiting"}</span>;
    }
    const view = render(<Probe />);
    expect(view.container.textContent).toBe("shown");
  });
});
