import { expect, it, vi } from "vitest";

// Each boot step records that it ran; the page's script must call them in this order.
const calls: string[] = [];
vi.mock("../appearance/appearance", () => ({
  applyAppearance: (appearance: string, accent: string) => calls.push(`appearance ${appearance} ${accent}`),
}));
vi.mock("./device", () => ({ checkDevice: () => calls.push("device") }));
vi.mock("../performance/performanceMode", () => ({
  applyPerformanceMode: (mode: string) => calls.push(`performance ${mode}`),
}));
vi.mock("./typingWatcher", () => ({ installTypingWatcher: () => calls.push("typing watcher") }));
vi.mock("./mount", () => ({ mountInterface: () => calls.push("mount") }));

it("runs the boot steps once, in their order", async () => {
  await import("../main");
  expect(calls).toEqual(["appearance dark mono", "device", "performance auto", "typing watcher", "mount"]);
});
