// The component gallery (the test-only build in build/gallery that the CTest
// fixture screens_gallery makes) in headless
// Chromium: poster states, the lite list growing by a click (focus moving on)
// and near the viewport,
// and screenshots in both appearances.
import { join } from "node:path";
import { Checks, build, launch, openPage, screenshotPath, serve } from "../support/chromium.mjs";

const checks = new Checks();
const site = await serve(join(build, "gallery"));
const browser = await launch();

async function open(query, viewport) {
  const opened = await openPage(browser, { viewport, guest: false });
  await opened.page.goto(`${site.url}?${query}`);
  await opened.page.waitForSelector(".gallery-section", { timeout: 15000 });
  return opened;
}
const listState = (page) => page.evaluate(() => {
  const list = document.querySelector('[aria-label="Lange Liste"][role="list"]');
  return { shown: list.children.length, partial: list.dataset.progressive ?? null, more: document.querySelector(".progressive-more small")?.textContent ?? null };
});

try {
  {
    const { page, outside, errors, context } = await open("performance=full");
    checks.equal("poster states", await page.evaluate(() => [...document.querySelectorAll(".gallery-posters .poster")].map((p) => [p.dataset.cover, p.textContent])),
      [["ready", ""], ["loading", "LN"], ["error", "FB"], ["error", "T"]]);
    checks.equal("full mode draws the whole list", await listState(page), { shown: 40, partial: null, more: null });
    checks.equal("gallery stays on loopback", outside, []);
    checks.equal("gallery has no page errors", errors, []);
    await context.close();
  }
  {
    const { page, context } = await open("performance=lite");
    checks.equal("lite list below the fold starts with one slice", await listState(page), { shown: 18, partial: "partial", more: "22 Titel" });
    // Clicked from the top of the page, before the button comes near the viewport.
    const afterClick = await page.evaluate(async () => {
      document.querySelector(".progressive-more-button").click();
      // React commits a click's update in a microtask, before any observer can report.
      await Promise.resolve();
      const list = document.querySelector('[aria-label="Lange Liste"][role="list"]');
      return [list.children.length, document.activeElement.querySelector(".card-title")?.textContent];
    });
    checks.equal("a click shows the next slice and focuses its first item", afterClick, [36, "Titel Nummer 19"]);
    await page.evaluate(() => document.querySelector(".progressive-more-button")?.scrollIntoView());
    await page.waitForFunction(() => !document.querySelector(".progressive-more"), null, { timeout: 5000 });
    checks.equal("near the viewport the rest appears", await listState(page), { shown: 40, partial: null, more: null });
    await context.close();
  }
  for (const appearance of ["dark", "light"]) {
    for (const [layout, width, height] of [["wide", 1440, 950], ["narrow", 390, 844]]) {
      const { page, context } = await open(`appearance=${appearance}&accent=${appearance === "dark" ? "mint" : "blue"}`, { width, height });
      await page.screenshot({ path: screenshotPath(`chromium-gallery-${layout}-${appearance}`), fullPage: true, animations: "disabled" });
      await context.close();
    }
  }
} finally {
  await browser.close();
  await site.close();
  checks.finish();
}
