// Player-page scripts in headless Chromium on the loopback fixture:
//   node e2e/player/chromium_test.mjs [case ...]
// Cases: nested, bridge, filmo, frames, overwrite, overlay, tv, runner, mask, scores, stall.
import path from 'node:path';
import { startFixture } from './fixture.mjs';
import { sessionId } from './compose.mjs';
import { launch, openPlayer, events, waitFor, frameOf, overlayTree, Checks, screens } from './chromium_support.mjs';

const c = new Checks();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const fixture = await startFixture();
const browser = await launch(fixture.port);
const allowedHosts = /(^|\.)fixture\.test$|^banner\.exoclick\.com$|^91\.202\.233\.231$/;
// The browser's own service requests (updates, autofill) reach the proxy too and are refused there.
const browserService = /(^|\.)(google\.com|googleapis\.com|gstatic\.com|gvt1\.com)$/;
const pageRequests = () => fixture.requests.filter((r) => !browserService.test(r.host));

const telemetryKeys = ['sessionId', 'type', 'position', 'duration', 'playing', 'decodedFrames', 'buffering', 'mediaId',
  'mediaScore', 'selected'];
const post = (frame, payload) => frame.evaluate(([message]) => window.postMessage(message, '*'),
  [{ tovelSession: sessionId, ...payload }]);

async function nestedCase() {
  const s = await openPlayer(browser, 'http://watch.fixture.test/embed/nested', { resumeAt: 300 });
  const { page, calls } = s;
  try {
    const ready = await waitFor('ready', () => events(calls).find((e) => e && e.type === 'ready'), 30000);
    c.check('ready names the 650 s clip of the frame two deep', ready.duration > 649 && ready.duration < 651 &&
      ready.mediaScore >= 100000000 && ready.selected === true && ready.sessionId === sessionId, ready);
    c.check('telemetry keys in their order', JSON.stringify(Object.keys(ready)) === JSON.stringify(telemetryKeys), Object.keys(ready));
    await waitFor('progress from the resume point', () =>
      events(calls).find((e) => e.type === 'progress' && e.playing && e.position >= 300));
    const progress = events(calls).filter((e) => e.type === 'progress');
    c.check('no progress before the resume seek', progress.every((e) => e.position >= 299), progress.slice(0, 3));
    c.check('only the top document calls the command bridge', calls.length > 0 && calls.every((x) => x.top), calls.filter((x) => !x.top).slice(0, 2));

    const inner = frameOf(page, 'video.fixture.test/e/long');
    const mid = frameOf(page, 'frames.fixture.test/mid.html');
    const ad = frameOf(page, 'banner.exoclick.com');
    await waitFor('surface in the inner frame', () => inner.evaluate(() => !!document.querySelector('[data-tovel-video-surface]')));
    const innerState = await inner.evaluate(() => {
      const v = document.querySelector('video');
      return { time: v.currentTime, controls: v.controls, paused: v.paused, stats: window.__tovelAds.stats(),
        failures: window.__tovelOptionalInitFailures(), visibility: getComputedStyle(v).visibility,
        position: getComputedStyle(v).position, bar: getComputedStyle(document.querySelector('.bar')).visibility };
    });
    c.check('the nested video resumed and plays without its own controls',
      innerState.time >= 300 && !innerState.controls && !innerState.paused, innerState);
    c.check('the nested frame is in the media phase with the video as candidate',
      innerState.stats.phase === 'media' && innerState.stats.target === 'VIDEO' && !innerState.stats.curtain, innerState.stats);
    c.check('the nested video is the visible fixed surface, the hoster bar hidden',
      innerState.visibility === 'visible' && innerState.position === 'fixed' && innerState.bar === 'hidden', innerState);
    c.check('no optional piece failed', innerState.failures.length === 0, innerState.failures);
    const midStats = await mid.evaluate(() => window.__tovelAds.stats());
    c.check('the middle frame holds the frame element as candidate', midStats.phase === 'media' && midStats.target === 'IFRAME', midStats);
    const top = await page.evaluate(() => {
      const style = (selector, pseudo) => getComputedStyle(document.querySelector(selector), pseudo || null);
      return {
        stats: window.__tovelAds.stats(),
        failures: window.__tovelOptionalInitFailures(),
        promo: style('#promo').visibility,
        promoPointer: style('#promo').pointerEvents,
        player: style('#player').visibility,
        teaserPaused: document.querySelector('#teaser').paused,
        marker: style('#list li', '::marker').visibility,
        placeholder: style('#field', '::placeholder').visibility,
        keptRules: (() => {
          const sheet = [...document.styleSheets].find((x) => x.ownerNode && x.ownerNode.textContent.startsWith('@layer tovel'));
          return sheet ? [...sheet.cssRules[0].cssRules].map((r) => r.selectorText) : [];
        })(),
        htmlBackground: style('html').backgroundColor,
        lastChild: document.documentElement.lastElementChild.id,
        overlayPointer: style('#tovel-native-overlay').pointerEvents,
      };
    });
    c.check('top document: media phase, the frame as candidate, the overlay claimed',
      top.stats.phase === 'media' && top.stats.target === 'IFRAME' && top.stats.overlay && !top.stats.curtain, top.stats);
    c.check('top document: page content hidden and deaf, the player frame visible',
      top.promo === 'hidden' && top.promoPointer === 'none' && top.player === 'visible', top);
    c.check('top document: marker and placeholder are hidden', top.marker === 'hidden' && top.placeholder === 'hidden', top);
    const oneSelector = ['::marker', '::placeholder', '::file-selector-button', '::backdrop', '::-webkit-media-controls'];
    c.check('Chromium keeps each strict rule whose selector one engine may not know',
      oneSelector.every((p) => top.keptRules.some((x) => x.endsWith(p))) && top.keptRules.length >= 19, top.keptRules);
    c.check('top document: the 60 s teaser is never started', top.teaserPaused, top);
    c.check('top document: the overlay is the root\'s last child', top.lastChild === 'tovel-native-overlay', top);
    c.check('top document: no optional piece failed', top.failures.length === 0, top.failures);
    const adStats = await ad.evaluate(() => window.__tovelAds.stats());
    c.check('the ad frame of a listed host stays curtained', adStats.phase === 'bootstrap' && adStats.curtain, adStats);

    // The hostile frame posts for about eight seconds; the video plays on.
    const before = await inner.evaluate(() => document.querySelector('video').currentTime);
    await sleep(4000);
    const after = await inner.evaluate(() => ({ time: document.querySelector('video').currentTime, paused: document.querySelector('video').paused }));
    c.check('commands, selections and bad offers of a cross-origin frame are ignored',
      !after.paused && after.time > before + 2, { before, after });
    const relayed = events(calls);
    c.check('telemetry the top cannot read as this session\'s event is not relayed',
      relayed.every((e) => e && typeof e === 'object' && e.sessionId === sessionId), relayed.filter((e) => !e || e.sessionId !== sessionId));
    c.check('a hostile downloadSource command is not executed', !relayed.some((e) => e.type === 'downloadSource'));
    c.check('no page error', s.errors.length === 0, s.errors);

    await page.mouse.move(400, 300);
    await page.mouse.move(420, 320);
    await sleep(400);
    await page.screenshot({ path: path.join(screens, 'chromium-player-nested.png') });

    // Windows and dialogs.
    const dialogs = await page.evaluate(() => {
      window.confirm = () => true;
      let redefined = 'allowed';
      try {
        Object.defineProperty(window, 'open', { value: () => 'page' });
      } catch (error) {
        redefined = error.name;
      }
      document.querySelector('#blank-link').click();
      document.querySelector('#named-link').click();
      document.querySelector('#blank-form').requestSubmit();
      return { open: window.open('http://watch.fixture.test/popup.html'), confirm: window.confirm('Weiter?'), prompt: window.prompt('x'), redefined };
    });
    await sleep(800);
    c.check('open answers null and confirm false after the page assigned them',
      dialogs.open === null && dialogs.confirm === false && dialogs.prompt === null && dialogs.redefined === 'TypeError', dialogs);
    c.check('target links and forms open nothing', s.popups.length === 0 && !fixture.requests.some((r) => r.path === '/popup.html'),
      s.popups.map((p) => p.url()));

    // Pause and play reach the nested frame.
    await post(page, { command: { type: 'pause' } });
    await waitFor('paused', () => inner.evaluate(() => document.querySelector('video').paused));
    await waitFor('paused report', () => events(calls).slice(-5).some((e) => e.type === 'progress' && e.playing === false));
    await post(page, { command: { type: 'play' } });
    await waitFor('playing again', () => inner.evaluate(() => !document.querySelector('video').paused));
    c.check('pause and play commands reach the nested frame', true);

    // Intro skip: once per intro command.
    const now = await inner.evaluate(() => document.querySelector('video').currentTime);
    await post(page, { command: { type: 'intro', start: now - 5, end: now + 60, autoSkip: true } });
    await waitFor('intro skipped', () => inner.evaluate((end) => document.querySelector('video').currentTime >= end - 0.5, now + 60));
    await post(page, { command: { type: 'seek', seconds: now } });
    await sleep(1500);
    const again = await inner.evaluate(() => document.querySelector('video').currentTime);
    c.check('the intro is skipped once; a later seek into it stays', again < now + 30, { now, again });

    // Download source.
    await post(page, { command: { type: 'downloadSource', requestId: 'req-1' } });
    const source = await waitFor('downloadSource', () => events(calls).find((e) => e.type === 'downloadSource'));
    c.check('downloadSource names the clip, the frame and kind auto',
      source.requestId === 'req-1' && source.source.url === 'http://video.fixture.test/clips/650.mp4' &&
      source.source.referer === 'http://video.fixture.test/e/long' && source.source.kind === 'auto', source);

    // A seek past the end is clamped to the duration and the clip ends.
    await post(page, { command: { type: 'seek', seconds: 9000 } });
    const ended = await waitFor('ended', () => events(calls).find((e) => e.type === 'ended'));
    c.check('a seek beyond the duration ends the clip', ended.position > 649, ended);
    c.check('every request of the page stayed on fixture hosts', pageRequests().every((r) => allowedHosts.test(r.host)),
      pageRequests().filter((r) => !allowedHosts.test(r.host)).slice(0, 5));
  } finally {
    await s.context.close();
  }
}

