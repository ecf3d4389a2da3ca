import os, sys, time
sys.argv = [sys.argv[0], "x"]
exec(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench.py")).read().replace("\nmain()\n", "\n"))
fixture = Fixture()
home, env = fresh_env({"TOVEL_FIXTURE_PROXY": f"http://127.0.0.1:{fixture.port}"})
shell = TestShell(env=env)
wait_main_page(shell)
for run in range(2):
    r = shell.value("""
      const seen = [];
      await window.__tovelIpc.listen('tovel-player-event', (e) => seen.push([Date.now(), e.type]));
      const start = Date.now();
      await window.__tovelIpc.invoke('open_player', { options: { url: page, sessionId: 's' + Math.random(), resumeAt: 0, title: 'Bench' } });
      const opened = Date.now();
      while (!seen.some((e) => e[1] === 'ready')) await new Promise((resolve) => setTimeout(resolve, 5));
      return { start, opened, seen };""", page=PAGE)
    label = shell.ok("views")[-1]
    t = shell.value("const n = performance.getEntriesByType('navigation')[0]; return { origin: performance.timeOrigin, resp: n.responseStart, dcl: n.domContentLoadedEventEnd, load: n.loadEventEnd }", label=label)
    print(run, {k: (v - r['start'] if isinstance(v, (int, float)) else v) for k, v in r.items() if k != 'seen'},
          [(a - r['start'], b) for a, b in r['seen']][:4], {k: round(t['origin'] - r['start'] + (v if k != 'origin' else 0)) for k, v in t.items()})
    time.sleep(2)
shell.quit(); fixture.close()
