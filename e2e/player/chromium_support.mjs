// Headless Chromium (Debian's) for the player-page tests: every request goes
// through the recording fixture proxy; the composed script runs as an init
// script of every frame after a stand-in command bridge that records each call
// and the frame it came from.
import { mkdirSync } from 'node:fs';
import { launch as launchChromium, screens } from '../support/chromium.mjs';
import { composedScript, playerOptions } from './compose.mjs';

export { Checks, screens } from '../support/chromium.mjs';
mkdirSync(screens, { recursive: true });

/** Chromium whose every request goes through the fixture proxy. */
export async function launch(fixturePort) {
  return launchChromium([`--proxy-server=http://127.0.0.1:${fixturePort}`, '--proxy-bypass-list=<-loopback>',
    '--autoplay-policy=no-user-gesture-required', '--mute-audio', '--disable-background-networking',
    '--disable-component-update', '--no-first-run']);
}

const ipcStandIn = `(() => {
  if (Object.prototype.hasOwnProperty.call(window, '__tovelIpc')) return;
  const record = window.__tovelTestInvoke;
  const invoke = (command, args) => record(command, args === undefined ? {} : args);
  Object.defineProperty(window, '__tovelIpc', { value: Object.freeze({ invoke, listen: async () => async () => {} }),
    writable: false, configurable: false, enumerable: false });
})();`;

/** The composed script with another ad-host list in place of the shipped one. */
export function withHosts(script, hosts) {
  const start = script.indexOf('window.__TOVEL_AD_HOSTS__=');
  const end = script.indexOf(';\n', start);
  return script.slice(0, start) + `window.__TOVEL_AD_HOSTS__=${JSON.stringify(hosts)}` + script.slice(end);
}

export function composed(options, flags = {}) {
  const script = composedScript(options, flags);
  return flags.hosts ? withHosts(script, flags.hosts) : script;
}

/**
 * Opens `url` in a fresh context with the composed script of `overrides`.
 * Answers { context, page, calls, errors, popups, options }.
 */
export async function openPlayer(browser, url, overrides = {}, flags = {}) {
  const options = playerOptions({ url, ...overrides });
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const calls = [];
  const errors = [];
  const popups = [];
  await context.exposeBinding('__tovelTestInvoke', ({ frame, page }, command, args) => {
    calls.push({ top: frame === page.mainFrame(), frameUrl: frame.url(), command, args, at: Date.now() });
    return null;
  });
  if (!flags.bare) {
    await context.addInitScript({ content: ipcStandIn });
    await context.addInitScript({ content: composed(options, flags) });
  } else {
    await context.addInitScript({ content: ipcStandIn });
  }
  context.on('page', (page) => popups.push(page));
  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(String(error)));
  popups.length = 0;
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  return { context, page, calls, errors, popups, options };
}

export const events = (calls) => calls.filter((c) => c.command === 'player_telemetry').map((c) => c.args && c.args.event);

export async function waitFor(what, test, timeout = 20000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await test();
    if (last) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)}`);
}

export const frameOf = (page, part) => page.frames().find((frame) => frame.url().includes(part));

/**
 * The overlay's closed shadow tree through CDP (pierce): each element with
 * its classes, attributes and its whole text.
 */
export async function overlayTree(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1, pierce: true });
    let host = null;
    const find = (node) => {
      if (host) return;
      if (node.nodeName === 'DIV' && (node.attributes || []).includes('tovel-native-overlay')) host = node;
      for (const child of node.children || []) find(child);
    };
    find(root);
    if (!host || !host.shadowRoots || !host.shadowRoots.length) return null;
    const elements = [];
    const text = (node) => (node.nodeType === 3 ? node.nodeValue : (node.children || []).map(text).join(''));
    const walk = (node) => {
      if (node.nodeType === 1) {
        const attributes = {};
        for (let i = 0; i < (node.attributes || []).length; i += 2) attributes[node.attributes[i]] = node.attributes[i + 1];
        elements.push({ nodeId: node.nodeId, backendNodeId: node.backendNodeId, tag: node.nodeName, classes: (attributes.class || '').split(' '), attributes, text: text(node) });
      }
      for (const child of node.children || []) walk(child);
    };
    for (const child of host.shadowRoots[0].children || []) walk(child);
    return {
      elements,
      hostAttributes: host.attributes,
      get: (cls) => elements.find((e) => e.classes.includes(cls)),
      all: (cls) => elements.filter((e) => e.classes.includes(cls)),
      computed: async (cls, property) => {
        const element = elements.find((e) => e.classes.includes(cls));
        if (!element) return null;
        const { computedStyle } = await cdp.send('CSS.getComputedStyleForNode', { nodeId: element.nodeId });
        const entry = computedStyle.find((p) => p.name === property);
        return entry ? entry.value : null;
      },
      close: () => cdp.detach(),
    };
  } catch (error) {
    await cdp.detach();
    throw error;
  }
}

export async function enableCss(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  return cdp;
}

