"""The harness's own cost: CPU seconds of tovel (and its web processes) over a
navigation run, beside a test-shell run that opens the same fixture page
through the real open_player command and keeps it open for the same wall time.
Also the wall time of the navigation and sleep cases. Run through bench.sh."""
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "qa"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e", "shell"))
from driver import BUILD, TestShell, wait_main_page  # noqa: E402
from fixture_site import FixtureSite  # noqa: E402
from harness_support import harness_env, new_log  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
TICK = os.sysconf("SC_CLK_TCK")


class TreeCpu:
    """Samples the CPU seconds of a process and all its descendants until stopped."""

    def __init__(self, pid):
        self.root = pid
        self.seen = {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _tree(self):
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    children.setdefault(int(fields[1]), []).append((int(entry), fields))
                except OSError:
                    pass
        out, pending = [], [self.root]
        while pending:
            pid = pending.pop()
            for child, fields in children.get(pid, []):
                out.append((child, fields))
                pending.append(child)
        return out

    def _sample(self):
        pids = [(self.root, None)] + self._tree()
        for pid, fields in pids:
            try:
                if fields is None:
                    with open(f"/proc/{pid}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                self.seen[pid] = (int(fields[11]) + int(fields[12])) / TICK
            except OSError:
                pass

    def _run(self):
        while not self.stop.is_set():
            self._sample()
            self.stop.wait(0.1)

    def total(self):
        self.stop.set()
        self.thread.join()
        return sum(self.seen.values())


def navigation_run(site):
    env = harness_env(site.url("/start"), new_log())
    started = time.monotonic()
    proc = subprocess.Popen([os.path.join(BUILD, "tovel")], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    cpu = TreeCpu(proc.pid)
    code = proc.wait(240)
    wall = time.monotonic() - started
    return code, wall, cpu.total()


def sleep_run(site):
    env = harness_env(site.url("/start"), new_log(), {"TOVEL_TEST_SLEEP_CASE": "", "TOVEL_TEST_SLEEP_MINUTE_MS": "3000"})
    started = time.monotonic()
    code = subprocess.run([os.path.join(BUILD, "tovel")], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=240).returncode
    return code, time.monotonic() - started


def open_player(shell, site, session):
    opened = shell.value("""
      try { await window.__tovelIpc.invoke('open_player', {options: {url, sessionId: session, resumeAt: 123,
                                                                      title: 'Tovel · Messung'}}); return true; }
      catch (error) { return String(error); }""", url=site.url("/start"), session=session)
    if opened is not True:
        raise SystemExit(f"open_player failed: {opened}")


def shell_run(site, wall, reopen_before_end=None):
    """One opening kept for `wall` seconds; with `reopen_before_end`, a second
    opening that long before the end, as the navigation case reopens its player."""
    started = time.monotonic()
    shell = TestShell()
    cpu = TreeCpu(shell.proc.pid)
    wait_main_page(shell)
    open_player(shell, site, "bench")
    if reopen_before_end is not None:
        left = wall - reopen_before_end - (time.monotonic() - started)
        if left > 0:
            time.sleep(left)
        open_player(shell, site, "bench-reopen")
    left = wall - (time.monotonic() - started)
    if left > 0:
        time.sleep(left)  # the benchmark keeps the player open for the navigation run's wall time
    shell.quit()
    return cpu.total()


def main():
    site = FixtureSite()
    ratios, nav_walls, nav_cpus, shell_cpus, sleep_walls = [], [], [], [], []
    twice_cpus, twice_ratios = [], []
    for _ in range(RUNS):
        code, wall, cpu = navigation_run(site)
        if code != 0:
            raise SystemExit(f"navigation run exited {code}")
        other = shell_run(site, wall)
        nav_walls.append(wall)
        nav_cpus.append(cpu)
        shell_cpus.append(other)
        ratios.append(cpu / other)
        # The case reopens its player about 2.5 s before its end (2 s of play, then the close).
        twice = shell_run(site, wall, reopen_before_end=2.5)
        twice_cpus.append(twice)
        twice_ratios.append(cpu / twice)
        code, wall = sleep_run(site)
        if code != 0:
            raise SystemExit(f"sleep run exited {code}")
        sleep_walls.append(wall)
    med = statistics.median
    print(f"navigation case: wall {med(nav_walls):.1f} s, CPU {med(nav_cpus):.2f} s (tovel and its web processes)")
    print(f"test shell holding the same page open as long: CPU {med(shell_cpus):.2f} s")
    print(f"ratio {med(ratios):.2f} (goal <= 1.2), runs {RUNS}: {', '.join(f'{r:.2f}' for r in ratios)}")
    print(f"test shell with the same second opening: CPU {med(twice_cpus):.2f} s, ratio {med(twice_ratios):.2f}: "
          f"{', '.join(f'{r:.2f}' for r in twice_ratios)}")
    print(f"sleep case (3000 ms minute): wall {med(sleep_walls):.1f} s")
    site.close()


if __name__ == "__main__":
    main()