async function boxCenter(page, tree, cls) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.getDocument', { depth: -1, pierce: true });
    const { model } = await cdp.send('DOM.getBoxModel', { backendNodeId: tree.get(cls).backendNodeId });
    const q = model.border;
    return { x: (q[0] + q[4]) / 2, y: (q[1] + q[5]) / 2 };
  } finally {
    await cdp.detach();
  }
}

async function overlayCase() {
  const s = await openPlayer(browser, 'http://watch.fixture.test/blank.html', { accent: 'amber' });
  const { page, calls } = s;
  try {
    const update = (event) => page.evaluate((e) => window.__tovelOverlayUpdate(e), { sessionId, ...event });
    const preview = (p) => page.evaluate((x) => window.__tovelNextPreview(x), p);
    const controls = () => events(calls).filter((e) => e.type === 'control');
    await page.evaluate(() => {
      window.seen = [];
      window.addEventListener('message', (e) => { if (e.data && e.data.command) window.seen.push(e.data.command); });
    });
    let tree = await waitFor('overlay', () => overlayTree(page));
    const refresh = async () => {
      await tree.close();
      tree = await overlayTree(page);
    };
    const text = (cls) => tree.get(cls) && tree.get(cls).text;
    const attr = (cls, name) => tree.get(cls) && tree.get(cls).attributes[name];
    const label = (cls) => [attr(cls, 'aria-label'), attr(cls, 'title')];
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    c.check('before any event: loading status and 0:00 times', text('status') === 'Video wird geladen …' &&
      text('current') === '0:00' && text('total') === '0:00', [text('status'), text('current'), text('total')]);
    c.check('title line and brand line', text('title') === 'Folge 7 – Die lange Reise' && text('brand') === 'Tovel · Wiedergabe',
      [text('title'), text('brand')]);
    const labels = {
      back: ['Zurück', 'Zurück'],
      download: ['Folge herunterladen', 'Folge für Offline-Wiedergabe herunterladen'],
      play: ['Wiedergabe oder Pause', 'Wiedergabe/Pause (Leertaste)'],
      back10: ['10 Sekunden zurück', '10 Sekunden zurück (←)'],
      forward10: ['10 Sekunden vor', '10 Sekunden vor (→)'],
      next: ['Nächste Folge', 'Nächste Folge'],
      sleep: ['Sleep-Timer, aus', 'Sleep-Timer: aus'],
      fullscreen: ['Vollbild', 'Vollbild (F)'],
    };
    for (const [cls, expected] of Object.entries(labels))
      c.check(`labels of ${cls}`, same(label(cls), expected), label(cls));
    c.check('timeline and intro pill labels', attr('timeline', 'aria-label') === 'Wiedergabeposition' &&
      attr('timeline', 'max') === '10000' && attr('intro', 'aria-label') === 'Intro überspringen' && text('intro') === 'Intro überspringen');
    c.check('sleep menu items', same(tree.all('item').map((e) => e.text), ['Aus', '15 Minuten', '30 Minuten', '45 Minuten', '60 Minuten', 'Ende der Folge']),
      tree.all('item').map((e) => e.text));
    c.check('notice is a polite status region', attr('notice', 'role') === 'status' && attr('notice', 'aria-live') === 'polite');
    c.check('the host carries its id and is the root\'s last child', await page.evaluate(() =>
      document.documentElement.lastElementChild.id === 'tovel-native-overlay'));
    c.check('the amber accent fills the play button', (await tree.computed('play', 'background-color')) === 'rgb(240, 180, 74)',
      await tree.computed('play', 'background-color'));

    await update({ type: 'progress', position: 245, duration: 3723, playing: false });
    await refresh();
    c.check('a progress event with a duration: saving status, times', text('status') === 'Fortschritt wird gespeichert' &&
      text('current') === '4:05' && text('total') === '1:02:03' && attr('play', 'aria-label') === 'Wiedergabe starten',
      [text('status'), text('current'), text('total'), attr('play', 'aria-label')]);
    await update({ type: 'error', position: 245, duration: 3723, playing: false, message: 'Video vom Hoster nicht abspielbar.' });
    await refresh();
    c.check('an error event: next source status', text('status') === 'Nächste Quelle wird geprüft …', text('status'));
    await update({ type: 'progress', position: 246, duration: 3723, playing: true });
    await refresh();
    c.check('the next event replaces the error status; playing shows Pausieren',
      text('status') === 'Fortschritt wird gespeichert' && attr('play', 'aria-label') === 'Pausieren');
    await update({ type: 'progress', position: 1e9, duration: -5, playing: false, mediaId: 'fremd' });
    await refresh();
    c.check('a report with times the native side refuses is not shown', text('current') === '4:06' &&
      text('total') === '1:02:03' && attr('play', 'aria-label') === 'Pausieren', [text('current'), text('total')]);

    const sleepCases = [
      [{ minutes: 30, remainingSeconds: 1500 }, '25:00', 'noch 25 Minuten', '30 Minuten'],
      [{ minutes: 30, remainingSeconds: 45 }, '0:45', 'noch weniger als eine Minute', '30 Minuten'],
      [{ minutes: -1, remainingSeconds: -1 }, 'Folgenende', 'pausiert am Ende der Folge', 'Ende der Folge'],
      [{ minutes: 20, remainingSeconds: 1200 }, '20:00', 'noch 20 Minuten', undefined],
      [{ minutes: 0, remainingSeconds: 0 }, 'Sleep-Timer', 'aus', 'Aus'],
    ];
    for (const [state, shown, spoken, checked] of sleepCases) {
      await update({ type: 'sleepTimer', position: 246, duration: 3723, playing: true, ...state });
      await refresh();
      const checkedItem = tree.all('item').find((e) => e.attributes['aria-checked'] === 'true');
      c.check(`sleep state ${JSON.stringify(state)}`, text('sleep') === shown && attr('sleep', 'aria-label') === `Sleep-Timer, ${spoken}` &&
        attr('sleep', 'title') === `Sleep-Timer: ${spoken}` && (checkedItem && checkedItem.text) === checked,
        [text('sleep'), attr('sleep', 'aria-label'), checkedItem && checkedItem.text]);
    }

    await preview({ title: 'Folge 8 – Heimkehr', seconds: 10, ready: true, automatic: true, visible: true });
    await preview({ title: 'Folge 8 – Heimkehr', seconds: 5, ready: true, automatic: true, visible: true });
    await refresh();
    c.check('countdown 10 → 5 s: state, spoken state and a half-full bar', text('card-state') === 'in 5 s' &&
      attr('card', 'aria-label') === 'Nächste Folge: Folge 8 – Heimkehr, startet automatisch in 5 Sekunden' &&
      /--done: 0\.5/.test(attr('bar', 'style') || '') && !('hidden' in tree.get('bar').attributes),
      [text('card-state'), attr('card', 'aria-label'), attr('bar', 'style')]);
    await update({ type: 'progress', position: 246, duration: 3723, playing: false });
    await page.mouse.move(600, 400);
    await sleep(300);
    await page.screenshot({ path: path.join(screens, 'chromium-overlay-desktop.png') });

    await update({ type: 'sleep', position: 250, duration: 3723, minutes: 0, remainingSeconds: 0 });
    await refresh();
    c.check('a sleep event: notice, status, Abgelaufen, card hidden', text('notice') === 'Sleep-Timer abgelaufen · Pausiert' &&
      !('hidden' in tree.get('notice').attributes) && text('status') === 'Sleep-Timer abgelaufen' && text('sleep') === 'Abgelaufen' &&
      'hidden' in tree.get('card').attributes, [text('notice'), text('status'), text('sleep')]);
    await update({ type: 'progress', position: 251, duration: 3723, playing: true });
    await refresh();
    c.check('a playing event clears the expired state', 'hidden' in tree.get('notice').attributes &&
      text('status') === 'Fortschritt wird gespeichert' && text('sleep') === 'Sleep-Timer' && !('hidden' in tree.get('card').attributes));

    await update({ type: 'progress', position: 4, duration: 3723, playing: false });
    await page.mouse.move(500, 300);
    const card = await boxCenter(page, tree, 'card');
    await page.mouse.click(card.x, card.y);
    await page.mouse.click(card.x, card.y);
    await refresh();
    c.check('two presses of the card send one next', controls().filter((e) => e.action === 'next').length === 1 &&
      text('card-state') === 'Wird geöffnet …', controls());

    await page.keyboard.press('Space');
    c.check('Space on a focused overlay button is left to that button', !controls().some((e) => e.action === 'play'), controls());
    await page.mouse.click(640, 360);
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowLeft');
    await update({ type: 'progress', position: 86395, duration: 0, playing: false });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('f');
    await page.keyboard.press('Escape');
    await page.keyboard.press('F11');
    await sleep(300);
    const seen = await page.evaluate(() => window.seen);
    c.check('Space toggles through the control play', controls().some((e) => e.action === 'play'));
    c.check('back ten at 4 s seeks to 0; forward ten at 86,395 s of an unknown duration to 86,400',
      same(seen.filter((x) => x.type === 'seek').map((x) => x.seconds), [0, 86400]), seen);
    c.check('F, Escape and F11 each send fullscreen', controls().filter((e) => e.action === 'fullscreen').length === 3, controls());

    const sleepButton = await boxCenter(page, tree, 'sleep');
    await page.mouse.click(sleepButton.x, sleepButton.y);
    await refresh();
    const menuOpen = !('hidden' in tree.get('menu').attributes);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await refresh();
    const chosen = controls().filter((e) => e.action === 'sleepTimer');
    c.check('the sleep menu opens, Arrow Down and Enter choose 15 minutes, the menu closes',
      menuOpen && chosen.length === 1 && chosen[0].minutes === 15 && 'hidden' in tree.get('menu').attributes, chosen);
    c.check('control events carry the session and come from the top', controls().every((e) => e.sessionId === sessionId) &&
      calls.every((x) => x.top));
    c.check('no page error', s.errors.length === 0, s.errors);
    await tree.close();
  } finally {
    await s.context.close();
  }
}

