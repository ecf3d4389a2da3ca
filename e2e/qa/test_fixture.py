"""Desktop runs of the shipped tovel with the self-test variables against the
loopback fixture site: one run per case, checked by exit code and event log.
  test_fixture.py navigation|sleep|sleep-without-minute|offline|direct"""
import os
import sys

from fixture_site import FixtureSite
from harness_support import Checks, harness_env, new_log, of_type, read_log, run_tovel

INVALID_UTF8 = b"\xff\xfe"


def environ_bytes(env, extra):
    """os.environ can hold bytes values only through environb; build the bytes form."""
    import os
    data = {k.encode(): v.encode() for k, v in env.items()}
    data.update(extra)
    return data


def main(case):
    checks = Checks()
    site = FixtureSite()
    log = new_log()
    start = site.url("/direct.html" if case == "direct" else "/start")
    extra = {}
    if case in ("sleep", "sleep-without-minute"):
        extra["TOVEL_TEST_SLEEP_CASE"] = ""
    if case == "sleep":
        extra["TOVEL_TEST_SLEEP_MINUTE_MS"] = "3000"
    probe_file = log + ".probe.json"
    if case == "offline":
        # The UI probe runs beside it; the runner's exit ends the process whether or not the probe wrote.
        extra.update(TOVEL_TEST_DOWNLOAD_CASE="1", TOVEL_TEST_SLEEP_CASE="", TOVEL_TEST_UI_LOG=probe_file)
    env = harness_env(start, log, extra)
    if case == "navigation":
        # Not valid UTF-8, so absent: the case sends the pause command itself.
        env = environ_bytes(env, {b"TOVEL_TEST_OVERLAY_INPUT": INVALID_UTF8})
    code, seconds, cpu = run_tovel(env)
    records, problems = read_log(log)
    print(f"{case}: exit {code} after {seconds:.1f} s, {cpu:.1f} s CPU")
    checks.check("every log line is compact JSON with ascending keys", not problems, problems)
    results = of_type(records, "test-result")
    passed = [r for r in results if r.get("passed") is True]

    if case == "navigation":
        checks.check("exit code 0", code == 0, (code, results))
        viewports = of_type(records, "test-player-viewport")
        checks.check("two viewport records, 1440x950 then 1280x800",
                     [(v["width"], v["height"]) for v in viewports] == [(1440.0, 950.0), (1280.0, 800.0)], viewports)
        checks.check("viewport sizes are floating-point numbers",
                     all(isinstance(v["width"], float) and isinstance(v["height"], float) for v in viewports), viewports)
        topology = of_type(records, "test-window-topology")
        checks.check("two topology records with distinct labels",
                     len(topology) == 2 and topology[0]["childLabel"] != topology[1]["childLabel"], topology)
        checks.check("exactly one result, passed", len(results) == 1 and len(passed) == 1, results)
        if passed:
            r = passed[0]
            checks.check("resumeAt is the integer 123", r.get("resumeAt") == 123 and isinstance(r["resumeAt"], int), r)
            checks.check("seekAt is a floating-point number", isinstance(r.get("seekAt"), float), r)
            checks.check("returned to the main view", r.get("returnedToMain") is True, r)
            checks.check("the named checks hold",
                         all(r.get(k) is True for k in ("reopened", "initialRedirectAllowed", "decodedDocumentNavigationBlocked")), r)
            checks.check("nativeWindows is an integer", isinstance(r.get("nativeWindows"), int) and r["nativeWindows"] >= 1, r)
        checks.check("no test step without a valid overlay variable", not of_type(records, "test-step"), records)
        checks.check("the redirect was followed", "/fixture.html" in site.requested(), site.requested())
        checks.check("the ad page was never requested", "/fixture-ad.html" not in site.requested(), site.requested())
    elif case == "sleep":
        checks.check("exit code 0", code == 0, (code, results))
        checks.check("exactly the passed record", results == [{
            "type": "test-result", "passed": True, "nativeWindows": results[0].get("nativeWindows") if results else None,
            "deadlinePreserved": True, "deadlinePausedVideo": True, "endEpisodeConsumed": True, "timerCanceled": True}]
            and isinstance(results[0]["nativeWindows"], int), results)
        sleeps = of_type(records, "sleep")
        checks.check("one sleep event per firing (minute, end of episode)", len(sleeps) == 2, sleeps)
        checks.check("no ended event", not of_type(records, "ended"), of_type(records, "ended"))
    elif case == "sleep-without-minute":
        checks.check("exit code 1", code == 1, code)
        checks.check("failed with the paused-video text",
                     results == [{"type": "test-result", "passed": False, "error": "Native timer did not pause actual video"}],
                     results)
    elif case == "offline":
        checks.check("exit code 1", code == 1, code)
        checks.check("the log is exactly one failed record", records == [
            {"type": "test-result", "passed": False, "error": "Offline fixture requires explicit private debug mode"}], records)
        checks.check("the fixture is untouched", site.requested() == [], site.requested())
        checks.check("the probe wrote nothing (no cards), and never the event log", not os.path.exists(probe_file))
    elif case == "direct":
        checks.check("exit code 1", code == 1, code)
        checks.check("failed with the redirect text", results == [
            {"type": "test-result", "passed": False, "error": "Initial HTTP302 alias was not followed"}], results)
    site.close()
    checks.finish()


if __name__ == "__main__":
    main(sys.argv[1])
