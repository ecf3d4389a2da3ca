"""The loopback fixture site of the self-test harness: "/start" redirects to
the video page, which plays a long video-only H.264 clip made by ffmpeg at test
time, served with byte ranges; "/fixture-ad.html" is the ad page the player
must never load. Every request is recorded."""
import http.server
import os
import re
import subprocess
import tempfile
import threading

PAGE = """<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Selbsttest-Seite</title></head>
<body style="margin:0;background:#000">
<video src="/clip.mp4" muted playsinline autoplay style="display:block;width:100vw;height:100vh"></video>
</body></html>
"""
AD_PAGE = "<!doctype html><title>Werbung</title><p>Werbung</p>"


def make_clip(seconds=650, rate=5):
    """A video-only clip whose end lies just after 649.85 s; small and at a low frame rate."""
    path = os.path.join(tempfile.mkdtemp(prefix="tovel-qa-clip-"), "clip.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc=size=160x120:rate={rate}:duration={seconds}", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-g", str(rate * 5), "-movflags", "+faststart", path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    os.rmdir(os.path.dirname(path))
    return data


class FixtureSite:
    def __init__(self, clip=None):
        self.clip = clip if clip is not None else make_clip()
        self.requests = []
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _send(self, status, body, content_type, extra=None):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in (extra or {}).items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _clip(self):
                data = site.clip
                match = re.fullmatch(r"bytes=(\d*)-(\d*)", self.headers.get("Range", "").strip())
                if not match or (not match.group(1) and not match.group(2)):
                    return self._send(200, data, "video/mp4", {"Accept-Ranges": "bytes"})
                if match.group(1):
                    start = int(match.group(1))
                    end = min(int(match.group(2)), len(data) - 1) if match.group(2) else len(data) - 1
                else:
                    start, end = max(0, len(data) - int(match.group(2))), len(data) - 1
                if start >= len(data) or start > end:
                    return self._send(416, b"", "video/mp4", {"Content-Range": f"bytes */{len(data)}"})
                self._send(206, data[start:end + 1], "video/mp4",
                           {"Accept-Ranges": "bytes", "Content-Range": f"bytes {start}-{end}/{len(data)}"})

            def do_GET(self):
                path = self.path.split("?")[0]
                with site.lock:
                    site.requests.append(path)
                if path == "/start":
                    self._send(302, b"", "text/html", {"Location": "/fixture.html"})
                elif path in ("/fixture.html", "/direct.html"):
                    self._send(200, PAGE.encode(), "text/html; charset=utf-8")
                elif path == "/fixture-ad.html":
                    self._send(200, AD_PAGE.encode(), "text/html; charset=utf-8")
                elif path == "/clip.mp4":
                    self._clip()
                else:
                    self._send(404, b"not found", "text/plain")

            do_HEAD = do_GET

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # a player that drops a range request midway is no fault of the site

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def requested(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.server.shutdown()