async function tvCase() {
  for (const [isTV, accent, tv, background] of [[true, 'pink', true, 'rgb(242, 242, 243)'], ['true', 'violet', false, 'rgb(181, 160, 251)']]) {
    const s = await openPlayer(browser, 'http://watch.fixture.test/blank.html', { isTV, accent });
    try {
      const tree = await waitFor('overlay', () => overlayTree(s.page));
      const section = tree.elements.find((e) => e.tag === 'SECTION');
      c.check(`isTV ${JSON.stringify(isTV)}: television layout ${tv}`, section.classes.includes('tv') === tv, section.classes);
      c.check(`accent ${accent} gives ${background}`, (await tree.computed('play', 'background-color')) === background &&
        section.attributes['data-accent'] === (accent === 'pink' ? 'mono' : accent), await tree.computed('play', 'background-color'));
      c.check(`fullscreen button ${tv ? 'hidden' : 'shown'}`, ((await tree.computed('fullscreen', 'display')) === 'none') === tv);
      if (tv) {
        await s.page.evaluate((e) => window.__tovelOverlayUpdate(e), { sessionId, type: 'progress', position: 600, duration: 1440, playing: false });
        await s.page.evaluate((p) => window.__tovelNextPreview(p), { title: 'Folge 2', seconds: 8, ready: true, automatic: true, visible: true });
        await s.page.screenshot({ path: path.join(screens, 'chromium-overlay-tv.png') });
        // The remote's direction pad: from play (focused after building) up to the timeline, right seeks +10 s.
        await s.page.evaluate(() => {
          window.seen = [];
          window.addEventListener('message', (e) => { if (e.data && e.data.command) window.seen.push(e.data.command); });
        });
        await s.page.keyboard.press('ArrowUp');
        await s.page.keyboard.press('ArrowRight');
        await s.page.keyboard.press('ArrowDown');
        await s.page.keyboard.press('Enter');
        await sleep(300);
        const seen = await s.page.evaluate(() => window.seen);
        const tvControls = events(s.calls).filter((e) => e.type === 'control');
        c.check('TV keys: up to the timeline, right seeks 10 s on, down and Enter press play',
          JSON.stringify(seen.map((x) => x.seconds)) === '[610]' && tvControls.length === 1 && tvControls[0].action === 'play',
          { seen, tvControls });
      }
      await tree.close();
    } finally {
      await s.context.close();
    }
  }
}

