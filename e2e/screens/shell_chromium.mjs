// The navigation shell in headless Chromium on the built interface (web/dist):
// texts, pages and sections by mouse and keyboard, tokens, breakpoints, focus
// ring, reduced motion, forced colours, lite drawing; screenshots of every page.
import { join } from "node:path";
import { Checks, launch, openPage, repo, screenshotPath, serve } from "../support/chromium.mjs";

const checks = new Checks();
const site = await serve(join(repo, "web", "dist"));
const browser = await launch();
const pages = [
  ["Startseite", "home", "Startseite"],
  ["Entdecken", "discover", "Entdecken"],
  ["Neue Folgen", "calendar", "Neue Folgen"],
  ["Meine Liste", "library", "Meine Liste"],
  ["Einstellungen", "settings", "Einstellungen"],
];

async function open(options = {}) {
  const opened = await openPage(browser, options);
  await opened.page.goto(site.url);
  await opened.page.waitForSelector("nav.side-nav", { timeout: 15000 });
  return opened;
}
const frame = (page) => page.evaluate(() => {
  const shell = document.querySelector(".app-shell");
  return { page: shell.dataset.page, scope: shell.dataset.scope, status: shell.dataset.status, className: shell.className,
    title: document.querySelector(".topbar-title").textContent };
});

