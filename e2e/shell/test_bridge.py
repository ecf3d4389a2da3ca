"""The command bridge, the access rules and events, through tovel-test-shell."""
import time

from driver import Checks, Fixture, TestShell, wait_main_page

c = Checks()
fixture = Fixture({"/player.html": (200, {"Content-Type": "text/html"}, "<!doctype html><title>p</title>player")})
shell = TestShell()
try:
    wait_main_page(shell)
    c.check("main page is the stored index.html", shell.ok("url") == "tovel://localhost/index.html")
    c.check("the stored page loads without a refusal of its content policy",
            not [line for line in shell.console if "Refused" in line or "Content Security Policy" in line],
            str(shell.console))
    csp = shell.value("""try { eval('1'); return 'eval ran'; } catch (e) { return 'refused'; }""")
    c.check("the content policy refuses page-made scripts", csp == "refused", csp)

    boot = shell.eval("return await window.__tovelIpc.invoke('bootstrap');")
    c.check("bootstrap answers BootstrapInfo through the real bridge",
            boot["ok"] and boot["value"] == {"serverUrl": "", "token": "", "capabilities": {"partyStatus": True}},
            str(boot))

    def rejection(command, args="{}", label="main"):
        return shell.value(f"""try {{ await window.__tovelIpc.invoke({command!r}, {args}); return {{ resolved: true }}; }}
                               catch (e) {{ return {{ type: typeof e, text: e }}; }}""", label)

    # The page's own host bridge (the chunk the page preloads) takes the command bridge:
    # its player facade is available and a command's answer comes from native
    # (a pause without an open player answers null).
    via_page = shell.eval("""const link = [...document.querySelectorAll('link[rel=modulepreload]')]
            .find(l => /native-/.test(l.href));
        if (!link) return { skipped: true };
        const player = Object.values(await import(link.href)).find(v => v && typeof v.command === 'function');
        if (!player) return { skipped: true };
        let answer;
        try { answer = { value: await player.command({ type: 'pause' }) }; } catch (e) { answer = { error: e }; }
        return { available: player.available, answer };""")
    value = via_page.get("value") or {}
    c.check("the page's host bridge reaches native through the command bridge",
            via_page["ok"] and (value.get("skipped") or
                                (value["available"] is True and "value" in value["answer"] and value["answer"]["value"] is None)),
            str(via_page))

    refused = rejection("Bootstrap")
    c.check("a command in other letter case is refused with a plain string",
            refused.get("type") == "string" and "nicht freigegeben" in refused.get("text", ""), str(refused))
    c.check("player_telemetry is refused to the main web view",
            "nicht freigegeben" in rejection("player_telemetry", "{event: {}}").get("text", ""))
    arg_error = rejection("download_list", "{}")
    c.check("a missing argument answers the bridge's argument error",
            arg_error.get("type") == "string" and "profile" in arg_error.get("text", ""), str(arg_error))
    c.check("the interface object is frozen", shell.value(
        "return Object.isFrozen(window.__tovelIpc) && !delete window.__tovelIpc && typeof window.__tovelIpc.invoke === 'function';"))

    # Events: delivered as values to the subscribed page only, and no longer after unlisten.
    shell.ok("eval", script="""window.__got = [];
        window.__stop = await window.__tovelIpc.listen('tovel-update-progress', (p) => window.__got.push(p));
        return true;""")
    tricky = {"progress": 42, "text": "quote\" back\\ </script> \u2028 emoji 😀", "nested": {"a": [1, None, True]}}
    shell.ok("emit", label="main", event="tovel-update-progress", payload=tricky)
    shell.ok("emit", label="main", event="tovel-other-event", payload={"x": 1})
    got = shell.wait_until("return window.__got.length ? window.__got : null")
    c.check("a subscribed event arrives with its payload unchanged", got == [tricky], str(got))
    shell.ok("eval", script="await window.__stop(); return true;")
    shell.ok("emit", label="main", event="tovel-update-progress", payload={"progress": 1})
    shell.ok("eval", script="await new Promise(r => setTimeout(r, 300)); return true;")
    c.check("no event after unlisten", shell.value("return window.__got.length") == 1)

    # A player-labelled view on a remote page may reach player_telemetry only.
    shell.ok("open_view", label="player-1", url=fixture.url("/player.html"))
    shell.wait_until("return document.readyState === 'complete' && !!window.__tovelIpc", label="player-1")
    boot_player = rejection("bootstrap", label="player-1")
    c.check("a player view is refused bootstrap by the access rules",
            "nicht freigegeben" in boot_player.get("text", "") and "bootstrap" in boot_player.get("text", ""),
            str(boot_player))
    for command in ("open_player", "profile_read", "fetch_source", "listen"):
        text = rejection(command, "{profile: 'x', url: 'https://x/', resolve: false, options: {}, event: 'e'}",
                         label="player-1").get("text", "")
        c.check(f"a player view is refused {command}", f"„{command}“ ist nicht freigegeben" in text, text)
    telemetry = rejection("player_telemetry", "{event: {sessionId: 's', type: 'progress'}}", label="player-1")
    c.check("player_telemetry passes the access rules from a player view",
            "ist nicht freigegeben" not in telemetry.get("text", ""), str(telemetry))

    shell.ok("open_view", label="other-1", url=fixture.url("/player.html"))
    shell.wait_until("return document.readyState === 'complete' && !!window.__tovelIpc", label="other-1")
    other = rejection("player_telemetry", "{event: {}}", label="other-1")
    c.check("the same page under another label may call nothing", "ist nicht freigegeben" in other.get("text", ""))
    shell.ok("close_view", label="other-1")
    shell.ok("close_view", label="player-1")
    c.check("closed views leave the registry", shell.ok("views") == ["main"])

    # The main view closes while many of its calls wait for their answers.
    shell.ok("eval", script="""for (let i = 0; i < 200; i++) {
          window.__tovelIpc.invoke(i % 2 ? 'bootstrap' : 'profile_read', { profile: 'guest' }).catch(() => {});
        }
        return true;""")
    shell.ok("close_view", label="main")
    time.sleep(1.0)
    c.check("answers for a closed view are dropped and the application goes on",
            shell.ok("views") == [] and len(shell.ok("windows")) == 1)
finally:
    code = shell.quit(0)
c.check("the application ends with the requested code", code == 0, str(code))

# Main-window events: with a player open, a resize keeps it covering the window
# and a close request is cancelled; without one, closing ends the application.
shell = TestShell()
wait_main_page(shell)
shell.ok("open_view", label="player-1", url=fixture.url("/player.html"), bounds=[10, 10, 400, 300])
shell.wait_until("return innerWidth === 400", label="player-1")
shell.ok("fake_player", session_label="player-1")
shell.ok("set_size", label="main", width=1100, height=720)
c.check("a resize makes the player cover the new inner size",
        shell.wait_until("return innerWidth === 1100 && innerHeight === 720 && [innerWidth, innerHeight]",
                         label="player-1") == [1100, 720])
shell.ok("close_window", label="main")
shell.ok("eval", script="await new Promise(r => setTimeout(r, 500)); return true;")
c.check("a close request during playback leaves the window open", len(shell.ok("windows")) == 1)
shell.ok("fake_player")
shell.ok("close_window", label="main")
try:
    code = shell.proc.wait(20)
except Exception:
    code = shell.quit(9)
c.check("closing the main window ends the application with code 0", code == 0, str(code))
fixture.close()
c.finish()
