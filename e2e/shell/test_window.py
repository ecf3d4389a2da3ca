"""The real `tovel`: its main window, the version switch and the single instance."""
import os
import re
import subprocess
import time

from driver import BUILD, Checks

TOVEL = os.path.join(BUILD, "tovel")
c = Checks()


def tovel_windows():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    return re.findall(r'^\s+(0x[0-9a-f]+) "Tovel": .* (\d+)x(\d+)\+', tree, re.M)


version = subprocess.run([TOVEL, "--version"], capture_output=True, text=True, timeout=10)
c.check("--version prints the version", version.returncode == 0 and version.stdout == "0.4.19\n", repr(version.stdout))

first = subprocess.Popen([TOVEL, "--version", "extra"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
windows = []
for _ in range(300):
    windows = tovel_windows()
    # A window is listed before it has its size.
    if windows and windows[0][1] != "1":
        break
    time.sleep(0.1)
c.check("the main window is titled Tovel", len(windows) == 1, str(windows))
if windows:
    wid, width, height = windows[0]
    c.check("inner size 1440 x 950", (width, height) == ("1440", "950"), f"{width}x{height}")
    hints = ""
    for _ in range(100):
        hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        if "minimum size" in hints:
            break
        time.sleep(0.1)
    c.check("minimum size 800 x 600", "minimum size: 800 by 600" in hints, hints)

for args in ([], ["--help"], ["--unknown", "tovel://localhost/x"]):
    started = time.time()
    second = subprocess.run([TOVEL, *args], capture_output=True, text=True, timeout=30)
    c.check(f"second start {args} hands over and exits 0", second.returncode == 0, second.stderr[-300:])
    c.check(f"second start {args} is quick", time.time() - started < 10)
    time.sleep(0.5)
    c.check(f"still one window after {args}", len(tovel_windows()) == 1, str(tovel_windows()))
c.check("the first instance still runs", first.poll() is None)

first.terminate()
first.wait(10)
c.finish()