async function overwriteCase() {
  const s = await openPlayer(browser, 'http://watch.fixture.test/embed/overwrite');
  const { page, calls } = s;
  try {
    const ready = await waitFor('ready', () => events(calls).find((e) => e.type === 'ready'), 30000);
    c.check('after the page replaced the config and addEventListener, a later video is elected with the real session',
      ready.sessionId === sessionId && ready.duration > 649, ready);
    await waitFor('progress', () => events(calls).find((e) => e.type === 'progress' && e.playing));
    const state = await page.evaluate(async () => {
      const descriptor = Object.getOwnPropertyDescriptor(window, '__tovelAds');
      let refused = null;
      try {
        await fetch('http://syndication.exoclick.com/tag.js');
      } catch (error) {
        refused = error.message;
      }
      return { results: window.results, version: window.__tovelAds && window.__tovelAds.version,
        fixed: !descriptor.writable && !descriptor.configurable && !descriptor.enumerable, refused,
        open: window.open('http://watch.fixture.test/popup.html'), confirm: window.confirm('?') };
    });
    c.check('__tovelAds can be neither replaced nor deleted', state.version === 1 && state.fixed && state.results.adsDefine === 'TypeError', state);
    c.check('a listed-host fetch through the page\'s own wrapper is refused', state.refused === 'Failed to fetch' &&
      !fixture.requests.some((r) => r.host === 'syndication.exoclick.com'), state.refused);
    c.check('open and confirm stay neutral after the page assigned them', state.open === null && state.confirm === false, state);
    c.check('only the top calls, with the real session', calls.every((x) => x.top) &&
      events(calls).every((e) => e.sessionId === sessionId));
  } finally {
    await s.context.close();
  }
}

