// The bank store of the built interface (web/dist) in headless Chromium, with
// the fixture account server and the real native profile store: a stand-in of
// the shell's command bridge answers the token commands itself and hands
// profile_read and profile_write to build/tovel-invoke under a temporary
// XDG_DATA_HOME, so validation, revision rule and bank files are the real ones.
//   node e2e/bank/chromium_bank.mjs BUILD-DIR
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAccountServer } from '../support/account-server.mjs';
import { launch, until as untilWithin } from '../support/chromium.mjs';
import { serveDist } from '../web-data/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '../..');

const build = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const TOKEN = 'k'.repeat(48);
const USER = { id: 'u-7', username: 'mara' };
const WAIT_MS = 20_000;

function invoke(dataHome, command, args) {
  const argsFile = path.join(dataHome, `args-${process.hrtime.bigint()}.json`);
  writeFileSync(argsFile, JSON.stringify(args));
  return new Promise((resolve) => {
    execFile(path.join(build, 'tovel-invoke'), ['main', command, `@${argsFile}`], { env: { ...process.env, XDG_DATA_HOME: dataHome }, maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      rmSync(argsFile, { force: true });
      resolve(error ? { error: stderr.trim() || String(error) } : { value: JSON.parse(stdout) });
    });
  });
}

function bankFile(dataHome, key) {
  return path.join(dataHome, 'dev.tovel.player/profile-banks', createHash('sha256').update(key).digest('hex') + '.json');
}

async function nativeBank(dataHome, key) {
  const answer = await invoke(dataHome, 'profile_read', { profile: key });
  assert.equal(answer.error, undefined, `profile_read: ${answer.error}`);
  return answer.value;
}

function bank(key, patch = {}) {
  return { profile_key: key, device_id: 'dev-planted', library: [], progress: {}, settings: {}, events: [], saved_at: 1, local_revision: 1, ...patch };
}

function title(id, extra = {}) {
  return { id, title: `Titel ${id}`, cover: '', description: '', refs: { aniworld: id.split(':')[1] }, ...extra };
}

function progressEvents(count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `ev-${String(i).padStart(3, '0')}`,
    kind: 'progress',
    key: `aniworld:a:1:${i + 1}`,
    created_at: 1,
    data: { anime_id: 'aniworld:a', season: 1, episode: i + 1, position: 5, duration: 100, audio: 'de', completed: false, updated_at: 1 },
  }));
}

const shared = { browser: null, site: null, fixture: null };

/**
 * One page life: plants web storage before the interface's scripts run,
 * installs the bridge stand-in, loads the page and hands the page to `check`.
 */
async function withPage({ account, storage = {}, dataHome }, check) {
  const context = await shared.browser.newContext();
  const offHost = [];
  await context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    if (hostname === '127.0.0.1') return route.continue();
    offHost.push(route.request().url());
    return route.abort();
  });
  await context.exposeBinding('__bankInvoke', (_source, command, args) => invoke(dataHome, command, args));
  await context.addInitScript(
    ({ account, storage, token }) => {
      if (!sessionStorage.getItem('planted')) {
        sessionStorage.setItem('planted', '1');
        localStorage.clear();
        localStorage.setItem('tovel-account-v1', JSON.stringify(account));
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, JSON.stringify(value));
      }
      Object.defineProperty(navigator, 'onLine', { get: () => true });
      window.__notices = [];
      window.addEventListener('tovel-storage-error', (event) => window.__notices.push(event.detail));
      window.__tovelIpc = {
        async invoke(command, args) {
          if (command === 'token_read') return account.mode === 'account' ? token : null;
          if (command === 'token_store' || command === 'token_delete') return null;
          if (command === 'profile_read' || command === 'profile_write') {
            const answer = await window.__bankInvoke(command, args);
            if (answer.error !== undefined) throw answer.error;
            return answer.value;
          }
          throw 'Unbekannter Befehl.';
        },
        async listen() {
          return async () => {};
        },
      };
    },
    { account, storage, token: TOKEN },
  );
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  try {
    await page.goto(shared.site);
    await check(page);
    assert.deepEqual(problems, [], 'no exception reached the page');
    // The home page's local feed asks AniList when the fixture has no feed: refused like every other request.
    assert.deepEqual(offHost.filter((url) => url !== 'https://graphql.anilist.co/'), [], 'no request left the machine');
  } finally {
    await context.close();
  }
}

