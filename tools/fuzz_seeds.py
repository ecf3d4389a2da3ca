#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/) from the test tables:
the JSON case files and the string literals of the test sources, each kept for
the targets whose format it has. Fields of one seed are joined by 0x1F, as the
targets split them.  Usage: tools/fuzz_seeds.py OUT_DIR [TARGET...]"""
import hashlib
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SEP = "\x1f"

LITERAL = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"', re.S)


def unescape(body):
    out, i = [], 0
    simple = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", '"': '"', "'": "'", "\\": "\\", "?": "?", "a": "\a",
              "b": "\b", "f": "\f", "v": "\v"}
    while i < len(body):
        c = body[i]
        if c != "\\" or i + 1 == len(body):
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            value = int(m.group(0), 16) if m else 0
            out.append(chr(value & 0xFF) if value < 256 else chr(value))
            i += 2 + (len(m.group(0)) if m else 0)
        elif n in "uU":
            width = 4 if n == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        elif n in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]):
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(simple.get(n, n))
            i += 2
    return "".join(out)


def literals(path):
    """The string literals of one C++ source, adjacent ones joined."""
    text = re.sub(r"^\s*//.*$", "", path.read_text(encoding="utf-8"), flags=re.M)
    found, last_end = [], None
    for m in LITERAL.finditer(text):
        value = m.group(2) if m.group(2) is not None else unescape(m.group(3))
        if found and last_end is not None and text[last_end:m.start()].strip() == "":
            found[-1] += value
        else:
            found.append(value)
        last_end = m.end()
    return found


def sources(*patterns):
    out = []
    for pattern in patterns:
        for path in sorted(ROOT.glob(pattern)):
            out.extend(literals(path))
    return out


def is_json(text):
    try:
        json.loads(text)
        return True
    except ValueError:
        return False


def looks_like_address(text):
    return "://" in text or text.startswith(("//", "/", "?", "#")) or re.match(r"^[\w.\-\[\]:]+$", text) is not None


def url_seeds():
    corpus = json.loads((ROOT / "tests/net/url_corpus.json").read_text(encoding="utf-8"))
    rows = corpus["mustAccept"] + corpus["cases"]
    seeds = [SEP.join(reversed(row)) if len(row) > 1 else row[0] for row in rows]
    seeds += [text for text in sources("tests/net/*.cpp", "tests/sources/*.cpp") if looks_like_address(text)]
    seeds += ["https://aniworld.to/anime/stream/x" + SEP + ref for ref in ("../a?b#c", "//cdn.example/p", "?q", "#f", "")]
    return seeds


def json_seeds(*patterns):
    return [text for text in sources(*patterns) if text.strip()[:1] in ("{", "[") and is_json(text)]


def strict_json_seeds():
    seeds = json_seeds("tests/profile/*.cpp", "tests/profile/*.hpp", "tests/bank/*.cpp")
    cases = json.loads((ROOT / "tests/profile/bank_cover_cases.json").read_text(encoding="utf-8"))["cases"]
    for case in cases[:40]:
        seeds.append(json.dumps({"version": 1, "profileKey": "guest", "library": [
            {"id": "t1", "title": "Titel", "cover": case["cover"]}], "progress": [], "settings": {}, "events": []},
            ensure_ascii=False))
    seeds.append('{"a":1,"a":2}')
    return seeds


def player_options_seeds():
    seeds = json_seeds("tests/player/*.cpp", "tests/player_options/*.cpp")
    seeds += [
        '{"url":"https://voe.sx/e/1","sessionId":"s","resumeAt":120,"title":"T","accent":"amber","isTV":true}',
        '["https://voe.sx/e/1","s",120,"T","mint",false]',
        '{"type":"sleepTimer","minutes":30}', '{"type":"nextPreview","requestId":"r-1","title":"Folge 2"}',
        '{"type":"partyStatus","label":"Kino","members":3}', '{"type":"seek","position":12.5}',
    ]
    seeds += [text for text in sources("tests/player_options/*.cpp") if text.startswith("http")]
    return seeds


def telemetry_seeds():
    seeds = [text for text in json_seeds("tests/player/*.cpp") if "type" in text]
    for kind in ("ready", "progress", "ended", "error"):
        seeds.append(json.dumps({"type": kind, "position": 10, "duration": 1400, "playing": True,
                                 "mediaId": "m-1", "mediaScore": 2, "selected": True, "decodedFrames": 50}))
    for action in ("play", "pause", "next", "fullscreen", "sleepTimer", "download", "close", "x"):
        seeds.append(json.dumps({"type": "control", "action": action, "minutes": 5}))
    seeds.append(json.dumps({"type": "downloadSource", "mediaId": "m-1", "requestId": "r1", "selected": True}))
    return seeds


def ad_hosts_seeds():
    table = json.loads((ROOT / "tests/player/blocked_url_cases.json").read_text(encoding="utf-8"))
    hosts = "\n".join(table["hosts"]) + "\n"
    seeds = [hosts + SEP + case["url"] for case in table["cases"]]
    seeds += ["# list\r\nads.example\r\n\r\n" + SEP + "https://x.ads.example/a", SEP + "http://127.0.0.1/"]
    seeds += [text + SEP + "https://adhost.example/" for text in sources("tests/player/refused_list_test.cpp")]
    return seeds


def hls_seeds():
    return [text for text in sources("tests/transfers/*.cpp", "tests/downloads/*.cpp") if "#EXT" in text]


def offline_http_seeds():
    heads = [text for text in sources("tests/downloads/*.cpp") if "HTTP/1" in text or text.startswith("bytes")]
    seeds = []
    for i, head in enumerate(heads):
        if head.startswith("bytes"):
            head = "GET /t/v.mp4 HTTP/1.1\r\nRange: " + head + "\r\n\r\n"
        seeds.append(chr(i % 4) + head)
    seeds.append("\x02GET /tok/a-video.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\nrange: bytes=5-\r\n\r\n")
    return seeds


def http_head_seeds():
    seeds = [text for text in sources("tests/app/http_client_test.cpp", "tests/net/http_client_test.cpp",
                                      "tests/support/fixture_server.cpp", "tests/sources/*.cpp")
             if text.startswith("HTTP/1")]
    seeds += [
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: one\r\n  folded\r\n\r\nhello",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: ../next?a=1\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 301 Moved\r\nLocation: //cdn.example/x\r\nContent-Length: +12\r\n\r\n",
        "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
    ]
    return seeds


def manifest_seeds():
    seeds = json_seeds("tests/updater/*.cpp")
    seeds.append(json.dumps({"version": "1.2.3", "notes": "Neu", "pub_date": "2026-01-02T03:04:05Z", "platforms": {
        "linux-x86_64": {"url": "https://updates.example/t.tar.gz", "signature": "c2ln", "size": 123}}}))
    versions = [text for text in sources("tests/updater/policy_test.cpp") if re.match(r"^v?\d+(\.[\w\-+.]*)?$", text)]
    versions += ["1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-rc.1+build.5", "1.0.0", "01.0.0"]
    seeds += versions
    seeds += [a + SEP + b for a, b in zip(versions, versions[1:] + versions[:1])]
    return seeds


def minisign_seeds():
    texts = [text for text in sources("tests/updater/*.cpp", "tests/updater/*.hpp")
             if "comment:" in text or re.match(r"^[A-Za-z0-9+/=]{40,}$", text)]
    raw = "".join(chr(c) for c in b"ED" + bytes(8) + bytes(64))
    import base64
    body = base64.b64encode(raw.encode("latin-1")).decode()
    texts += [
        "untrusted comment: signature from minisign secret key\n" + body +
        "\ntrusted comment: timestamp:1700000000\tfile:tovel.tar.gz\tversion:1.2.3\n" +
        base64.b64encode(bytes(64)).decode() + "\n",
        "untrusted comment: minisign public key 3CDB181F220B28B4\n" +
        base64.b64encode(b"Ed" + bytes(8) + bytes(32)).decode() + "\n",
    ]
    return texts


def policies_seeds():
    covers = json.loads((ROOT / "tests/sources/cover_address_cases.json").read_text(encoding="utf-8"))
    bank_covers = json.loads((ROOT / "tests/profile/bank_cover_cases.json").read_text(encoding="utf-8"))
    seeds = [json.dumps(case, ensure_ascii=False) for case in covers.get("cases", [])]
    seeds = []
    for case in covers.get("cases", []):
        for value in case.values():
            if isinstance(value, str) and looks_like_address(value):
                seeds.append(value.replace("{meta}", "https://images.example/").replace("{filmo}", "http://203.0.113.5"))
    seeds += [case["cover"] for case in bank_covers["cases"]]
    seeds += [text for text in sources("tests/net/media_guard_test.cpp", "tests/sources/policy_test.cpp")
              if looks_like_address(text)]
    seeds += ["https://cdn.example/v.mp4" + SEP + "93.184.216.34\n10.0.0.1\n::ffff:127.0.0.1",
              "https://[2001:db8::1]:8443/a" + SEP + "2001:db8::1", "image/png" + SEP + "\x89PNG\r\n\x1a\n"]
    return seeds


def bridge_seeds():
    seeds = [text for text in json_seeds("tests/app/*.cpp", "tests/tools/*.cpp") if "command" in text]
    for args in player_options_seeds():
        seeds.append('{"command":"open_player","args":{"options":' + args + '}}')
        seeds.append('{"command":"player_command","args":{"command":' + args + '}}')
    seeds += ['{"command":"open_player","args":{"options":1,"options":2}}', '{"command":"x"}']
    return seeds


def request_filter_seeds():
    table = json.loads((ROOT / "tests/player/blocked_url_cases.json").read_text(encoding="utf-8"))
    hosts = "\n".join(table["hosts"])
    seeds = [hosts + SEP + case["url"] for case in table["cases"]]
    seeds += [text for text in sources("tests/shell/*.cpp") if looks_like_address(text)]
    return seeds


def source_fetch_seeds():
    seeds = http_head_seeds()
    seeds += [
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 13\r\n\r\n<p>Titel</p>\n",
        "HTTP/1.1 302 Found\r\nLocation: /movies/next-title\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 301 Moved\r\nLocation: https://other.example/\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG\r\n\x1a\npixels",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhallo\r\n0\r\n\r\n",
    ]
    return seeds


TARGETS = {
    "source_fetch": source_fetch_seeds,
    "bridge": bridge_seeds, "request_filter": request_filter_seeds,
    "url": url_seeds, "strict_json": strict_json_seeds, "player_options": player_options_seeds,
    "telemetry": telemetry_seeds, "ad_hosts": ad_hosts_seeds, "hls": hls_seeds, "offline_http": offline_http_seeds,
    "http_head": http_head_seeds, "manifest": manifest_seeds, "minisign": minisign_seeds, "policies": policies_seeds,
}


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-fuzz/seeds")
    chosen = sys.argv[2:] or list(TARGETS)
    for name in chosen:
        make = TARGETS[name]
        folder = out / name
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.iterdir():
            old.unlink()
        seeds = {seed for seed in make() if seed}
        for seed in seeds:
            data = seed.encode("utf-8", "surrogatepass")
            (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f"seeds: {name}: {len(seeds)}")


if __name__ == "__main__":
    main()