async function runnerCase() {
  const s = await openPlayer(browser, 'http://watch.fixture.test/runner.html', {}, { bare: true });
  const { page, calls } = s;
  const load = (frame) => frame.evaluate(async (session) => {
    window.__TOVEL_CONFIG__ = { url: location.href, sessionId: session, resumeAt: 0, title: '', accent: 'mono', isTV: false };
    await new Promise((ok, fail) => {
      const script = document.createElement('script');
      script.src = 'http://watch.fixture.test/scripts/player-optional-init.js';
      script.onload = ok;
      script.onerror = fail;
      document.head.appendChild(script);
    });
  }, sessionId);
  try {
    await load(page.mainFrame());
    const result = await page.evaluate(async (session) => {
      const tick = (ms = 60) => new Promise((resolve) => setTimeout(resolve, ms));
      const counts = { interval: 0, listener: 0, observer: 0, late: 0, lateListener: 0, page: 0 };
      const pageFetch = window.fetch;
      const piece = (fail, keep) => () => {
        const inner = window.fetch;
        window.fetch = function () { return inner.apply(this, arguments); };
        const style = document.createElement('style');
        style.id = fail ? 'failed-style' : 'kept-style';
        document.head.appendChild(style);
        setInterval(() => counts.interval++, 10);
        window.addEventListener('tovel-test', () => counts.listener++);
        const curtain = window.__tovelTrackOptionalNode(document.createElement('div'));
        curtain.id = fail ? 'failed-curtain' : 'kept-curtain';
        document.documentElement.appendChild(curtain);
        new MutationObserver(() => counts.observer++).observe(document.body, { childList: true });
        if (keep) Object.assign(keep, { setTimeout, MutationObserver, add: EventTarget.prototype.addEventListener });
        if (fail) throw new Error('Seitentext, der nie in der Liste steht');
      };
      const answers = [window.__tovelRunOptional('cosmetic', piece(true))];
      await tick();
      window.dispatchEvent(new Event('tovel-test'));
      document.body.appendChild(document.createElement('i'));
      await tick();
      const failed = { ownFetch: window.fetch === pageFetch, style: !!document.getElementById('failed-style'),
        curtain: !!document.getElementById('failed-curtain'), ...counts, failures: window.__tovelOptionalInitFailures() };
      const keep = {};
      answers.push(window.__tovelRunOptional('cosmetic', piece(false, keep)));
      counts.interval = counts.listener = counts.observer = 0;
      await tick();
      window.dispatchEvent(new Event('tovel-test'));
      document.body.appendChild(document.createElement('i'));
      await tick();
      keep.setTimeout(() => counts.late++, 0);
      new keep.MutationObserver(() => counts.late++).observe(document.body, { childList: true });
      keep.add.call(window, 'tovel-late', () => counts.lateListener++);
      document.body.appendChild(document.createElement('b'));
      window.dispatchEvent(new Event('tovel-late'));
      setInterval(() => counts.page++, 10);
      await tick();
      const kept = { wrapped: window.fetch !== pageFetch, style: !!document.getElementById('kept-style'),
        curtain: !!document.getElementById('kept-curtain'), interval: counts.interval > 0, listener: counts.listener, observer: counts.observer > 0,
        late: counts.late, lateListener: counts.lateListener };
      answers.push(window.__tovelRunOptional('cosmetic', () => { throw new Error('again'); }));
      const pageTicks = counts.page;
      await tick();
      const pageTimerKept = counts.page > pageTicks;
      const keptAfterSecondFailure = !!document.getElementById('kept-style');
      answers.push(window.__tovelRunOptional('overlay', () => { throw new Error('overlay'); }));
      // The page's own listener comes after the runner's relay, as page scripts run after the composed script.
      window.pageSaw = [];
      window.addEventListener('message', (e) => window.pageSaw.push(e.data));
      const sinkOk = typeof window.TovelTelemetry === 'object' && typeof window.TovelTelemetry.postMessage === 'function';
      window.TovelTelemetry.postMessage(JSON.stringify({ sessionId: session, type: 'progress', position: 1, duration: 100, playing: true }));
      window.TovelTelemetry.postMessage(JSON.stringify({ sessionId: 'other', type: 'progress', position: 1, duration: 100, playing: true }));
      window.TovelTelemetry.postMessage('{kein json');
      const runner = window.__tovelRunOptional;
      return { answers, failed, kept, pageTimerKept, keptAfterSecondFailure, sinkOk, failures: window.__tovelOptionalInitFailures(), runner: String(runner).length };
    }, sessionId);
    c.check('a failing cosmetic piece is rolled back: own fetch, no style, interval, listener, observer or curtain',
      result.failed.ownFetch && !result.failed.style && !result.failed.curtain && result.failed.interval === 0 &&
      result.failed.listener === 0 && result.failed.observer === 0, result.failed);
    c.check('the failure list names the piece, never the exception text', JSON.stringify(result.failed.failures) === '["cosmetic"]', result.failed.failures);
    c.check('a succeeding cosmetic piece keeps all it installed', result.kept.wrapped && result.kept.style && result.kept.curtain &&
      result.kept.interval && result.kept.listener === 1 && result.kept.observer, result.kept);
    c.check('what the piece captured during its run keeps working afterwards', result.kept.late === 2 && result.kept.lateListener === 1, result.kept);
    c.check('a page timer started later is not recorded (a later rollback leaves it)', result.pageTimerKept && result.keptAfterSecondFailure);
    c.check('answers true only for the succeeding run', JSON.stringify(result.answers) === '[false,true,false,false]', result.answers);
    c.check('a failing overlay leaves the fallback sink; the list holds each name once',
      result.sinkOk && JSON.stringify(result.failures) === '["cosmetic","overlay"]', result.failures);
    await waitFor('top event', () => events(calls).length >= 1);
    c.check('the fallback sink forwards this session\'s event and drops another session\'s', events(calls).length === 1 &&
      events(calls)[0].sessionId === sessionId, events(calls));

    // A sub-frame's telemetry reaches the command bridge through the top's capture relay.
    await page.evaluate(() => {
      const frame = document.createElement('iframe');
      frame.src = 'http://child.fixture.test/child.html';
      document.body.appendChild(frame);
      return new Promise((resolve) => { frame.onload = resolve; });
    });
    const child = frameOf(page, 'child.fixture.test');
    await load(child);
    await child.evaluate((session) => {
      window.__tovelRunOptional('overlay', () => { throw new Error('x'); });
      window.TovelTelemetry.postMessage(JSON.stringify({ sessionId: session, type: 'progress', position: 2, duration: 100, playing: true }));
    }, sessionId);
    await waitFor('relayed event', () => events(calls).length >= 2);
    const pageSaw = await page.evaluate(() => window.pageSaw.filter((d) => d && d.tovelTelemetry));
    c.check('a sub-frame\'s telemetry reaches player_telemetry through the top only, past the page\'s listeners',
      calls.every((x) => x.top) && events(calls)[1].position === 2 && pageSaw.length === 0, { pageSaw, calls: calls.length });
    await page.evaluate(() => { window.firstRunner = window.__tovelRunOptional; });
    await load(page.mainFrame());
    const same = await page.evaluate(() => window.__tovelRunOptional === window.firstRunner &&
      JSON.stringify(window.__tovelOptionalInitFailures()) === '["cosmetic","overlay"]');
    c.check('a second run of the runner keeps the first', same);
  } finally {
    await s.context.close();
  }
}

