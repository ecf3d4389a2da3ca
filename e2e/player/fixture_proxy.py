"""A recording HTTP proxy on loopback for the player's desktop tests.

build/tovel-test-shell sends every http(s) request of its engine here
(TOVEL_FIXTURE_PROXY), so fixture pages are served under host names and a
request to any host, listed ad hosts included, is recorded instead of leaving
the machine. https arrives as CONNECT host:443 and is recorded and refused with
a 403. With `unreachable` every request is recorded and its connection closed
unanswered, as if its host could not be reached."""
import http.server
import threading
import urllib.parse


class FixtureProxy:
    def __init__(self, unreachable=False):
        # (host, path) -> (status, headers, body); host without port, lower case
        self.pages = {}
        self.requests = []  # (method, host, path)
        self.lock = threading.Lock()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _record(self, host, path):
                with proxy.lock:
                    proxy.requests.append((self.command, host, path))

            def do_CONNECT(self):
                host = self.path.rsplit(":", 1)[0].lower()
                self._record(host, "")
                self.close_connection = True
                if unreachable:
                    return
                self.send_response(403)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def _serve(self):
                target = urllib.parse.urlsplit(self.path)
                host = (target.hostname or self.headers.get("Host", "").split(":")[0]).lower()
                path = target.path or "/"
                self._record(host, path + ("?" + target.query if target.query else ""))
                if unreachable:
                    self.close_connection = True
                    return
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                status, headers, body = proxy.pages.get((host, path), (404, {}, "not found"))
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                if "Content-Type" not in headers:
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            do_GET = _serve
            do_POST = _serve
            do_HEAD = _serve

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a page that goes away mid-answer is no failure of the fixture

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def address(self):
        return f"http://127.0.0.1:{self.port}"

    def serve(self, host, path, body, status=200, headers=None):
        self.pages[(host, path)] = (status, headers or {}, body)

    def hosts(self):
        with self.lock:
            return {host for _, host, _ in self.requests}

    def hits(self, host, path=None):
        with self.lock:
            return [r for r in self.requests if r[1] == host and (path is None or r[2] == path)]

    def close(self):
        self.server.shutdown()
