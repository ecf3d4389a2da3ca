"""Benchmark of the bank store in the desktop application (tovel-test-shell, the
real bridge and native store), run through the test bundle on an account
profile that the page's own bank store does not hold:
  - saveProgress until the write queue is idle, on banks of 1 MiB and 2 MiB,
    beside JSON.stringify + localStorage.setItem + one profile_write of the same
    canonical bank, with the longest main-thread task during the change;
  - one sync pass of 500 events against the loopback fixture beside one bare
    fetch of the same body.
Run by bench/bank/run.sh (fresh XDG folders, Xvfb, a session bus)."""
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "e2e", "shell"))
from driver import BUILD, TestShell, wait_main_page  # noqa: E402

TOKEN = "b" * 48
USER = {"id": "bench-1", "username": "bench"}
ROUNDS = 15

bundle_dir = os.path.join(BUILD, "test-bundle")
subprocess.run(["node", os.path.join(ROOT, "web", "scripts", "build-test-bundle.mjs"), bundle_dir], check=True,
               stdout=subprocess.DEVNULL)
with open(os.path.join(bundle_dir, "tovel-test-bundle.js"), encoding="utf-8") as f:
    BUNDLE = f.read()

fixture = subprocess.Popen(["node", os.path.join(ROOT, "e2e", "support", "account-server.mjs")],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
SERVER = json.loads(fixture.stdout.readline())["url"]


def control(path, body):
    import urllib.request
    request = urllib.request.Request(SERVER + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request).read()


# Plants the account record (with a session token of this run) and, for the
# size runs, a bank of about `size` bytes. After the bundle is evaluated, LOAD
# starts the bundle's own bank store, which takes that account profile.
SETUP = """
const profile = 'account:' + encodeURIComponent(args.server) + ':' + encodeURIComponent(args.user.id);
// The size runs hold no session: no pass runs beside the measured writes.
const record = { mode: 'account', user: args.user, serverUrl: args.server, expires_at: Date.now() + 3600000 };
if (args.size === 0) record.token = args.token;
localStorage.setItem('tovel-account-v1', JSON.stringify(record));
if (args.size > 0) {
  const library = [];
  const filler = 'Beschreibung '.repeat(70);
  for (let i = 0; JSON.stringify(library).length < args.size; i++) {
    library.push({ id: 'aniworld:t' + i, title: 'Titel ' + i, cover: '', description: filler, refs: { aniworld: 't' + i } });
  }
  localStorage.setItem('tovel-bank-v2:' + profile, JSON.stringify({ profile_key: profile, device_id: 'bench-device',
    library, progress: {}, settings: {}, events: [], saved_at: 1, local_revision: 1 }));
}
return true;
"""

LOAD = """
const profile = 'account:' + encodeURIComponent(args.server) + ':' + encodeURIComponent(args.user.id);
const { store, core } = await window.__tovelTest.loadBankStore();
for (let i = 0; i < 600 && !(store.getBankSnapshot().ready && core.writeQueueIdle() && !core.state.sync.running); i++) {
  await new Promise((r) => setTimeout(r, 50));
}
const stored = localStorage.getItem('tovel-bank-v2:' + profile) ?? '';
return { ready: store.getBankSnapshot().ready, bytes: new TextEncoder().encode(stored).length };
"""

CHANGE = """
const { store, core } = await window.__tovelTest.loadBankStore();
const canonicalBank = window.__tovelTest.bank.canonicalBank;
const key = core.state.profileKey;
const idle = async () => { while (!core.writeQueueIdle()) await core.state.queueDone; };
const results = [];
for (let round = 0; round < args.rounds; round++) {
  let maxGap = 0, last = performance.now(), running = true;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    maxGap = Math.max(maxGap, now - last);
    last = now;
    if (running) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  await new Promise((r) => setTimeout(r, 30));
  maxGap = 0;
  last = performance.now();
  const t0 = performance.now();
  store.saveProgress({ anime_id: 'aniworld:t1', season: 1, episode: round + 1, position: 10, duration: 100,
                       audio: 'de', completed: false, updated_at: 0 });
  await idle();
  const change = performance.now() - t0;
  running = false;
  if (core.state.failedWrites.has(key)) throw new Error('a write failed');
  clearTimeout(core.state.sync.timer);
  core.state.sync.timer = null;

  const canonical = canonicalBank(core.state.bank, key);
  const f0 = performance.now();
  const text = JSON.stringify(canonical);
  localStorage.setItem('tovel-bank-v2:' + key, text);
  await window.__tovelIpc.invoke('profile_write', {
    profile: 'account:bench-floor', data: { ...canonical, profile_key: 'account:bench-floor', local_revision: round + 1 } });
  const floor = performance.now() - f0;
  results.push({ change, floor, longestTask: maxGap });
}
return results;
"""

PASS = """
const { store, sync, core } = await window.__tovelTest.loadBankStore();
const results = [];
for (let round = 0; round < args.rounds; round++) {
  for (let i = 0; i < 500; i++) {
    store.saveProgress({ anime_id: 'aniworld:p', season: 1, episode: i + 1, position: round + 1, duration: 100,
                         audio: 'de', completed: false, updated_at: 0 });
  }
  clearTimeout(core.state.sync.timer);
  core.state.sync.timer = null;
  while (!core.writeQueueIdle()) await core.state.queueDone;
  const body = JSON.stringify({ device_id: core.state.bank.device_id, events: core.state.bank.events.slice(0, 500) });
  const t0 = performance.now();
  await sync.syncNow();
  const pass = performance.now() - t0;
  if (core.state.bank.events.length !== 0 || !store.getBankSnapshot().online) throw new Error('the pass did not go through');
  clearTimeout(core.state.sync.timer);
  core.state.sync.timer = null;
  while (!core.writeQueueIdle()) await core.state.queueDone;
  const f0 = performance.now();
  const response = await fetch(args.server + '/api/sync', { method: 'POST', body,
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + args.token } });
  await response.json();
  const bare = performance.now() - f0;
  results.push({ pass, bare, bytes: body.length });
}
return results;
"""


def run(size, script):
    # Every run starts without stored banks or web storage.
    shutil.rmtree(os.path.join(os.environ["XDG_DATA_HOME"], "dev.tovel.player"), ignore_errors=True)
    control("/__fixture/reset", {})
    control("/__fixture/seed", {"users": [dict(USER, password="pw", token=TOKEN)]})
    shell = TestShell()
    try:
        wait_main_page(shell)
        given = {"args": {"server": SERVER, "user": USER, "token": TOKEN, "size": size}}
        planted = shell.request("eval", timeout=60, label="main", script=SETUP, args=given)
        # A script of the test shell is not bound by the page's script policy, unlike eval() in the page.
        evaluated = shell.request("evaluate", timeout=60, script=BUNDLE + "\n;typeof window.__tovelTest")
        if not planted["ok"] or not evaluated["ok"]:
            raise SystemExit(f"set-up failed: {planted} {evaluated}")
        setup = shell.request("eval", timeout=60, label="main", script=LOAD, args=given)
        if not setup["ok"] or not setup["value"]["ready"]:
            raise SystemExit(f"set-up failed: {setup}")
        answer = shell.request("eval", timeout=120, label="main", script=script,
                               args={"args": {"rounds": ROUNDS, "server": SERVER, "token": TOKEN}})
        if not answer["ok"]:
            raise SystemExit(f"benchmark failed: {answer}")
        return setup["value"], answer["value"]
    finally:
        shell.quit()


def median(rows, key):
    return statistics.median(row[key] for row in rows[1:])  # the first round warms up


try:
    for size in (1 << 20, 2 << 20):
        info, rows = run(size, CHANGE)
        change, floor, task = median(rows, "change"), median(rows, "floor"), max(r["longestTask"] for r in rows[1:])
        print(f"bank {info['bytes'] / (1 << 20):.2f} MiB: change until idle {change:.1f} ms, floor {floor:.1f} ms, "
              f"ratio {change / floor:.2f} (goal <= 1.5), longest task {task:.1f} ms")
    info, rows = run(0, PASS)
    sync_pass, bare = median(rows, "pass"), median(rows, "bare")
    print(f"sync pass of 500 events ({rows[0]['bytes'] / 1024:.0f} KiB): {sync_pass:.1f} ms, bare fetch {bare:.1f} ms, "
          f"ratio {sync_pass / bare:.2f} (goal <= 1.3)")
finally:
    fixture.stdin.close()
    fixture.wait(10)