const localBank = (page, key) => page.evaluate((key) => JSON.parse(localStorage.getItem(`tovel-bank-v2:${key}`) ?? 'null'), key);

const until = (probe, what) => untilWithin(probe, what, WAIT_MS);

function waitForLocal(page, key, predicate, what) {
  return until(async () => {
    const value = await localBank(page, key);
    return value && predicate(value) && value;
  }, what);
}

const journal = (page, key) =>
  page.evaluate(
    (key) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('tovel-cache', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const read = open.result.transaction('cache').objectStore('cache').get(`journal:${key}`);
          read.onsuccess = () => resolve(read.result ?? null);
          read.onerror = () => reject(read.error);
        };
      }),
    key,
  );

// The guest's diagnostics go to the server in use: the fixture, never the default one.
const guestRecord = () => ({ mode: 'guest', user: null, serverUrl: shared.fixture.url, expires_at: 0 });
function accountRecord() {
  return { mode: 'account', user: USER, serverUrl: shared.fixture.url, expires_at: Date.now() + 3_600_000 };
}
const accountKey = () => `account:${encodeURIComponent(shared.fixture.url)}:${encodeURIComponent(USER.id)}`;

const cases = {
  async 'first start writes all three copies'(dataHome) {
    await withPage({ account: guestRecord(), dataHome }, async (page) => {
      const local = await waitForLocal(page, 'guest', (b) => b.local_revision === 1, 'the first bank');
      assert.match(local.device_id, /^[0-9a-f-]{36}$/);
      const file = await until(() => nativeBank(dataHome, 'guest'), 'the native bank');
      assert.equal(file.device_id, local.device_id);
      assert.equal(file.local_revision, 1);
      const stored = await until(() => journal(page, 'guest'), 'the journal record');
      assert.equal(stored.device_id, local.device_id);
      assert.equal(stored.settings.token, '');
    });
  },

  async 'a planted native bank of revision 1e9 is adopted and continues upward'(dataHome) {
    const planted = await invoke(dataHome, 'profile_write', { profile: 'guest', data: bank('guest', { local_revision: 1e9, library: [title('aniworld:planted')] }) });
    assert.equal(planted.error, undefined, planted.error);
    await withPage({ account: guestRecord(), dataHome }, async (page) => {
      const local = await waitForLocal(page, 'guest', (b) => b.local_revision === 1e9 + 1, 'the adopted bank');
      assert.equal(local.device_id, 'dev-planted');
      assert.deepEqual(local.library.map((t) => t.id), ['aniworld:planted']);
      await until(async () => (await nativeBank(dataHome, 'guest')).local_revision === 1e9 + 1, 'the native copy to move on');
    });
  },

  async 'an unreadable native file stays byte for byte with its notice'(dataHome) {
    const file = bankFile(dataHome, 'guest');
    mkdirSync(path.dirname(file), { recursive: true });
    const bytes = Buffer.from('{"profile_key":"guest", broken');
    writeFileSync(file, bytes);
    await withPage({ account: guestRecord(), dataHome }, async (page) => {
      await waitForLocal(page, 'guest', (b) => b.local_revision >= 1, 'the local bank');
      const notices = await until(async () => {
        const list = await page.evaluate(() => window.__notices);
        return list.length > 0 && list;
      }, 'the notice');
      assert.deepEqual(notices, ['Die vorhandene Profilsicherung ist vorübergehend nicht lesbar und wird nicht überschrieben.']);
      await page.waitForTimeout(300);
      assert.deepEqual(readFileSync(file), bytes);
    });
  },

  async 'a 600-byte title is refused natively with one notice and kept locally'(dataHome) {
    const long = title('aniworld:lang', { title: 'あ'.repeat(200) });
    await withPage({ account: guestRecord(), dataHome, storage: { 'tovel-bank-v2:guest': bank('guest', { library: [long], local_revision: 4 }) } }, async (page) => {
      const local = await waitForLocal(page, 'guest', (b) => b.local_revision === 5, 'the loaded bank');
      assert.equal(local.library[0].title, long.title);
      const notices = await until(async () => {
        const list = await page.evaluate(() => window.__notices);
        return list.length > 0 && list;
      }, 'the notice');
      assert.deepEqual(notices, ['Die zusätzliche Profilsicherung konnte nicht gespeichert werden. Lokaler Fortschritt bleibt erhalten.']);
      assert.equal((await journal(page, 'guest')).library[0].title, long.title);
      assert.equal(await nativeBank(dataHome, 'guest'), null);
      const refusal = await invoke(dataHome, 'profile_write', { profile: 'guest', data: bank('guest', { library: [long] }) });
      assert.equal(refusal.error, 'Bank-Mediendaten ungültig.');
    });
  },

  async 'a poisoned event among 500 is isolated by halving and quarantined in all three copies'(dataHome) {
    const events = progressEvents(500);
    const poisoned = events[137].id;
    shared.fixture.reset();
    shared.fixture.seed('users', [{ ...USER, password: 'pw', token: TOKEN }]);
    shared.fixture.seed('sync', { poisonIds: [poisoned], poisonStatus: 413 });
    const key = accountKey();
    await withPage({ account: accountRecord(), dataHome, storage: { [`tovel-bank-v2:${key}`]: bank(key, { events, local_revision: 3 }) } }, async (page) => {
      const local = await waitForLocal(page, key, (b) => b.events.length === 0 && b.quarantined?.length === 1, 'the quarantine');
      assert.equal(local.quarantined[0].id, poisoned);
      assert.equal(Object.keys(local.progress).length, 500);
      const refused = shared.fixture.state.sync.batches.filter((b) => b.status !== 200).map((b) => b.size);
      assert.deepEqual(refused, [500, 250, 125, 63, 32, 16, 8, 4, 2, 1]);
      await until(async () => (await journal(page, key))?.quarantined?.length === 1, 'the journal quarantine');
      await until(async () => (await nativeBank(dataHome, key))?.quarantined?.[0]?.id === poisoned, 'the native quarantine');
      const notices = await page.evaluate(() => window.__notices);
      assert.ok(notices.includes('Eine Änderung konnte nicht synchronisiert werden. Prüfe Größe, Datum und Uhrzeit. Sie bleibt lokal erhalten.'));
    });
  },

  async 'a server reset re-sends the titles and progress'(dataHome) {
    shared.fixture.reset();
    shared.fixture.seed('users', [{ ...USER, password: 'pw', token: TOKEN }]);
    const key = accountKey();
    const [progress] = progressEvents(1);
    const planted = bank(key, { library: [title('aniworld:kept')], progress: { [progress.key]: progress.data }, server_revision: 9, local_revision: 3 });
    await withPage({ account: accountRecord(), dataHome, storage: { [`tovel-bank-v2:${key}`]: planted } }, async (page) => {
      const local = await waitForLocal(page, key, (b) => b.server_revision === 1 && b.events.length === 0, 'the re-sent state');
      assert.deepEqual(local.library.map((t) => t.id), ['aniworld:kept']);
      const batches = shared.fixture.state.sync.batches;
      assert.deepEqual(batches.map((b) => b.size), [0, 2]);
      assert.ok(batches[1].arrival - batches[0].answered >= 1_400, 'the re-send is scheduled');
      const user = shared.fixture.state.sync.users.get(USER.id);
      assert.deepEqual([...user.library.keys()], ['aniworld:kept']);
      assert.deepEqual([...user.progress.keys()], [progress.key]);
      const notices = await page.evaluate(() => window.__notices);
      assert.deepEqual(notices, ['Der Serverstand wurde zurückgesetzt. Dein lokaler Fortschritt bleibt erhalten und wird erneut synchronisiert.']);
    });
  },
};

shared.browser = await launch();
const site = await serveDist();
shared.site = `${site.url}/index.html`;
shared.fixture = await startAccountServer();
let failed = 0;
try {
  for (const [name, run] of Object.entries(cases)) {
    const dataHome = mkdtempSync(path.join(tmpdir(), 'tovel-bank-'));
    try {
      await run(dataHome);
      console.log(`ok - ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).split('\n').join('\n  ')}`);
    } finally {
      rmSync(dataHome, { recursive: true, force: true });
    }
  }
} finally {
  await shared.browser.close();
  await site.close();
  await shared.fixture.close();
}
process.exit(failed === 0 ? 0 : 1);
