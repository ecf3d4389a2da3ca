"""Reports of the player page through the real bridge, from the top document
and from a cross-origin frame: size limits, wrong types, large numbers, hostile
text, a download source that is never fetched, one log line each; and the
sleep timer end to end (end of episode, a 30-minute timer kept through a
hoster change)."""
import json

from player_support import Checks, start, invoke, post_raw, options, events, wait_event, log_lines, wait_for

TOP = """<!doctype html><html><head><title>Bericht</title><script>
window.__commands = [];
addEventListener('message', (e) => { if (e.data && e.data.tovelSession) window.__commands.push(e.data.command); });
window.__viaFrame = (event) => new Promise((resolve) => {
  const id = String(Math.random());
  addEventListener('message', function answer(e) {
    if (e.data && e.data.reply === id) { removeEventListener('message', answer); resolve(e.data.result); }
  });
  frames[0].postMessage({ send: event, id }, '*');
});
</script></head><body><iframe src="http://frame.test/f"></iframe></body></html>"""
FRAME = """<!doctype html><html><body><script>
addEventListener('message', async (e) => {
  if (!e.data || !e.data.id) return;
  let result;
  try { result = { ok: true, value: await window.__tovelIpc.invoke('player_telemetry', { event: e.data.send }) }; }
  catch (error) { result = { ok: false, error: String(error) }; }
  e.source.postMessage({ reply: e.data.id, result }, '*');
});
</script></body></html>"""

SID = "r-1"


def report(kind, **fields):
    event = {"sessionId": SID, "type": kind, "position": 10, "duration": 1400, "playing": True, "mediaId": "v1",
             "mediaScore": 5}
    event.update(fields)
    return event


def padded(size):
    event = report("progress", pad="")
    base = len(json.dumps(event, separators=(",", ":")))
    event["pad"] = "x" * (size - base)
    return event