async function maskCase() {
  const hosts = ['Ads.Example.COM.', '.tracker.example.net.', 'nodot', 'watch.fixture.test', 42, 'a_b.example.org'];
  const s = await openPlayer(browser, 'http://watch.fixture.test/mask.html', {}, { hosts });
  const { page } = s;
  try {
    await page.waitForLoadState('load');
    const net = await page.evaluate(async () => {
      const ads = window.__tovelAds;
      const reject = async (promise) => promise.then(() => 'resolved', (error) => `${error.name}: ${error.message}`);
      const xhrEvents = await new Promise((resolve) => {
        const seen = [];
        const request = new XMLHttpRequest();
        for (const type of ['load', 'error', 'loadend']) request.addEventListener(type, () => {
          seen.push(type);
          if (type === 'loadend') resolve(seen);
        });
        request.open('GET', 'http://pixel.tracker.example.net/p.gif');
        request.send();
      });
      const script = document.createElement('script');
      script.src = 'http://cdn.ads.example.com/ad.js';
      const frame = document.createElement('iframe');
      frame.src = 'http://cdn.ads.example.com/frame.html';
      const frame2 = document.createElement('iframe');
      frame2.setAttribute('SRC', 'http://ads.example.com/frame.html');
      const script2 = document.createElement('script');
      script2.setAttribute('src', 'http://ads.example.com/two.js');
      const own = await fetch('/own-host-request').then((r) => r.status, (e) => e.message);
      return {
        hosts: ads.stats().hosts,
        blocked: ['x.ads.example.com', 'ADS.EXAMPLE.COM', 'example.com', 'example.net', 'com'].map((h) => ads.blockedHost(h)),
        fetch: await reject(fetch('http://cdn.ads.example.com/a.js')),
        request: await reject(fetch(new Request('http://ads.example.com/b'))),
        parent: await reject(fetch('http://example.com/parent-domain')),
        own,
        xhrEvents,
        beacon: navigator.sendBeacon('http://tracker.example.net/b', 'x'),
        scriptSrc: script.getAttribute('src'),
        frameSrc: frame.src,
        frame2Src: frame2.getAttribute('src'),
        script2Src: script2.getAttribute('src'),
        fullscreen: await reject(document.body.requestFullscreen()),
        webkitFullscreen: await reject(document.body.webkitRequestFullscreen()),
        permission: await Notification.requestPermission(),
        blockedCount: ads.stats().blocked,
      };
    });
    await sleep(200);
    c.check('list entries: lower-cased, dots stripped, dotless and invalid skipped', net.hosts === 3, net.hosts);
    c.check('a subdomain is blocked, the parent domain and a bare top-level name are not',
      JSON.stringify(net.blocked) === '[true,true,false,false,false]', net.blocked);
    c.check('refused fetches reject with "Failed to fetch"', net.fetch === 'TypeError: Failed to fetch' && net.request === 'TypeError: Failed to fetch', net);
    c.check('the parent domain and the document\'s own listed host are not refused', net.parent === 'resolved' && net.own === 404, net);
    c.check('a refused request object delivers error then loadend, never load', JSON.stringify(net.xhrEvents) === '["error","loadend"]', net.xhrEvents);
    c.check('a refused beacon answers true', net.beacon === true);
    c.check('script sources are dropped, frame sources become about:blank', net.scriptSrc === null && net.script2Src === null &&
      net.frameSrc === 'about:blank' && net.frame2Src === 'about:blank', net);
    c.check('nothing of the listed hosts reached the fixture', !fixture.requests.some((r) => /ads\.example\.com|tracker\.example\.net/.test(r.host)),
      fixture.requests.filter((r) => /example/.test(r.host)));
    c.check('page fullscreen is refused', net.fullscreen === 'TypeError: Fullscreen is owned by Tovel.' &&
      net.webkitFullscreen === 'TypeError: Fullscreen is owned by Tovel.', net);
    c.check('notification permission is denied', net.permission === 'denied');

    const styles = await page.evaluate(async () => {
      const ads = window.__tovelAds;
      const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
      const dialog = document.getElementById('dialog');
      dialog.showModal();
      const pop = document.getElementById('pop');
      pop.showPopover();
      const loading = { phase: ads.stats().phase, curtain: ads.stats().curtain, dialogOpen: dialog.open, modal: dialog.matches(':modal'),
        dialogVisibility: getComputedStyle(dialog).visibility, popVisibility: getComputedStyle(pop).visibility,
        divCandidate: ads.candidate(document.getElementById('box')), phaseAfterDiv: ads.stats().phase };
      const video = document.getElementById('clip');
      const accepted = ads.candidate(video);
      const pseudo = (selector, name) => getComputedStyle(document.querySelector(selector), name).visibility;
      const media = { accepted, phase: ads.stats().phase, curtain: ads.stats().curtain, target: ads.stats().target,
        box: getComputedStyle(document.getElementById('box')).visibility, video: getComputedStyle(video).visibility,
        before: pseudo('#box', '::before'), marker: pseudo('#item', '::marker'),
        chainItem: getComputedStyle(document.getElementById('chain-item')).visibility,
        chainMarker: getComputedStyle(document.getElementById('chain-item'), '::marker').content, head: getComputedStyle(document.head).display,
        bodyPointer: getComputedStyle(document.body).pointerEvents, html: getComputedStyle(document.documentElement).backgroundColor };
      // An element that keeps re-asserting itself is removed at the 41st override.
      const fighter = document.createElement('div');
      const holder = document.createElement('div');
      holder.appendChild(document.createElement('video'));
      document.body.append(fighter, holder);
      for (let i = 0; i < 45; i++) {
        fighter.style.setProperty('visibility', 'visible', 'important');
        holder.style.setProperty('visibility', 'visible', 'important');
        await tick();
      }
      const fights = { fighterGone: !fighter.isConnected, holderKept: holder.isConnected, removed: ads.stats().removed,
        holderVisibility: holder.style.getPropertyValue('visibility') };
      // A second host with the overlay's id stays masked.
      const second = document.createElement('div');
      second.id = 'tovel-native-overlay';
      second.attachShadow({ mode: 'closed' });
      document.documentElement.appendChild(second);
      const overlays = document.querySelectorAll('#tovel-native-overlay');
      const overlay = { count: overlays.length, real: getComputedStyle(overlays[0]).visibility, second: getComputedStyle(second).visibility };
      // A candidate 70 levels deep keeps itself and 63 ancestors.
      let parent = document.body;
      const levels = [];
      for (let i = 0; i < 70; i++) {
        const div = document.createElement('div');
        parent.appendChild(div);
        levels.push(div);
        parent = div;
      }
      const deep = document.createElement('video');
      parent.appendChild(deep);
      ads.candidate(deep);
      const mark = [...deep.attributes].map((a) => a.name).find((n) => n.startsWith('data-tk'));
      const chain = document.querySelectorAll(`[${mark}]`).length;
      const descriptor = Object.getOwnPropertyDescriptor(window, '__tovelAds');
      // The keeping timer notices a candidate that left the document.
      deep.remove();
      const left = performance.now();
      while (ads.stats().phase === 'media' && performance.now() - left < 5000) await new Promise((resolve) => setTimeout(resolve, 50));
      return { loading, media, fights, overlay, chain, topKept: levels[69 - 62].hasAttribute(mark) === false,
        nextKept: getComputedStyle(levels[70 - 63]).visibility, frozen: Object.isFrozen(ads) && !descriptor.writable && !descriptor.configurable && !descriptor.enumerable,
        released: ads.stats() };
    });
    c.check('loading phase: curtain, dialogs non-modal and hidden, popovers hidden', styles.loading.phase === 'bootstrap' &&
      styles.loading.curtain && styles.loading.dialogOpen && !styles.loading.modal && styles.loading.dialogVisibility === 'hidden' &&
      styles.loading.popVisibility === 'hidden', styles.loading);
    c.check('candidate with a DIV answers false and keeps the phase', styles.loading.divCandidate === false && styles.loading.phaseAfterDiv === 'bootstrap');
    c.check('media phase: everything but the chain hidden, pseudo-elements too, head gone, body deaf', styles.media.accepted &&
      styles.media.phase === 'media' && !styles.media.curtain && styles.media.target === 'VIDEO' && styles.media.box === 'hidden' &&
      styles.media.video === 'visible' && styles.media.before === 'hidden' && styles.media.marker === 'hidden' &&
      styles.media.head === 'none' && styles.media.bodyPointer === 'none' && styles.media.html === 'rgb(0, 0, 0)', styles.media);
    c.check('the marker of a visible chain element has no content', styles.media.chainItem === 'visible' &&
      styles.media.chainMarker === 'none', styles.media);
    c.check('a fighting element is removed at the 41st override, one holding a video is not', styles.fights.fighterGone &&
      styles.fights.holderKept && styles.fights.removed === 1 && styles.fights.holderVisibility === 'hidden', styles.fights);
    c.check('a second element with the overlay id stays masked', styles.overlay.count === 2 && styles.overlay.real === 'visible' &&
      styles.overlay.second === 'hidden', styles.overlay);
    c.check('a candidate 70 levels deep keeps itself and its 63 nearest ancestors', styles.chain === 64, styles.chain);
    c.check('__tovelAds is frozen, non-writable, non-configurable, non-enumerable', styles.frozen);
    c.check('a candidate that leaves the document is released by the 2,000 ms check, the curtain returns',
      styles.released.phase === 'bootstrap' && styles.released.curtain && styles.released.target === null, styles.released);
    c.check('no page error', s.errors.length === 0, s.errors);
  } finally {
    await s.context.close();
  }
  const empty = await openPlayer(browser, 'http://watch.fixture.test/mask.html', {}, { hosts: [] });
  try {
    const natives = await empty.page.evaluate(() => {
      const native = (f) => Function.prototype.toString.call(f).includes('[native code]');
      return [native(window.fetch), native(XMLHttpRequest.prototype.open), native(XMLHttpRequest.prototype.send),
        native(navigator.sendBeacon), native(Element.prototype.setAttribute),
        native(Object.getOwnPropertyDescriptor(HTMLScriptElement.prototype, 'src').set), !native(HTMLDialogElement.prototype.showModal)];
    });
    c.check('with an empty list no function of the network guard is replaced (the page guards still are)',
      natives.every(Boolean), natives);
  } finally {
    await empty.context.close();
  }
}

