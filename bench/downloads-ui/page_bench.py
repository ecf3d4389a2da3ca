"""Downloads page in the test shell with 1,000 planted ready folders, in one run:
  1. pressing the Downloads tab until the last row is rendered, beside
     download_list alone through the same bridge;
  2. one progress event applied at 1,000 rows, beside the same at 10 rows.
Prints medians and the two ratios (goals: at most 3 each).
Run as: e2e/shell/run.sh ../../bench/downloads-ui/page_bench.py  (TOVEL_BUILD_DIR)"""
import hashlib
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "shell"))
from driver import TestShell, wait_main_page  # noqa: E402

ROUNDS = 9
PROFILE_DIR = os.path.join(os.environ["XDG_DATA_HOME"], "dev.tovel.player", "downloads", hashlib.sha256(b"guest").hexdigest())


def item(n):
    anime = {"cover": "", "description": "", "id": f"aniworld:t{n // 12}", "refs": {"aniworld": f"t{n // 12}"},
             "title": f"Titel {n // 12}"}
    return {"id": f"{n:032x}", "anime": anime, "season": 1, "episode": n % 12 + 1, "audio": "de", "status": "ready",
            "progress": 100, "downloadedBytes": 1, "totalBytes": 1, "error": "", "createdAt": 1_700_000_000_000 + n}


def plant(count):
    for n in range(count):
        folder = os.path.join(PROFILE_DIR, f"{n:032x}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as handle:
            handle.write(json.dumps(item(n), separators=(",", ":")))
        with open(os.path.join(folder, "media.mp4"), "wb") as handle:
            handle.write(b"\0")


TAB = """
const tabs = () => [...document.querySelectorAll('.library-tab')];
const wait = (test) => new Promise((resolve) => {
  if (test()) return resolve();
  const observer = new MutationObserver(() => { if (test()) { observer.disconnect(); resolve(); } });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
});
tabs().find((b) => b.textContent.startsWith('Merkliste')).click();
await wait(() => !document.querySelector('.downloads-panel'));
const t0 = performance.now();
tabs().find((b) => b.textContent.startsWith('Downloads')).click();
await wait(() => document.querySelectorAll('.download-row').length === rows);
const tab = performance.now() - t0;
const t1 = performance.now();
await window.__tovelIpc.invoke('download_list', { profile: 'guest' });
return [tab, performance.now() - t1];
"""

EVENT = """
const row = document.querySelector('.download-row');
const before = row.textContent;
const item = JSON.parse(itemText);
item.status = 'downloading';
item.progress = progress;
item.totalBytes = 10485760;
item.downloadedBytes = progress * 104857;
const changed = new Promise((resolve) => {
  const observer = new MutationObserver(() => { observer.disconnect(); resolve(); });
  observer.observe(document.querySelector('.downloads-panel'), { childList: true, subtree: true, characterData: true });
});
const t0 = performance.now();
window.__tovelIpcDeliver('tovel-download-progress', JSON.stringify({ profile: 'guest', item }));
await changed;
return performance.now() - t0;
"""


def measure(shell, rows):
    shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({mode: 'guest', user: null, serverUrl: 'http://127.0.0.1:9', expires_at: 0}));"
                "setTimeout(() => location.reload(), 0); return true;")
    import time
    time.sleep(0.5)
    wait_main_page(shell)
    shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)
    shell.value("document.querySelector('[aria-label=\"Meine Liste\"]').click(); return true;")
    shell.wait_until("return !!document.querySelector('.library-tabs')", timeout=15)
    tab, listing = [], []
    for _ in range(ROUNDS):
        a, b = shell.value(TAB, rows=rows)
        tab.append(a)
        listing.append(b)
    events = []
    first = item(rows - 1)  # the newest, shown first
    for round_ in range(ROUNDS):
        events.append(shell.value(EVENT, itemText=json.dumps(first), progress=10 + round_))
    return statistics.median(tab), statistics.median(listing), statistics.median(events)


def main():
    plant(10)
    shell = TestShell()
    try:
        wait_main_page(shell)
        _, _, small_event = measure(shell, 10)
        plant(1000)
        tab, listing, large_event = measure(shell, 1000)
    finally:
        shell.quit()
    print(f"tab to last of 1000 rows: {tab:.1f} ms; download_list alone: {listing:.1f} ms; ratio {tab / listing:.2f} (goal <= 3)")
    print(f"progress event at 1000 rows: {large_event:.2f} ms; at 10 rows: {small_event:.2f} ms; ratio {large_event / small_event:.2f} (goal <= 3)")


if __name__ == "__main__":
    main()
