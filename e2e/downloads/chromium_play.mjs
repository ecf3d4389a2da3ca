// Plays the media server's player.html in headless Chromium (Debian's) and
// prints which path played: "file" (the src itself), "native" (index.m3u8 as
// the src) or "hls.js" (a MediaSource blob). Fails unless currentTime advances.
//   node chromium_play.mjs PAGE-URL [--without-native-hls]
// With --without-native-hls the engine denies HLS in canPlayType, so the page
// must take the hls.js path.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../web/package.json'));
const { chromium } = require('playwright-core');

const url = process.argv[2];
const withoutNativeHls = process.argv.includes('--without-native-hls');
const args = ['--autoplay-policy=no-user-gesture-required', '--mute-audio'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
try {
  const page = await browser.newPage();
  if (withoutNativeHls)
    await page.addInitScript(() => {
      const canPlayType = HTMLMediaElement.prototype.canPlayType;
      HTMLMediaElement.prototype.canPlayType = function (type) {
        return /mpegurl/i.test(type) ? '' : canPlayType.call(this, type);
      };
    });
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(url);
  const first = await page
    .waitForFunction(() => document.querySelector('video').currentTime > 0.5, null, { timeout: 20000 })
    .then(() => page.evaluate(() => document.querySelector('video').currentTime))
    .catch(async () => {
      const state = await page.evaluate(() => {
        const v = document.querySelector('video');
        return { time: v.currentTime, error: v.error && v.error.code, src: v.currentSrc, ready: v.readyState };
      });
      throw new Error(`video did not play: ${JSON.stringify(state)} ${problems.join('; ')}`);
    });
  await page.waitForFunction((t) => document.querySelector('video').currentTime > t + 0.5, first, { timeout: 10000 });
  const src = await page.evaluate(() => document.querySelector('video').currentSrc);
  console.log(src.startsWith('blob:') ? 'hls.js' : src.endsWith('/index.m3u8') ? 'native' : 'file');
} finally {
  await browser.close();
}