try {
  // Texts of the shell, as a guest.
  {
    const { page, outside, errors, context } = await open();
    const texts = await page.evaluate(() => {
      const all = (selector, read) => [...document.querySelectorAll(selector)].map(read);
      return {
        nav: all(".side-nav .nav-item", (b) => [b.getAttribute("aria-label"), b.title, b.querySelector(".nav-label").textContent, b.querySelector(".nav-short").textContent, b.querySelector(".nav-short").getAttribute("aria-hidden")]),
        mobile: all(".mobile-nav-item", (b) => [b.getAttribute("aria-label"), b.textContent]),
        brand: all("a.brand, a.mobile-brand", (a) => [a.getAttribute("href"), a.getAttribute("aria-label")]),
        card: [document.querySelector(".connection-card").title, document.querySelector(".connection-card").textContent],
        pill: [document.querySelector(".online-pill").title, document.querySelector(".online-pill").getAttribute("aria-label"), document.querySelector(".online-pill").textContent],
        search: [document.querySelector(".global-search input").getAttribute("aria-label"), document.querySelector(".global-search input").placeholder],
        searchButton: [document.querySelector(".topbar-search-button").getAttribute("aria-label"), document.querySelector(".topbar-search-button").title],
        labels: [document.querySelector(".side-nav").getAttribute("aria-label"), document.querySelector(".mobile-nav").getAttribute("aria-label"), document.querySelector(".ms-switcher").getAttribute("aria-label")],
        sections: all(".ms-option", (b) => [b.textContent, b.getAttribute("aria-checked"), b.tabIndex]),
      };
    });
    checks.equal("sidebar items", texts.nav, [
      ["Startseite", "Startseite", "Startseite", "Start", "true"], ["Entdecken", "Entdecken", "Entdecken", "Entdecken", "true"],
      ["Neue Folgen", "Neue Folgen", "Neue Folgen", "Neu", "true"], ["Meine Liste", "Meine Liste", "Meine Liste", "Liste", "true"],
      ["Einstellungen", "Einstellungen", "Einstellungen", "Mehr", "true"]]);
    checks.equal("bottom bar items", texts.mobile, [[null, "Start"], [null, "Entdecken"], ["Neue Folgen", "Neu"], [null, "Meine Liste"], [null, "Mehr"]]);
    checks.equal("brand links", texts.brand, [["#home", "Tovel Startseite"], ["#home", "Tovel Startseite"]]);
    checks.equal("guest card", texts.card, ["Gastmodus – alles bleibt auf diesem Gerät", "GastNur auf diesem Gerät"]);
    checks.equal("guest pill", texts.pill, ["Gastmodus – keine Synchronisierung", "Gastmodus", "Gast"]);
    checks.equal("search field", texts.search, ["Titel suchen – Anime, Serien und Filme", "Titel suchen"]);
    checks.equal("search button", texts.searchButton, ["Suche öffnen", "Suchen"]);
    checks.equal("landmark names", texts.labels, ["Hauptnavigation", "Hauptnavigation mobil", "Bereich"]);
    checks.equal("sections", texts.sections, [["Anime", "true", 0], ["Serien", "false", -1], ["Filme", "false", -1]]);
    checks.equal("start frame", await frame(page), { page: "home", scope: "media", status: "quiet", className: "app-shell ms-shell ms-shell--anime", title: "Startseite" });

    // Every page and section with the mouse.
    for (const [label, id, title] of pages) {
      await page.click(`.side-nav [aria-label="${label}"]`);
      const now = await frame(page);
      checks.equal(`mouse: ${label}`, [now.page, now.title, await page.getAttribute(`.side-nav [aria-label="${label}"]`, "aria-current")], [id, title, "page"]);
    }
    await page.click('.side-nav [aria-label="Neue Folgen"]');
    await page.click(".library-tab:has-text('Benachrichtigungen')");
    checks.equal("news tabs reach the inbox", (await frame(page)).page, "notifications");
    await page.click('.side-nav [aria-label="Startseite"]');
    await page.click('.side-nav [aria-label="Neue Folgen"]');
    checks.equal("the news page is remembered", (await frame(page)).page, "notifications");
    for (const [section, title] of [["Serien", "Startseite"], ["Filme", "Startseite"], ["Anime", "Neue Folgen"]]) {
      await page.click(`.ms-option:has-text('${section}')`);
      const now = await frame(page);
      checks.check(`mouse: section ${section}`, now.className.endsWith(section === "Anime" ? "anime" : section === "Serien" ? "series" : "movies"), now.className);
    }
    await page.click('.side-nav [aria-label="Startseite"]');
    await page.click(".ms-option:has-text('Serien')");
    checks.equal("series home title", (await frame(page)).title, "Serien");
    await page.click(".ms-option:has-text('Anime')");
    await page.click("a.brand");
    checks.equal("brand keeps the address", new URL(page.url()).hash, "");
    await page.fill(".global-search input", "Uhrmacher");
    checks.equal("typing opens discover", (await frame(page)).page, "discover");
    await page.click(".search-clear");
    checks.equal("clear empties and refocuses", await page.evaluate(() => [document.activeElement.value, document.activeElement.matches(".global-search input")]), ["", true]);

    // A page change scrolls to the top at once, though the stylesheet scrolls smoothly.
    const scrolled = await page.evaluate(async () => {
      document.querySelector(".page-content").style.height = "4000px";
      scrollTo({ top: 1500, behavior: "instant" });
      const before = scrollY;
      document.querySelector('.side-nav [aria-label="Meine Liste"]').click();
      await Promise.resolve();
      return [before, scrollY, getComputedStyle(document.documentElement).scrollBehavior];
    });
    checks.equal("page change scrolls to the top at once", scrolled, [1500, 0, "smooth"]);

    // Focus ring on keyboard focus.
    await page.click('.side-nav [aria-label="Startseite"]');
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return [style.outlineStyle, style.outlineWidth, style.outlineOffset, style.outlineColor, style.borderRadius];
    });
    checks.equal("focus ring", ring, ["solid", "3px", "2px", "rgb(255, 255, 255)", "8px"]);
    // Without an account server the home page builds its feed from AniList: that
    // attempt is refused here like every other, and nothing else may be tried.
    checks.equal("no outside requests", outside.filter((url) => url !== "https://graphql.anilist.co/"), []);
    checks.equal("no page errors", errors, []);
    await context.close();
  }

  // Keyboard only: Tab, Enter, Space and the switcher's arrows.
  {
    const { page, context } = await open();
    const focusOn = async (selector) => {
      for (let presses = 0; presses < 40; presses += 1) {
        if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return true;
        await page.keyboard.press("Tab");
      }
      return false;
    };
    const keys = ["Enter", "Space", "Enter", "Space", "Enter"];
    for (const [index, [label, id]] of pages.entries()) {
      const reached = await focusOn(`.side-nav [aria-label="${label}"]`);
      await page.keyboard.press(keys[index]);
      checks.equal(`keyboard: ${label}`, [reached, (await frame(page)).page], [true, id]);
    }
    await focusOn(".ms-option.is-active");
    const sections = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft", "End", "Home"]) {
      await page.keyboard.press(key);
      sections.push(await page.evaluate(() => [document.querySelector(".app-shell").className.split("--")[1], document.activeElement.textContent]));
    }
    checks.equal("keyboard: switcher arrows", sections, [["series", "Serien"], ["movies", "Filme"], ["anime", "Anime"], ["movies", "Filme"], ["movies", "Filme"], ["anime", "Anime"]]);
    await focusOn("a.brand");
    await page.keyboard.press("Enter");
    checks.equal("keyboard: brand", (await frame(page)).page, "home");
    await context.close();
  }

  // Tokens through probes.
  {
    const { page, context } = await open();
    const colour = (attributes, inner = "") => page.evaluate(({ attributes, inner }) => {
      const root = document.documentElement;
      for (const name of ["data-appearance", "data-accent"]) root.removeAttribute(name);
      for (const [name, value] of Object.entries(attributes)) root.setAttribute(name, value);
      const host = document.createElement("div");
      host.innerHTML = inner || '<i data-probe></i>';
      document.body.append(host);
      const read = (token) => [...host.querySelectorAll("[data-probe]")].map((probe) => { probe.style.color = `var(${token})`; return getComputedStyle(probe).color; });
      const out = { bg: read("--bg"), accent: read("--accent"), sw: read("--sw"), on: read("--sw-on") };
      host.remove();
      return out;
    }, { attributes, inner });
    checks.equal("no attributes: dark palette", (await colour({})).bg, ["rgb(14, 15, 16)"]);
    checks.equal("no attributes: mono accent", (await colour({})).accent, ["rgb(242, 242, 243)"]);
    const amber = await colour({ "data-appearance": "light", "data-accent": "amber" }, '<i data-probe></i><div class="player-overlay"><i data-probe></i></div><div class="bp-root"><i data-probe></i></div>');
    checks.equal("light amber: page and overlays", amber.accent, ["rgb(143, 83, 0)", "rgb(240, 180, 74)", "rgb(240, 180, 74)"]);
    checks.equal("light amber: overlay background", amber.bg, ["rgb(243, 243, 244)", "rgb(14, 15, 16)", "rgb(14, 15, 16)"]);
    const swatches = '<i class="theme-swatch" data-accent-id="mint" data-probe></i><i class="theme-swatch" data-accent-id="blue" data-probe></i><i class="theme-swatch" data-accent-id="mono" data-probe></i>';
    checks.equal("swatches dark", (await colour({ "data-accent": "violet" }, swatches)).sw, ["rgb(99, 210, 181)", "rgb(106, 174, 252)", "rgb(242, 242, 243)"]);
    const light = await colour({ "data-appearance": "light", "data-accent": "violet" }, swatches);
    checks.equal("swatches light", [light.sw, light.on], [["rgb(10, 117, 96)", "rgb(28, 92, 204)", "rgb(20, 20, 22)"], ["rgb(255, 255, 255)", "rgb(255, 255, 255)", "rgb(255, 255, 255)"]]);
    const each = [];
    for (const accent of ["mono", "mint", "blue", "violet", "amber"]) for (const appearance of ["dark", "light"]) each.push((await colour({ "data-appearance": appearance, "data-accent": accent })).accent[0]);
    checks.equal("every accent in both appearances", each, ["rgb(242, 242, 243)", "rgb(20, 20, 22)", "rgb(99, 210, 181)", "rgb(10, 117, 96)", "rgb(106, 174, 252)", "rgb(28, 92, 204)", "rgb(181, 160, 251)", "rgb(106, 67, 212)", "rgb(240, 180, 74)", "rgb(143, 83, 0)"]);
    await context.close();
  }

  // The breakpoint table.
  {
    const { page, context } = await open();
    const layout = async (width, height) => {
      await page.setViewportSize({ width, height });
      return page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const sidebar = getComputedStyle(document.querySelector(".sidebar"));
        return {
          sidebar: sidebar.display === "none" ? "none" : sidebar.width,
          bottom: getComputedStyle(document.querySelector(".mobile-nav")).display !== "none",
          topbar: root.getPropertyValue("--topbar").trim(),
          pageX: root.getPropertyValue("--page-x").trim(),
        };
      });
    };
    const table = [
      [1440, 950, { sidebar: "232px", bottom: false, topbar: "68px", pageX: "40px" }],
      [1101, 800, { sidebar: "232px", bottom: false, topbar: "68px", pageX: "40px" }],
      [1100, 800, { sidebar: "84px", bottom: false, topbar: "68px", pageX: "28px" }],
      [900, 480, { sidebar: "84px", bottom: false, topbar: "60px", pageX: "22px" }],
      [701, 900, { sidebar: "84px", bottom: false, topbar: "68px", pageX: "28px" }],
      [700, 900, { sidebar: "none", bottom: true, topbar: "54px", pageX: "16px" }],
      [561, 400, { sidebar: "84px", bottom: false, topbar: "60px", pageX: "22px" }],
      [560, 400, { sidebar: "none", bottom: true, topbar: "54px", pageX: "16px" }],
      [390, 844, { sidebar: "none", bottom: true, topbar: "54px", pageX: "16px" }],
    ];
    for (const [width, height, expected] of table) checks.equal(`layout ${width}×${height}`, await layout(width, height), expected);
    // In the narrow layout the search button opens Discover, where the field shows and takes the focus.
    await page.setViewportSize({ width: 390, height: 844 });
    await page.click(".topbar-search-button");
    await page.waitForFunction(() => document.activeElement?.matches(".global-search input"), null, { timeout: 5000 });
    checks.equal("narrow search opens discover with a visible field", await page.evaluate(() => {
      const input = document.querySelector(".global-search input").getBoundingClientRect();
      return [document.querySelector(".app-shell").dataset.page, input.width > 300, input.right <= innerWidth];
    }), ["discover", true, true]);
    await context.close();
  }

  // Reduced motion, forced colours and lite drawing.
  {
    const spin = (page) => page.evaluate(() => {
      const probe = document.createElement("i");
      probe.className = "spin";
      document.body.append(probe);
      const style = getComputedStyle(probe);
      const nav = getComputedStyle(document.querySelector(".nav-item"));
      const out = [style.animationDuration, nav.transitionDuration.split(",")[0].trim()];
      probe.remove();
      return out;
    });
    const full = await open();
    checks.equal("full: spinner 0.9 s, transitions on", await spin(full.page), ["0.9s", "0.16s"]);
    await full.page.evaluate(() => document.documentElement.setAttribute("data-performance", "lite"));
    checks.equal("lite: spinner 1 s, no transitions", await spin(full.page), ["1s", "0s"]);
    await full.context.close();

    const reduced = await open({ reducedMotion: "reduce" });
    checks.equal("reduced motion: cut to 0.01 ms", await spin(reduced.page), ["1e-05s", "1e-05s"]);
    await reduced.context.close();

    const forced = await open({ forcedColors: "active" });
    checks.equal("forced colours: active item outlined", await forced.page.evaluate(() => getComputedStyle(document.querySelector(".nav-item.active")).outlineStyle), "solid");
    await forced.context.close();

    const clear = await open();
    const bars = () => clear.page.evaluate(() => {
      const top = getComputedStyle(document.querySelector(".topbar"));
      return [top.backdropFilter, top.backgroundColor];
    });
    const seeThrough = await bars();
    checks.check("full transparency: blurred, see-through top bar", seeThrough[0] === "blur(14px)" && /\/ 0\.82\)$/.test(seeThrough[1]), JSON.stringify(seeThrough));
    const cdp = await clear.context.newCDPSession(clear.page);
    await cdp.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-reduced-transparency", value: "reduce" }] });
    checks.equal("reduced transparency: solid top bar", await bars(), ["none", "rgb(14, 15, 16)"]);
    await clear.context.close();

    for (const [memory, source] of [[undefined, "auto-default"], [8, "auto-device"], [2, "auto-device"]]) {
      const probed = await open({ init: `Object.defineProperty(Navigator.prototype, "deviceMemory", { get: () => ${memory} })` });
      const root = await probed.page.evaluate(() => [document.documentElement.dataset.performance, document.documentElement.dataset.performanceSource]);
      checks.equal(`performance with deviceMemory ${memory}`, root, [memory === 2 ? "lite" : "full", source]);
      await probed.context.close();
    }
  }

  // A signed-in user: the pill follows the online and offline events.
  {
    const { page, context } = await open({
      guest: false,
      init: `localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: "account", user: { id: "u1", username: "mara" }, serverUrl: "http://127.0.0.1:9", expires_at: Date.now() + 3600e3 }))`,
    });
    const pill = () => page.evaluate(() => {
      const element = document.querySelector(".online-pill");
      return [element.className, element.getAttribute("aria-label"), element.title, document.querySelector(".connection-text").textContent, document.querySelector(".app-shell").dataset.status];
    });
    // Online comes from the bank store once the root has one (its sync may find no
    // server here), else from the browser; either way the texts agree with it.
    const first = await pill();
    const online = ["online-pill online is-quiet", "Online", "Online", "maraSynchronisiert", "quiet"];
    const offline = ["online-pill is-offline", "Offline", "Offline – Änderungen bleiben lokal gespeichert", "maraOffline · lokal gespeichert", "notice"];
    checks.check("signed in: pill and card agree", JSON.stringify(first) === JSON.stringify(online) || JSON.stringify(first) === JSON.stringify(offline), JSON.stringify(first));
    await page.evaluate(() => {
      Object.defineProperty(Navigator.prototype, "onLine", { get: () => false, configurable: true });
      window.dispatchEvent(new Event("offline"));
    });
    checks.equal("signed in, offline", await pill(), offline);
    checks.equal("sync button", await page.evaluate(() => [document.querySelector(".sync-button").getAttribute("aria-label"), document.querySelector(".profile-avatar").textContent]), ["Synchronisieren", "M"]);
    await context.close();
  }

  // Screenshots: every page, both appearances, each layout.
  const layouts = [["wide", 1440, 950], ["rail", 1100, 800], ["low", 900, 480], ["narrow", 390, 844]];
  for (const appearance of ["dark", "light"]) {
    const { page, context } = await open();
    await page.mouse.move(0, 0);
    await page.evaluate((value) => document.documentElement.setAttribute("data-appearance", value), appearance);
    for (const [layout, width, height] of layouts) {
      await page.setViewportSize({ width, height });
      for (const [label, id] of pages) {
        await page.evaluate((name) => document.querySelector(`.side-nav [aria-label="${name}"]`).click(), label);
        await page.screenshot({ path: screenshotPath(`chromium-shell-${id}-${layout}-${appearance}`), animations: "disabled" });
      }
      await page.evaluate(() => document.querySelector('.side-nav [aria-label="Neue Folgen"]').click());
      await page.click(".library-tab:has-text('Benachrichtigungen')");
      await page.screenshot({ path: screenshotPath(`chromium-shell-notifications-${layout}-${appearance}`), animations: "disabled" });
      await page.click(".library-tab:has-text('Kalender')");
    }
    await context.close();
  }
} finally {
  await browser.close();
  await site.close();
  checks.finish();
}
