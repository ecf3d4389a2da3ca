"""Invented fixture sites in the shapes the local catalog reads, served on
loopback in place of the four provider sites: https for the two named hosts
(a CA made by openssl when the test runs), plain http for the two IPv4
literals. Every request is logged with its host and user agent."""
import http.server
import os
import ssl
import subprocess
import threading

ANIWORLD = "aniworld.to"
ANIWATCH = "aniwatchtv.to"
SERIENSTREAM = "186.2.163.237"
FILMO = "91.202.233.231"


def page(body, head=""):
    return f"<!doctype html><html><head>{head}</head><body>{body}</body></html>"


def episode_row(slug, season, number, name):
    return (f'<tr data-episode-id="{season}-{number}"><td><a itemprop="url" '
            f'href="/anime/stream/{slug}/staffel-{season}/episode-{number}">'
            f'<span class="seasonEpisodeTitle">{name}</span></a></td>'
            f'<td><img class="flag" src="/public/img/german.svg"></td></tr>')


def film_card(n):
    return (f'<div class="card"><a href="/movies/lichtung-{n}"><img src="/covers/{n}.jpg" alt="Lichtung {n}">'
            f'<span class="swiper-card-title">Lichtung {n}</span></a></div>')


def series_rows(numbers):
    return "<table>" + "".join(
        f'<tr class="episode-row"><th>{n}</th><td class="episode-title-cell"><strong>Wache {n}</strong></td></tr>'
        for n in numbers) + "</table>"


def build_pages(seasons=2):
    """host -> path (with query) -> page text."""
    title = page(
        '<h1>Glockenwald</h1><a href="https://myanimelist.net/anime/4711">MAL</a>'
        '<span itemprop="startDate" content="2019-04-01"></span><div class="seri_des">Ein Wald voller Glocken.</div>'
        + "".join(f'<a href="/anime/stream/glockenwald/staffel-{n}">Staffel {n}</a>' for n in range(1, seasons + 1))
        + "<table>" + episode_row("glockenwald", 1, 1, "Der erste Ton") + episode_row("glockenwald", 1, 2, "") + "</table>")
    aniworld = {
        "/animes": page('<a href="/anime/stream/glockenwald" data-alternative-title="Bells of the Grove">Glockenwald</a>'
                        '<a href="/anime/stream/nebelhafen" data-alternative-title="">Nebelhafen</a>'),
        "/anime/stream/glockenwald": title,
    }
    for n in range(2, seasons + 1):
        aniworld[f"/anime/stream/glockenwald/staffel-{n}"] = page(
            "<table>" + "".join(episode_row("glockenwald", n, e, f"Folge {n}.{e}") for e in (1, 2, 3)) + "</table>")
    aniwatch = {
        "/?s=Glockenwald": page('<div class="flw-item"><a title="Glockenwald" href="/glockenwald-episode-1-english-dub">G</a></div>'),
    }
    filmo = {
        "/": page("".join(film_card(n) for n in range(1, 26))),
        "/movies/eisfeld": page('<div class="cf-chl-widget"></div>', "<title>Just a moment...</title>"),
    }
    serienstream = {
        "/serie/turmwache": page('<h1>Turmwache</h1><a href="/serie/turmwache/staffel-1">1</a><a href="/serie/turmwache/staffel-2">2</a>' + series_rows([1, 2])),
        "/serie/turmwache/staffel-2": page(series_rows([1])),
    }
    return {ANIWORLD: aniworld, ANIWATCH: aniwatch, FILMO: filmo, SERIENSTREAM: serienstream}


def make_certificates(folder, hosts):
    """A throwaway CA and a server certificate for the hosts; answers (ca, cert, key) paths."""
    ca_key, ca, key, csr, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "srv.key", "srv.csr", "srv.pem"))
    ext = os.path.join(folder, "srv.ext")
    with open(ext, "w") as handle:
        handle.write("subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\nextendedKeyUsage=serverAuth\n")
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Tovel fixture CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={hosts[0]}")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    return ca, cert, key


def serve_tls(handler, cert, key):
    """A threading HTTPS server on a free loopback port, already serving."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Sites:
    """One loopback server per scheme; pages chosen by the Host header."""

    def __init__(self, pages, folder):
        self.pages = pages
        self.log = []
        self.lock = threading.Lock()
        sites = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                host = (self.headers.get("Host") or "").split(":")[0]
                with sites.lock:
                    sites.log.append({"host": host, "path": self.path, "agent": self.headers.get("User-Agent")})
                body = sites.pages.get(host, {}).get(self.path)
                status = 200 if body is not None else 404
                data = (body if body is not None else "nicht gefunden").encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.ca, cert, key = make_certificates(folder, [ANIWORLD, ANIWATCH])
        self.secure = serve_tls(Handler, cert, key)
        self.plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.plain.serve_forever, daemon=True).start()

    def routes(self):
        secure, plain = self.secure.server_address[1], self.plain.server_address[1]
        return ",".join([f"{ANIWORLD}:443={secure}", f"{ANIWATCH}:443={secure}",
                         f"{SERIENSTREAM}:80={plain}", f"{FILMO}:80={plain}"])

    def requests(self):
        with self.lock:
            return list(self.log)

    def close(self):
        for server in (self.secure, self.plain):
            server.shutdown()
