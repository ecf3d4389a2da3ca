"""Benchmarks (not tests) of the settings work in the real application:
1. the update through the interface ("Jetzt updaten" to the installer's record)
   beside tovel-invoke --script running check, download and install to the same
   record, with a 64 MiB signed setup file on a loopback HTTPS update host;
2. the first opening of the settings page (the lazy chunk over the asset
   scheme) beside a second opening, click to the overview painted.
Run through bench.sh."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "e2e", "shell"))
sys.path.insert(0, os.path.join(ROOT, "e2e", "settings"))
from driver import BUILD, TestShell, wait_main_page  # noqa: E402
from test_desktop_update import HOST, UpdateHost, certificates, signed_release  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
SIZE = 64 * 1024 * 1024


def wait_record(record, timeout=120):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(record):
            return time.time()
        time.sleep(0.005)
    raise TimeoutError("no installer record")


def guest_page(shell, selector):
    """The main page again as a guest, once `selector` is drawn."""
    wait_main_page(shell)
    shell.value("localStorage.setItem('tovel-account-v1', JSON.stringify({ mode: 'guest', user: null, serverUrl: 'http://127.0.0.1:9', expires_at: 0 }));"
                "window.__r = true; location.reload(); return true;")
    shell.wait_until(f"return !window.__r && !!document.querySelector({selector!r})", timeout=60)


def through_interface(env, record):
    if os.path.exists(record):
        os.unlink(record)
    shell = TestShell(env=env)
    try:
        guest_page(shell, ".update-banner .primary-button")
        start = time.time()
        shell.value("document.querySelector('.update-banner .primary-button').click(); return true;")
        done = wait_record(record)
        shell.proc.wait(30)
        return done - start
    finally:
        if shell.proc.poll() is None:
            shell.quit()


def through_invoke(env, record):
    if os.path.exists(record):
        os.unlink(record)
    start = time.time()
    subprocess.run([os.path.join(BUILD, "tovel-invoke"), "--script"], input=b"main check_update {}\nmain download_update {}\nmain install_update {}\n",
                   env=env, stdout=subprocess.DEVNULL, check=False)
    return wait_record(record) - start


PAINT = """
  const t0 = performance.now();
  [...document.querySelectorAll('nav.side-nav button')].find((b) => b.textContent.includes(target)).click();
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    if (document.querySelector(selector)) break;
  }
  await new Promise((r) => requestAnimationFrame(r));
  return performance.now() - t0;"""


def settings_openings(env):
    shell = TestShell(env=env)
    try:
        guest_page(shell, "nav.side-nav")
        first = shell.value(PAINT, target="Einstellungen", selector=".settings-shell")
        shell.value(PAINT, target="Startseite", selector=".page-content:not(.settings-content)")
        second = shell.value(PAINT, target="Einstellungen", selector=".settings-shell")
        return first, second
    finally:
        shell.quit()


def main():
    folder = tempfile.mkdtemp(prefix="tovel-bench-update-")
    record = os.path.join(folder, "installer-ran.txt")
    setup, manifest, pubkey = signed_release(folder, record, SIZE)
    ca, cert, key = certificates(folder)
    host = UpdateHost(folder, manifest, setup, cert, key)
    env = dict(os.environ, TOVEL_FIXTURE_ROUTES=f"{HOST}:443={host.port}", TOVEL_FIXTURE_CA=ca, TOVEL_FIXTURE_UPDATE_PUBKEY=pubkey,
               GIO_USE_NETWORK_MONITOR="base")
    ui, invoke, first, second = [], [], [], []
    try:
        for _ in range(RUNS):
            ui.append(through_interface(env, record))
            invoke.append(through_invoke(env, record))
            a, b = settings_openings(env)
            first.append(a)
            second.append(b)
    finally:
        host.close()
    u, i = statistics.median(ui), statistics.median(invoke)
    print(f"BENCH update 64 MiB: interface {u:.2f} s, tovel-invoke {i:.2f} s, ratio {u / i:.2f} (goal <= 1.2)")
    f, s = statistics.median(first), statistics.median(second)
    print(f"BENCH settings page click to overview painted: first {f:.0f} ms, second {s:.0f} ms, ratio {f / s:.2f} (goal <= 2)")


if __name__ == "__main__":
    main()
