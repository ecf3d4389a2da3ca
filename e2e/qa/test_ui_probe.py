"""The UI probe in the test shell (which links the network fixture seam):
TOVEL_FIXTURE_ROUTES sends the aniwatch host's port 443 to a loopback HTTPS
fixture signed by a CA made here with openssl, so the probe never reaches the
real site. Cards are planted through the driver until the home page renders
its own.
  test_ui_probe.py page|failing-page|existing-file"""
import http.server
import json
import os
import subprocess
import sys
import tempfile

from harness_support import Checks, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sources"))
from driver import TestShell, wait_main_page  # noqa: E402
from sites import ANIWATCH as HOST, make_certificates, serve_tls  # noqa: E402

PAGE = ("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Death Note – Folge 1</title></head>"
        "<body><h1>Death Note</h1><p>Episode 1 – Wiedergeburt ✓ 🎬</p></body></html>")


class ProviderFixture:
    def __init__(self, cert, key, status):
        self.requests = []
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                fixture.requests.append((self.headers.get("Host"), self.path))
                body = PAGE.encode() if status == 200 else b"Serverfehler"
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = serve_tls(Handler, cert, key)
        self.port = self.server.server_address[1]



def plant_cards(shell, count=3):
    shell.value("""
      for (let i = 0; i < count; i++) {
        const card = document.createElement('button');
        card.className = 'anime-card';
        card.textContent = 'Karte ' + i;
        document.body.appendChild(card);
      }
      return true;""", count=count)


def main(case):
    checks = Checks()
    folder = tempfile.mkdtemp(prefix="tovel-qa-probe-")
    ca, cert, key = make_certificates(folder, [HOST])
    fixture = ProviderFixture(cert, key, 500 if case == "failing-page" else 200)
    output = os.path.join(folder, "probe.json")
    kept = '{"kept": "as it is"}\n'
    if case == "existing-file":
        with open(output, "w") as f:
            f.write(kept)
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOVEL_TEST_")}
    env.update(TOVEL_TEST_UI_LOG=output, TOVEL_FIXTURE_ROUTES=f"{HOST}:443={fixture.port}", TOVEL_FIXTURE_CA=ca)
    shell = TestShell(env=env)
    try:
        wait_main_page(shell)
        if case == "existing-file":
            plant_cards(shell)
            # The probe stops at its first attempt; nothing may change or be fetched meanwhile.
            changed = wait_for(lambda: open(output).read() != kept or fixture.requests, timeout=5)
            checks.check("an existing file is left byte for byte", not changed and open(output).read() == kept)
            checks.check("the probe fetched nothing", not fixture.requests, fixture.requests)
        else:
            checks.check("nothing is written while the page shows no cards",
                         not wait_for(lambda: os.path.exists(output), timeout=3) and
                         shell.value("return document.querySelectorAll('.anime-card').length") == 0)
            plant_cards(shell)
            checks.check("the probe writes its file", wait_for(lambda: os.path.exists(output), timeout=60))
            if case == "page":
                screens = os.path.join(os.environ.get("TOVEL_BUILD_DIR", "build"), "screens")
                os.makedirs(screens, exist_ok=True)
                subprocess.run(["import", "-window", "root", os.path.join(screens, "qa-ui-probe.png")], check=False)
            with open(output, encoding="utf-8") as f:
                answer = json.load(f)
            probe = answer.get("nativeProbe", {})
            checks.check("the shell's page interface is present", answer.get("native") is True, answer)
            checks.check("cards counted", answer.get("cards") == 3, answer)
            checks.check("framework names our shell", answer.get("framework") == "tovel-gtk", answer)
            checks.check("script sources listed", isinstance(answer.get("scripts"), list) and
                         any(s.startswith("tovel://localhost/") for s in answer["scripts"]), answer.get("scripts"))
            checks.check("bootstrap answered empty", case == "failing-page" or probe.get("bootstrapEmpty") is True, probe)
            checks.check("the page was fetched through the seam only",
                         fixture.requests and all(r == (HOST, "/death-note-episode-1-english-subbed/") for r in fixture.requests),
                         fixture.requests)
            if case == "page":
                utf16 = len(PAGE.encode("utf-16-le")) // 2
                checks.check("the finished probe", probe == {"done": True, "bootstrapEmpty": True, "sourceHtml": True,
                                                              "htmlBytes": utf16}, (probe, utf16))
            else:
                checks.check("a failed fetch is written with its error",
                             probe.get("done") is True and isinstance(probe.get("error"), str) and probe["error"], probe)
    finally:
        shell.quit()
        fixture.server.shutdown()
    checks.finish()


if __name__ == "__main__":
    main(sys.argv[1])
