// Player-page scripts in headless Chromium on the loopback fixture:
//   node e2e/player/chromium_test.mjs [case ...]
// Cases: nested, overwrite, overlay, tv, runner, mask, scores, stall.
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
        htmlBackground: style('html').backgroundColor,
        lastChild: document.documentElement.lastElementChild.id,
        overlayPointer: style('#tovel-native-overlay').pointerEvents,
      };
    });
    c.check('top document: media phase, the frame as candidate, the overlay claimed',
      top.stats.phase === 'media' && top.stats.target === 'IFRAME' && top.stats.overlay && !top.stats.curtain, top.stats);
    c.check('top document: page content hidden and deaf, the player frame visible',
      top.promo === 'hidden' && top.promoPointer === 'none' && top.player === 'visible', top);
    c.check('top document: marker and placeholder rules apply', top.marker === 'hidden' && top.placeholder === 'hidden', top);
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
      }
      await tree.close();
    } finally {
      await s.context.close();
    }
  }
}

const cases = { nested: nestedCase, overlay: overlayCase, tv: tvCase };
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