def main():
    checks = Checks()
    shell, proxy, log = start()
    proxy.serve("hoster.test", "/report", TOP)
    proxy.serve("frame.test", "/f", FRAME)
    label = "player-1"
    try:
        invoke(shell, "open_player", {"options": options("http://hoster.test/report", session=SID, title="Folge 7")})
        shell.wait_until("return !!(frames[0] && window.__viaFrame)", label=label)
        shell.wait_until("return document.readyState === 'complete'", label=label)

        def top(event):
            return invoke(shell, "player_telemetry", {"event": event}, label)

        def frame(event):
            return shell.value("return await window.__viaFrame(JSON.parse(text))", label, text=json.dumps(event))

        cases = [
            ("8192 bytes from the top", top, padded(8192), {"ok": True, "value": None}),
            ("8193 bytes from the frame", frame, padded(8193), {"ok": False, "error": "Telemetrie zu groß."}),
            ("8192 bytes from the frame", frame, padded(8192), {"ok": True, "value": None}),
            ("position as text", top, report("progress", position="10"), {"ok": False, "error": "Ungültige Zeitangabe."}),
            ("type as a number", frame, report(5), {"ok": False, "error": "Ungültige Telemetrie."}),
            ("not an object", top, [1, 2], {"ok": False, "error": "Veraltete Player-Sitzung."}),
            ("another session", frame, dict(report("progress"), sessionId="x"),
             {"ok": False, "error": "Veraltete Player-Sitzung."}),
            ("negative score", top, report("progress", mediaScore=-1), {"ok": False, "error": "Ungültiges Videoformat."}),
        ]
        for name, send, event, expected in cases:
            answer = send(event)
            checks.check(name, answer == expected, answer)

        huge = shell.value("""
          const text = JSON.stringify({ command: 'player_telemetry', args: { event: { pad: 'x'.repeat(2 * 1024 * 1024) } } });
          try { await window.webkit.messageHandlers.tovelIpc.postMessage(text); return 'accepted'; }
          catch (error) { return String(error && error.message || error); }""", label)
        checks.check("a 2 MB message is refused before it is read", huge == "Telemetrie zu groß.", huge)

        big = '{"command":"player_telemetry","args":{"event":{"sessionId":"r-1","type":"progress","position":11,' \
              '"duration":1400,"playing":true,"mediaId":"v1","mediaScore":5,"decodedFrames":18446744073709551615,' \
              '"signed":-9223372036854775808,"note":"Anf\\u00fchrung \\" und \\u2028 Zeile\\"); window.__pwned = 1; //"}}}'
        answer = post_raw(shell, big, label)
        checks.check("numbers above 2^63 are accepted", answer == {"ok": True, "value": None}, answer)
        line = wait_for(lambda: [r for r in log_lines(log) if r.get("position") == 11])
        checks.check("and keep their value in the forwarded event",
                     line and line[0].get("decodedFrames") == 18446744073709551615
                     and line[0].get("signed") == -9223372036854775808, line)
        invoke(shell, "player_command", {"command": {"type": "sleepTimer", "minutes": 30}})
        armed = wait_event(shell, "e.type === 'sleepTimer' && e.minutes === 30")
        checks.check("the overlay's state report carries the text as it was", "\u2028" in armed.get("note", ""), armed)
        # Evaluations in one view run in order: this one follows the overlay update.
        pwned = shell.ok("evaluate", label=label, script="window.__pwned === undefined")
        checks.check("hostile text reaches the overlay script as data and never runs", pwned == {"text": "true"}, pwned)

        source = {"url": "http://never.test/video.mp4", "headers": {"Referer": "http://never.test/"}}
        answer = frame(report("downloadSource", selected=True, requestId="req-1", source=source))
        checks.check("a download source report is accepted", answer == {"ok": True, "value": None}, answer)
        event = wait_event(shell, "e.type === 'downloadSource'")
        checks.check("the main view receives its source", event.get("source") == source, event)
        logged = [r for r in log_lines(log) if r.get("type") == "downloadSource"]
        checks.check("its log line lacks the source", len(logged) == 1 and "source" not in logged[0], logged)
        checks.check("the source address is never requested", not proxy.hits("never.test"), proxy.hosts())
        checks.check("one log line per event", len(log_lines(log)) == len(events(shell)),
                     (len(log_lines(log)), len(events(shell))))

        # End of episode: the ended report becomes a sleep, the page is paused until an explicit play.
        invoke(shell, "player_command", {"command": {"type": "sleepTimer", "minutes": -1}})
        answer = top(report("ended", position=1400, playing=False))
        checks.check("ended during the end-of-episode timer", answer == {"ok": True, "value": None}, answer)
        sleep = wait_event(shell, "e.type === 'sleep'")
        checks.check("one sleep event", sleep.get("minutes") == 0 and sleep.get("remainingSeconds") == 0
                     and sleep.get("playing") is False, sleep)
        checks.check("no ended event", not [e for e in events(shell) if e["type"] == "ended"])
        paused = shell.wait_until("return window.__commands.some((c) => c.type === 'pause')", label=label)
        checks.check("a pause was posted to the page", paused)
        top(report("progress", position=20, playing=True))
        late = wait_event(shell, "e.type === 'progress' && e.position === 20")
        checks.check("later reports arrive paused", late.get("playing") is False, late)
        invoke(shell, "player_command", {"command": {"type": "play"}})
        explicit = wait_event(shell, "e.message === 'explicit-play'")
        checks.check("play is reported as explicit", explicit.get("type") == "progress", explicit)
        top(report("progress", position=21, playing=True))
        free = wait_event(shell, "e.type === 'progress' && e.position === 21")
        checks.check("after play the page's own state is forwarded", free.get("playing") is True, free)
        checks.check("one sleep event in all", len([e for e in events(shell) if e["type"] == "sleep"]) == 1)

        # A 30-minute timer survives a hoster change.
        invoke(shell, "player_command", {"command": {"type": "sleepTimer", "minutes": 30}})
        invoke(shell, "player_command", {"command": {"type": "close", "message": "hoster-change"}})
        closed = wait_event(shell, "e.type === 'closed'")
        checks.check("the closed event reports the running timer", closed.get("minutes") == 30
                     and 1790 <= closed.get("remainingSeconds", 0) <= 1800, closed)
        checks.check("closing restored the title", shell.ok("windows")[0]["title"] == "Tovel")
        invoke(shell, "open_player", {"options": options("http://hoster.test/report", session="r-2")})
        inherited = wait_event(shell, "e.type === 'sleepTimer' && e.sessionId === 'r-2'")
        checks.check("the next player inherits the timer", inherited.get("minutes") == 30, inherited)
    finally:
        shell.quit()
        proxy.close()
    checks.finish()


if __name__ == "__main__":
    main()