async function scoresCase() {
  const s = await openPlayer(browser, 'http://watch.fixture.test/embed/scores');
  try {
    const ready = await waitFor('ready of the long clip', () => events(s.calls).find((e) => e.type === 'ready' && e.duration > 1199), 30000);
    const small = frameOf(s.page, 'video.fixture.test/e/c1200');
    const big = frameOf(s.page, 'frames.fixture.test/e/c300');
    await waitFor('small frame plays', () => small.evaluate(() => !document.querySelector('video').paused));
    await sleep(1000);
    c.check('a 20-minute clip in a small frame beats a 5-minute clip filling the page', ready.mediaScore >= 100000000 &&
      await big.evaluate(() => document.querySelector('video').paused) &&
      events(s.calls).filter((e) => e.type === 'progress').slice(-3).every((e) => e.duration > 1199), ready);
  } finally {
    await s.context.close();
  }
  const t = await openPlayer(browser, 'http://watch.fixture.test/embed/twins');
  try {
    const first = await waitFor('ready', () => events(t.calls).find((e) => e.type === 'ready'), 30000);
    const large = frameOf(t.page, 'frames.fixture.test/e/c1200');
    await waitFor('large plays', () => large.evaluate(() => !document.querySelector('video').paused));
    c.check('between two 20-minute clips the larger frame wins', true);
    await t.page.evaluate(() => document.getElementById('large').remove());
    const second = await waitFor('new ready', () => events(t.calls).find((e) => e.type === 'ready' && e.mediaId !== first.mediaId), 15000);
    const little = frameOf(t.page, 'video.fixture.test/e/c1200');
    await waitFor('little plays', () => little.evaluate(() => !document.querySelector('video').paused));
    c.check('a removed selected frame is replaced by the best remaining offer once its offer aged', second.duration > 1199, second);
  } finally {
    await t.context.close();
  }
}

