"""What the player benchmarks share: a fresh test shell on its main page,
MiniBrowser with bench/shell's load probe, and the web processes below a
process. Imported by bench.py and ready.py; runs nothing on import."""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "e2e", "shell"))
sys.path.insert(0, os.path.join(ROOT, "bench", "shell"))
from driver import TestShell, wait_main_page  # noqa: E402
from bench import rss_kb  # noqa: E402,F401  (bench/shell's reader, which runs nothing on import)

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"


def fresh_env(extra=None):
    """A temporary home with its own XDG folders, and the environment that points at it."""
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config")
    env.update(extra or {})
    return home, env


@contextlib.contextmanager
def tovel_shell(extra_env=None):
    """The test shell in a fresh home, its main page loaded; quit and the home removed after."""
    home, env = fresh_env(extra_env)
    shell = TestShell(env=env)
    try:
        wait_main_page(shell)
        yield shell
    finally:
        shell.quit()
        subprocess.run(["rm", "-rf", home])


@contextlib.contextmanager
def minibrowser(probe, args):
    """MiniBrowser (args) in a fresh home with the load probe preloaded; yields the
    process and the probe's load and start files; ended and cleaned up after."""
    fd, load_file = tempfile.mkstemp()
    os.close(fd)
    os.unlink(load_file)
    start_file = load_file + ".start"
    home, env = fresh_env({"LD_PRELOAD": probe, "TOVEL_BENCH_LOAD_FILE": load_file, "TOVEL_BENCH_START_FILE": start_file})
    proc = subprocess.Popen([MINIBROWSER, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        yield proc, load_file, start_file
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
        for path in (load_file, start_file):
            if os.path.exists(path):
                os.unlink(path)
        subprocess.run(["rm", "-rf", home])


def first_number(path):
    return float(open(path).read().split()[0])


def _processes():
    """pid -> (parent, command name, start time in clock ticks)."""
    table = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                stat = open(f"/proc/{pid}/stat").read()
                rest = stat[stat.rfind(")") + 2:].split()
                table[int(pid)] = (int(rest[1]), stat[stat.find("(") + 1:stat.rfind(")")], int(rest[19]))
            except OSError:
                pass
    return table


def _web_processes(table, root):
    below, pending = [], [root]
    while pending:
        pid = pending.pop()
        children = [p for p, (parent, _, _) in table.items() if parent == pid]
        below += children
        pending += children
    return sorted(p for p in below if table[p][1].startswith("WebKitWebProces"))


def web_processes(root):
    """The WebKitWebProcess ids below `root`, in order."""
    return _web_processes(_processes(), root)


def newest_web_process(root):
    """The most recently started WebKitWebProcess below `root` (the one that renders the page)."""
    table = _processes()
    web = _web_processes(table, root)
    return max(web, key=lambda p: table[p][2]) if web else None
