"""The title rules and the cover loader in the real application
(tovel-test-shell, WebKitGTK) through the test bundle:
- both case tables shared with the native tests, judged by WebKit's URL parser;
- a filmo picture loaded through the native cover fetch (the picture host is
  routed to a loopback fixture), and after a restart shown from the persisted
  copy in IndexedDB without any request.
Run as: e2e/shell/run.sh ../titles/desktop_titles.py  (TOVEL_BUILD_DIR, TOVEL_TEST_BUNDLE)"""
import json
import os
import re
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "shell"))
from driver import BUILD, Checks, Fixture, TestShell, load_test_bundle, wait_main_page  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BUNDLE = os.environ.get("TOVEL_TEST_BUNDLE", os.path.join(BUILD, "test-bundle", "tovel-test-bundle.js"))
HOSTS = open(os.path.join(ROOT, "web", "src", "config", "outsideHosts.ts"), encoding="utf-8").read()
FILMO_IPV4 = re.search(r'export const FILMO_IPV4 = "([^"]+)"', HOSTS).group(1)


def make_png(width, height):
    """A small real picture (a colour ramp), made here rather than committed."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 5, 80, y * 5)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


PNG = make_png(48, 48)
PICTURE = f"http://{FILMO_IPV4}/img/poster/tile/wolkenwald?format=png"


def table(name):
    with open(os.path.join(ROOT, "tests", name), encoding="utf-8") as handle:
        return json.load(handle)["cases"]


def screenshot(name):
    folder = os.path.join(BUILD, "screens")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, name)], check=False)


c = Checks()
# The fixture is the proxy of every outside request: the native cover fetch asks
# it for the filmo picture (an absolute address, as a proxy is asked); anything
# else, the web view's https requests included, finds no route and fails here.
PROXIED = f"http://{FILMO_IPV4}/img/poster/tile/wolkenwald"
fixture = Fixture({PROXIED: (200, {"Content-Type": "image/png"}, PNG)})
for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ[name] = f"http://127.0.0.1:{fixture.port}"
for name in ("no_proxy", "NO_PROXY"):
    os.environ.pop(name, None)
try:
    shell = TestShell()
    wait_main_page(shell)
    load_test_bundle(shell, BUNDLE)
    wrong = shell.value("""const { bank, coverAddress } = window.__tovelTest;
        const hosts = JSON.parse(hostsText);
        const covers = JSON.parse(coversText).filter((row) => (bank.canonicalCover(row.cover) === row.cover && row.cover !== "")
            !== ((row.kept ?? row.accepted) && row.cover !== "")).map((row) => row.cover);
        const addresses = JSON.parse(addressesText).filter((row) =>
            (coverAddress.coverRequestFor(row.url.replace(/\\{[a-z]+\\}/g, (name) => hosts[name])) !== undefined) !== row.allowed)
            .map((row) => row.url);
        return { covers, addresses, origin: location.origin };""",
                        coversText=json.dumps(table("profile/bank_cover_cases.json")),
                        addressesText=json.dumps(table("sources/cover_address_cases.json")),
                        hostsText=json.dumps({
                            "{meta}": "https://" + re.search(r'METAHUB_IMAGE_HOST = "([^"]+)"', HOSTS).group(1),
                            "{metahost}": re.search(r'METAHUB_IMAGE_HOST = "([^"]+)"', HOSTS).group(1),
                            "{filmo}": f"http://{FILMO_IPV4}", "{filmohost}": FILMO_IPV4,
                            "{serien}": "http://" + re.search(r'SERIENSTREAM_IPV4 = "([^"]+)"', HOSTS).group(1),
                            "{serienhost}": re.search(r'SERIENSTREAM_IPV4 = "([^"]+)"', HOSTS).group(1)}))
    c.check("the page runs at the application's origin", wrong["origin"] == "tovel://localhost", wrong["origin"])
    c.check("the canonical cover agrees with the shared table under WebKit", not wrong["covers"], str(wrong["covers"]))
    c.check("coverRequestFor agrees with the shared table under WebKit", not wrong["addresses"], str(wrong["addresses"]))

    loaded = shell.value("""const { covers } = window.__tovelTest;
        const src = await covers.loadCover(picture);
        // The persisted copy is written 400 ms after the change.
        for (let i = 0; i < 100; i++) {
          const saved = await window.__tovelTest.cache.cacheGet("native-cover-raster-v2");
          if (Array.isArray(saved) && saved.length) return { src, saved: saved.length };
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return { src, saved: 0 };""", picture=PICTURE)
    expected = "data:image/png;base64," + __import__("base64").b64encode(PNG).decode()
    c.check("the picture comes through the native cover fetch", loaded["src"] == expected, str(loaded)[:200])
    c.check("the native fetch asked the picture host once", fixture.hits.get(PROXIED) == 1,
            str(fixture.hits))
    c.check("the cover is saved to the persisted copy", loaded["saved"] == 1, str(loaded["saved"]))
    shown = shell.value("""const image = document.createElement("img");
        image.alt = "Cover";
        image.style.cssText = "position:fixed;left:24px;top:24px;width:192px;height:192px;image-rendering:pixelated;z-index:9";
        image.src = src;
        document.body.append(image);
        await image.decode();
        return image.naturalWidth;""", src=loaded["src"])
    c.check("WebKit shows the loaded data URL as a picture", shown == 48, str(shown))
    screenshot("titles_webkit.png")
    shell.quit()

    shell = TestShell()
    wait_main_page(shell)
    load_test_bundle(shell, BUNDLE)
    again = shell.value("return await window.__tovelTest.covers.loadCover(picture);", picture=PICTURE)
    c.check("after a restart the cover is shown from the persisted copy", again == expected, str(again)[:200])
    c.check("without any further request", fixture.hits.get(PROXIED) == 1, str(fixture.hits))
    shell.quit()
finally:
    fixture.close()
c.finish()
