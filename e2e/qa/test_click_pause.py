"""The navigation case with TOVEL_TEST_OVERLAY_INPUT set, in the test shell:
when the case logs its "click-pause" step, this test clicks the pause control
of the player's overlay with real X input (xdotool) and the case runs to its
passed record and exit code 0.

The overlay draws in a closed shadow tree, so its controls cannot be looked up
from outside; the driver reads the player page's viewport and the control's
rectangle follows from the overlay's layout: the play/pause button is the first
of the bottom row, 48 px square, 24 px from the left and 18 px above the bottom."""
import os
import subprocess
import sys

from fixture_site import FixtureSite
from harness_support import Checks, harness_env, new_log, of_type, read_log, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
from driver import TestShell  # noqa: E402


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()



def main():
    checks = Checks()
    site = FixtureSite()
    log = new_log()
    shell = TestShell(env=harness_env(site.url("/start"), log, {"TOVEL_TEST_OVERLAY_INPUT": ""}))
    try:
        step = wait_for(lambda: of_type(read_log(log)[0], "test-step"), timeout=120)
        checks.check("the case logs the click-pause step", step == [{"type": "test-step", "step": "click-pause"}], step)
        label = of_type(read_log(log)[0], "test-window-topology")[-1]["childLabel"]
        viewport = shell.value("return {width: innerWidth, height: innerHeight}", label)
        main_window = [w for w in shell.ok("windows") if w["label"] == "main"][0]
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "Selbsttest").split()[0]
        xdotool("windowfocus", "--sync", window)
        geometry = dict(line.strip().split(": ", 1) for line in xdotool("getwindowgeometry", window).splitlines()[1:])
        frame_width, frame_height = (int(n) for n in geometry["Geometry"].split("x"))
        # Client-side decorations sit above the client area; the client is centred across.
        left = (frame_width - main_window["width"]) // 2
        top = frame_height - main_window["height"]
        x = left + 24 + 24
        y = top + viewport["height"] - 18 - 24

        def paused_after_step():
            records = read_log(log)[0]
            after = records[records.index(step[0]) + 1:] if step and step[0] in records else []
            return any(r.get("type") == "progress" and r.get("playing") is False for r in after)

        clicked = False
        for attempt in range(5):
            # A pointer move shows the hidden controls; the click then lands on the button.
            xdotool("mousemove", "--window", window, str(x + attempt), str(y - 60))
            xdotool("mousemove", "--window", window, str(x), str(y))
            xdotool("click", "1")
            if wait_for(paused_after_step, timeout=3):
                clicked = True
                break
        checks.check("the real click paused the video", clicked)
        screens = os.path.join(os.environ.get("TOVEL_BUILD_DIR", "build"), "screens")
        os.makedirs(screens, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(screens, "qa-click-pause.png")], check=False)
        code = shell.proc.wait(120)
        records, problems = read_log(log)
        results = of_type(records, "test-result")
        checks.check("exit code 0", code == 0, (code, results))
        checks.check("every log line is compact JSON with ascending keys", not problems, problems)
        checks.check("the passed record", len(results) == 1 and results[0].get("passed") is True, results)
    finally:
        if shell.proc.poll() is None:
            shell.proc.kill()
            shell.proc.wait()
        site.close()
    checks.finish()


if __name__ == "__main__":
    main()
