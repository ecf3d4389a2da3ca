import { afterEach, describe, expect, it, vi } from "vitest";
import { applyPerformanceMode, probeDevicePerformance, resolvedPerformanceMode, subscribeLiteMode } from "./performanceMode";

function deviceMemory(value: number | undefined) {
  Object.defineProperty(window.navigator, "deviceMemory", { value, configurable: true });
}

afterEach(() => {
  deviceMemory(undefined);
  delete window.tovelDevice;
});

describe("performance mode", () => {
  it.each([
    ["auto", 2, "lite", "auto-device", "2 GB RAM"],
    ["auto", 0.5, "lite", "auto-device", "0.5 GB RAM"],
    ["auto", 1.6, "lite", "auto-device", "2 GB RAM"],
    ["auto", 4, "full", "auto-device", "4 GB RAM"],
    ["auto", undefined, "full", "auto-default", ""],
    ["lite", 16, "lite", "user", "16 GB RAM"],
    ["full", 1, "full", "user", "1 GB RAM"],
    ["turbo", 2, "lite", "auto-device", "2 GB RAM"],
  ])("setting %s with %s GB → %s (%s)", (setting, memory, mode, source, reason) => {
    deviceMemory(memory);
    expect(applyPerformanceMode(setting)).toBe(mode);
    expect(document.documentElement.getAttribute("data-performance")).toBe(mode);
    expect(document.documentElement.getAttribute("data-performance-source")).toBe(source);
    expect(probeDevicePerformance(window).reason).toBe(reason);
  });

  it("adds an Android host's version to the probe", () => {
    deviceMemory(4);
    window.tovelDevice = { platform: "Android", osVersion: "7" };
    expect(probeDevicePerformance(window)).toEqual({ lite: true, reliable: true, reason: "4 GB RAM · Android 7" });
  });

  it("tells listeners about changes of the resolved mode only", () => {
    deviceMemory(undefined);
    applyPerformanceMode("full");
    const listener = vi.fn();
    const stop = subscribeLiteMode(listener);
    applyPerformanceMode("auto");
    applyPerformanceMode("lite");
    applyPerformanceMode("lite");
    stop();
    applyPerformanceMode("full");
    expect(listener.mock.calls).toEqual([["lite"]]);
    expect(resolvedPerformanceMode()).toBe("full");
  });

  it("re-applies the last setting when the host's device changes", () => {
    applyPerformanceMode("auto");
    deviceMemory(1);
    window.dispatchEvent(new Event("tovel-device-changed"));
    expect(document.documentElement.getAttribute("data-performance")).toBe("lite");
  });
});
