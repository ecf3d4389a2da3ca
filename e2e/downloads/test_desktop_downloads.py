"""The downloads page in the real application (tovel-test-shell, WebKitGTK), a
guest, with download folders made by hand exactly as a job leaves them: a ready
MP4, a ready HLS set and a record left "downloading". The interrupted record is
rewritten on disk and shows as a failed queue entry; removing it through the
confirmation deletes folder, row and stored order; each ready one plays from
the loopback media server in a player view with currentTime advancing.
Snapshots of the page, the confirmation and the empty state go to build/screens.
Run as: e2e/shell/run.sh ../downloads/test_desktop_downloads.py  (TOVEL_BUILD_DIR)"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
from driver import BUILD, GUEST_FEED_HOST, Checks, TestShell, wait_main_page  # noqa: E402

SCREENS = os.path.join(BUILD, "screens")
PROFILE_DIR = os.path.join(os.environ["XDG_DATA_HOME"], "dev.tovel.player", "downloads",
                           hashlib.sha256(b"guest").hexdigest())
ANIME = {"id": "aniworld:glockenwald", "title": "Glockenwald", "cover": "", "description": "Ein Dorf im Nebel.",
         "refs": {"aniworld": "glockenwald"}}
IDS = {"mp4": "a" * 32, "hls": "b" * 32, "broken": "c" * 32}


def item_json(download_id, episode, status, progress, total, episode_title=None):
    """metadata.json in the Item form: compact, declared member order, anime keys ascending."""
    fields = [("id", download_id), ("anime", dict(sorted(ANIME.items()))), ("season", 1), ("episode", episode),
              ("audio", "de"), ("status", status), ("progress", progress), ("downloadedBytes", total),
              ("totalBytes", total), ("error", ""), ("createdAt", 1_700_000_000_000 + episode)]
    if episode_title is not None:
        fields.append(("episodeTitle", episode_title))
    return json.dumps(dict(fields), ensure_ascii=False, separators=(",", ":"))


def make_folders(work):
    source = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "20",
              "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac"]
    folders = {name: os.path.join(PROFILE_DIR, download_id) for name, download_id in IDS.items()}
    for folder in folders.values():
        os.makedirs(folder)
    mp4 = os.path.join(folders["mp4"], "media.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", *source, "-movflags", "+faststart", mp4], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", *source, "-f", "hls", "-hls_time", "4",
                    "-hls_playlist_type", "vod", "-hls_segment_filename", os.path.join(folders["hls"], "index-part-%d.bin"),
                    os.path.join(folders["hls"], "index.m3u8")], check=True)
    hls_total = sum(os.path.getsize(os.path.join(folders["hls"], name)) for name in os.listdir(folders["hls"]))
    writes = {
        "mp4": item_json(IDS["mp4"], 1, "ready", 100, os.path.getsize(mp4), "Der Nebel"),
        "hls": item_json(IDS["hls"], 2, "ready", 100, hls_total, "Die Glocke"),
        "broken": item_json(IDS["broken"], 3, "downloading", 40, 0),
    }
    for name, text in writes.items():
        with open(os.path.join(folders[name], "metadata.json"), "w", encoding="utf-8") as handle:
            handle.write(text)
    return folders


def click(shell, expression):
    return shell.value(f"const el = {expression}; if (!el) return false; el.click(); return true;")


def snapshot(shell, name):
    os.makedirs(SCREENS, exist_ok=True)
    return shell.request("snapshot", label="main", path=os.path.join(SCREENS, name + ".png")).get("ok", False)


ROWS = """return [...document.querySelectorAll('.download-row')].map((row) => [row.dataset.downloadStatus,
    row.querySelector('.download-info b')?.textContent, row.querySelector('.download-info small')?.textContent,
    [...row.querySelectorAll('.download-actions button')].map((b) => b.textContent || b.getAttribute('aria-label'))])"""


def open_downloads(shell):
    shell.wait_until("return !!document.querySelector('.app-shell')", timeout=30)
    click(shell, "document.querySelector('[aria-label=\"Meine Liste\"]')")
    shell.wait_until("return !!document.querySelector('.library-tabs')", timeout=15)
    click(shell, "[...document.querySelectorAll('.library-tab')].find((b) => b.textContent.startsWith('Downloads'))")
    shell.wait_until("return !!document.querySelector('.downloads-panel')", timeout=15)


def play(shell, c, row_name):
    before = set(shell.ok("views"))
    clicked = click(shell, f"document.querySelector('button.download-main[aria-label^={json.dumps(row_name)}]')")
    deadline = time.time() + 30
    player = None
    while time.time() < deadline and player is None:
        player = next((v for v in shell.ok("views") if v.startswith("player-") and v not in before), None)
        time.sleep(0.1)
    c.check(f"{row_name}: a player view opens", clicked and player is not None, str(shell.ok("views")))
    if player is None:
        return
    url = shell.wait_until("return location.href.startsWith('http') && location.href", label=player, timeout=20)
    c.check(f"{row_name}: the loopback media server's player page",
            re.fullmatch(r"http://127\.0\.0\.1:\d+/[0-9a-f]{64}/player\.html", url or "") is not None, url)
    # WebKit's media pipeline without a sound device now and then stalls a
    # playback that has its data (seen under load); a wrong answer of the media
    # server fails every attempt, so the page gets three.
    for attempt in range(3):
        try:
            first = shell.wait_until("const v = document.querySelector('video'); return v && v.currentTime > 0.2 && v.currentTime",
                                     label=player, timeout=40)
            later = shell.wait_until(f"const v = document.querySelector('video'); return v && v.currentTime > {first} + 0.5 && v.currentTime",
                                     label=player, timeout=40)
            break
        except AssertionError:
            if attempt == 2:
                raise
            shell.eval("location.reload(); return true;", label=player)
    c.check(f"{row_name}: currentTime advances", bool(later), f"{first} -> {later}")
    click(shell, "document.querySelector('.player-overlay button[aria-label=Zurück]')")
    shell.wait_until("return !document.querySelector('.player-overlay')", timeout=15)


def main():
    c = Checks()
    work = tempfile.mkdtemp()
    folders = make_folders(work)
    # The guest's home page asks AniList for its feed (refused).
    shell = TestShell(outside={GUEST_FEED_HOST})
    try:
        wait_main_page(shell)
        # Guest mode through the stored account form, then a reload.
        shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({mode: 'guest', user: null, "
                    "serverUrl: 'http://127.0.0.1:9', expires_at: 0})); setTimeout(() => location.reload(), 0); return true;")
        time.sleep(0.5)
        wait_main_page(shell)
        open_downloads(shell)
        shell.wait_until("return document.querySelectorAll('.download-row').length === 3", timeout=20)
        rows = shell.value(ROWS)
        c.check("three rows with their lines", [r[:3] for r in rows] == [
            ["ready", "Staffel 1 · Folge 1 · Der Nebel", rows[0][2]],
            ["ready", "Staffel 1 · Folge 2 · Die Glocke", rows[1][2]],
            ["error", "Staffel 1 · Folge 3", "Deutsch · Download unterbrochen oder fehlgeschlagen. Erneut versuchen."],
        ] and all(re.fullmatch(r"Deutsch · \d+ MB · Bereit", r[2]) for r in rows[:2]), json.dumps(rows, ensure_ascii=False))
        c.check("the interrupted row offers a retry and removal",
                rows[2][3] == ["Erneut versuchen", "Download entfernen: Glockenwald, Staffel 1 · Folge 3"], str(rows[2][3]))
        with open(os.path.join(folders["broken"], "metadata.json"), encoding="utf-8") as handle:
            rewritten = json.load(handle)
        c.check("the interrupted record is rewritten on disk",
                rewritten["status"] == "error" and rewritten["error"] == "Download wurde unterbrochen.", str(rewritten))
        stored = shell.value("return JSON.parse(localStorage.getItem('tovel-download-orders-v1:guest'))")
        c.check("its restored entry is a stored order", [o["episode"] for o in stored] == [3], str(stored))
        c.check("snapshot of the page", snapshot(shell, "downloads-desktop-page"))

        click(shell, "document.querySelector('[aria-label=\"Download entfernen: Glockenwald, Staffel 1 · Folge 3\"]')")
        focus = shell.wait_until("return document.activeElement?.textContent === 'Behalten' && 'Behalten'", timeout=5)
        c.check("the confirmation takes the focus", focus == "Behalten")
        c.check("snapshot of the confirmation", snapshot(shell, "downloads-desktop-confirm"))
        click(shell, "[...document.querySelectorAll('.download-confirm button')].find((b) => b.textContent === 'Entfernen')")
        shell.wait_until("return document.querySelectorAll('.download-row').length === 2", timeout=10)
        c.check("removal deletes the folder", not os.path.exists(folders["broken"]))
        stored = shell.value("return JSON.parse(localStorage.getItem('tovel-download-orders-v1:guest'))")
        c.check("and the stored order", stored == [], str(stored))

        play(shell, c, "Glockenwald, Staffel 1 · Folge 1 · Der Nebel abspielen")
        open_downloads(shell)
        play(shell, c, "Glockenwald, Staffel 1 · Folge 2 · Die Glocke abspielen")

        for name in ("mp4", "hls"):
            subprocess.run(["rm", "-rf", folders[name]], check=True)
        shell.value("setTimeout(() => location.reload(), 0); return true;")
        time.sleep(0.5)
        wait_main_page(shell)
        open_downloads(shell)
        empty = shell.wait_until("return document.querySelector('.downloads-panel .empty-state p')?.textContent", timeout=15)
        c.check("the empty state", empty == "Öffne einen Titel und wähle dort „Ganze Staffel herunterladen“ oder das "
                "Download-Symbol einer Folge. Gespeicherte Anime erscheinen dann hier.", empty)
        c.check("snapshot of the empty state", snapshot(shell, "downloads-desktop-empty"))
    finally:
        shell.quit()
    c.finish()


if __name__ == "__main__":
    main()
