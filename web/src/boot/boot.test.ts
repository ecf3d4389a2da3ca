import { expect, it, vi } from "vitest";

it("puts the default look on the root before mounting the interface", async () => {
  document.head.innerHTML = '<meta name="theme-color" content="#111315">';
  document.body.innerHTML = '<div id="root"></div>';
  document.documentElement.setAttribute("data-tovel-device", "tv");
  await import("../main");
  const root = document.documentElement;
  expect(root.getAttribute("data-appearance")).toBe("dark");
  expect(root.getAttribute("data-accent")).toBe("mono");
  expect(root.hasAttribute("data-tovel-device")).toBe(false);
  expect(typeof window.tovelRefreshDevice).toBe("function");
  expect(root.getAttribute("data-performance")).toBe("full");
  expect(root.getAttribute("data-performance-source")).toBe("auto-default");
  expect(document.querySelector('meta[name="theme-color"]')?.getAttribute("content")).toBe("#0e0f10");
  // An undecided user gets the first-start screen.
  await vi.waitFor(() => expect(document.getElementById("root")?.textContent).toContain("Als Gast weiter"), { timeout: 15_000 });
}, 30_000);