async function stallCase() {
  const s = await openPlayer(browser, 'http://watch.fixture.test/embed/cut');
  try {
    await waitFor('ready', () => events(s.calls).find((e) => e.type === 'ready'), 30000);
    const error = await waitFor('stall error', () => events(s.calls).find((e) => e.type === 'error'), 60000);
    await sleep(3000);
    const errors = events(s.calls).filter((e) => e.type === 'error');
    c.check('a clip that stops arriving yields exactly one error', errors.length === 1 &&
      error.message === 'Video vom Hoster nicht abspielbar.' && error.selected === true, errors);
  } finally {
    await s.context.close();
  }
}

async function framesCase() {
  for (const [path, id] of [['/embed/scripted', 'written'], ['/embed/srcdoc', 'srcdoc']]) {
    const s = await openPlayer(browser, `http://watch.fixture.test${path}`);
    try {
      const ready = await waitFor(`ready in the ${id} frame`, () => events(s.calls).find((e) => e.type === 'ready'), 30000).catch(() => null);
      const inner = await s.page.evaluate((frameId) => {
        const w = document.getElementById(frameId).contentWindow;
        return { session: w.__tovelSession, stats: w.__tovelAds && w.__tovelAds.stats() };
      }, id);
      c.check(`${id} frame: the composed script runs there and its video is elected and started`,
        !!ready && inner.session === sessionId && inner.stats && inner.stats.phase === 'media', { ready, inner });
    } finally {
      await s.context.close();
    }
  }
}

async function filmoCase() {
  const url = 'http://91.202.233.231/movies/der-lange-weg/#tovel-filmo=en.2';
  const s = await openPlayer(browser, url);
  try {
    await waitFor('play pressed', () => s.page.evaluate(() => window.clicks.includes('play')), 20000);
    const clicks = await s.page.evaluate(() => window.clicks);
    c.check('the filmo page: the third chip of the one English row, then the only visible play button',
      JSON.stringify(clicks) === '["1-2","play"]', clicks);
    const ready = await waitFor('ready', () => events(s.calls).find((e) => e.type === 'ready'), 30000);
    c.check('the video behind the play button is elected', ready.duration > 649, ready);
    await waitFor('surface', () => s.page.evaluate(() => !!document.querySelector('[data-tovel-video-surface]')));
    const masked = await s.page.evaluate(() => getComputedStyle(document.body).opacity);
    c.check('the filmo mask goes once the top makes a surface', masked === '1', masked);
    // F11 with the focus inside a hoster frame toggles the application window through the relay.
    const inner = frameOf(s.page, 'video.fixture.test/e/long');
    await inner.evaluate(() => { window.focus(); document.body.tabIndex = -1; document.body.focus(); });
    await s.page.keyboard.press('F11');
    const control = await waitFor('fullscreen control', () => events(s.calls).find((e) => e.type === 'control' && e.action === 'fullscreen'));
    c.check('F11 inside a hoster frame sends fullscreen through the top only', !!control && s.calls.every((x) => x.top));
  } finally {
    await s.context.close();
  }
  const t = await openPlayer(browser, 'http://91.202.233.231/movies/zwei-reihen/#tovel-filmo=en.0');
  try {
    await t.page.waitForLoadState('load');
    await sleep(2500);
    const clicks = await t.page.evaluate(() => window.clicks);
    c.check('with two rows labelled English nothing is clicked', clicks.length === 0, clicks);
  } finally {
    await t.context.close();
  }
}

async function bridgeCase() {
  // A resume point within 2 s of the end starts from the beginning without a seek.
  const s = await openPlayer(browser, 'http://watch.fixture.test/blank.html', { resumeAt: 1199 });
  const add = (page, clip, size) => page.evaluate(([src, width]) => {
    const video = document.createElement('video');
    video.src = src;
    video.style.cssText = `width:${width}px;height:${Math.round(width * 9 / 16)}px`;
    document.body.appendChild(video);
  }, [`/clips/${clip}.mp4`, size]);
  try {
    await add(s.page, 1200, 320);
    const first = await waitFor('progress', () => events(s.calls).find((e) => e.type === 'progress' && e.playing));
    c.check('a resume point of 1,199 s on a 1,200 s clip plays from the start and reports at once', first.position < 5, first);
    // After a pause command a new candidate of the frame waits for play.
    await post(s.page, { command: { type: 'pause' } });
    await waitFor('paused', () => s.page.evaluate(() => document.querySelector('video').paused));
    await s.page.evaluate(() => document.querySelector('video').remove());
    await add(s.page, 650, 960);
    const second = await waitFor('ready of the larger clip', () => events(s.calls).find((e) => e.type === 'ready' && e.duration > 649 && e.duration < 651));
    await sleep(1500);
    const waiting = await s.page.evaluate(() => document.querySelector('video').paused);
    c.check('after a pause command a new candidate is not started', waiting && second.playing === false, second);
    await post(s.page, { command: { type: 'play' } });
    await waitFor('the new candidate plays', () => s.page.evaluate(() => !document.querySelector('video').paused));
    c.check('a play command starts it', true);
    // The page's own player API is started once.
    await s.page.evaluate(() => {
      window.jwCalls = [];
      window.jwplayer = () => ({ getContainer: () => document.body, play: (state) => window.jwCalls.push(state) });
    });
    await waitFor('jwplayer started', () => s.page.evaluate(() => window.jwCalls.length > 0), 5000);
    await sleep(3200);
    c.check('a page player API (jwplayer) is started once with play(true)',
      JSON.stringify(await s.page.evaluate(() => window.jwCalls)) === '[true]', await s.page.evaluate(() => window.jwCalls));
  } finally {
    await s.context.close();
  }
}

const cases = { nested: nestedCase, bridge: bridgeCase, filmo: filmoCase, frames: framesCase, overwrite: overwriteCase, overlay: overlayCase, tv: tvCase, runner: runnerCase,
  mask: maskCase, scores: scoresCase, stall: stallCase };
const wanted = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(cases);
try {
  for (const name of wanted) {
    console.log(`# ${name}`);
    try {
      await cases[name]();
    } catch (error) {
      c.check(`${name} ran to its end`, false, String(error && error.stack || error));
    }
  }
} finally {
  await browser.close();
  await fixture.close();
}
console.log(`${c.passed} passed, ${c.failed} failed`);
process.exit(c.failed ? 1 : 0);
