"""The launch page's site, run as a process of its own by the runner:

  python3 -m sandbox.runner.site_server CONFIG.json

Serves the stand-in launch page over HTTPS on loopback as the world's
page.site shapes it, keeps what the page reports in page.jsonl, answers the
page's start request as Parley would (parley.jsonl), and holds a port that
accepts connections and never answers (for a DevTools port that is dead).
Writes its ports to the config's portsFile once everything listens.
"""
import http.server
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from pathlib import Path

from sandbox.runner import clock

LAUNCH_PATH = "/soft/launchMiniGame.html"
REDIRECT_TARGET = "/soft/miniGame.html"
# A 1 x 1 transparent PNG.
PIXEL = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                      "1f15c4890000000d49444154789c6360000002000154a24f5d00000000"
                      "49454e44ae426082")


def _append(path, entry):
    entry = dict(entry)
    entry.setdefault("atMs", clock.now_ms())
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry, ensure_ascii=False) + "\n")


class Quiet(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        with open(self.server.config["accessLog"], "a") as log:
            log.write("%s %s\n" % (self.address_string(), format % args))

    def answer(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class SiteHandler(Quiet):
    def do_GET(self):
        config = self.server.config
        site = config["site"]
        url = urllib.parse.urlsplit(self.path)
        page_dir = Path(config["pageDir"])
        if url.path == LAUNCH_PATH:
            if site["browserDies"]:
                # The browser goes away while it asks for the launch page.
                pid = int(Path(config["chromiumPidFile"]).read_text())
                _append(config["pageRecord"], {"event": "browserKilled", "pid": pid})
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.close_connection = True
                return
            if site["redirect"]:
                return self.answer(302, headers=[("Location", REDIRECT_TARGET + "?" + url.query)])
            if site["status"] != 200:
                # A failing server: the status and nothing else.
                return self.answer(site["status"])
            return self.answer(200, (page_dir / "launchMiniGame.html").read_bytes(),
                               "text/html; charset=utf-8")
        if url.path == REDIRECT_TARGET:
            return self.answer(200, (page_dir / "launchMiniGame.html").read_bytes(),
                               "text/html; charset=utf-8")
        if url.path == "/soft/launch.js":
            return self.answer(200, (page_dir / "launch.js").read_bytes(),
                               "text/javascript; charset=utf-8")
        if url.path == "/soft/frame.html":
            return self.answer(200, (page_dir / "frame.html").read_bytes(),
                               "text/html; charset=utf-8")
        if url.path == "/soft/page-config.js":
            settings = {key: site[key] for key in ("signDelayMs", "consoleText", "otherConsole",
                                                    "button", "frames", "lateFrameMs",
                                                    "loadDelayMs")}
            settings["parley"] = f"http://127.0.0.1:{self.server.parley_port}"
            return self.answer(200, ("window.PAGE_CONFIG = " + json.dumps(settings) + ";\n").encode(),
                               "text/javascript; charset=utf-8")
        if url.path == "/soft/slow.png":
            time.sleep(site["loadDelayMs"] / 1000)
            return self.answer(200, PIXEL, "image/png")
        return self.answer(404)

    def do_POST(self):
        config = self.server.config
        if urllib.parse.urlsplit(self.path).path != "/page-record":
            return self.answer(404)
        length = min(int(self.headers.get("Content-Length") or 0), 1 << 20)
        try:
            entry = json.loads(self.rfile.read(length).decode("utf-8"))
        except ValueError:
            return self.answer(400)
        if isinstance(entry, dict):
            # The page stamps what it saw with its wall clock; the record
            # keeps it on the world's clock.
            seen = entry.pop("atMs", None)
            if isinstance(seen, int) and not isinstance(seen, bool):
                entry["atMs"] = clock.from_wall_ms(seen)
            _append(config["pageRecord"], entry)
        self.answer(204)


class ParleyHandler(Quiet):
    """The stand-in Parley's loopback endpoint that a launch page asks to start a mini app."""

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        cors = [("Access-Control-Allow-Origin", "*")]
        if url.path != "/startMiniApp":
            return self.answer(404, headers=cors)
        mini_app_id = urllib.parse.parse_qs(url.query).get("mid", [""])[0]
        _append(self.server.config["parleyRecord"], {"miniAppId": mini_app_id})
        self.answer(200, b"started", headers=cors)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def _hold_silently(listener):
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)  # accepted, never answered, never closed


def main():
    config = json.loads(Path(sys.argv[1]).read_text())
    site = Server(("127.0.0.1", 0), SiteHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(config["cert"], config["key"])
    site.socket = context.wrap_socket(site.socket, server_side=True)
    parley = Server(("127.0.0.1", 0), ParleyHandler)
    for server in (site, parley):
        server.config = config
    site.parley_port = parley.server_address[1]
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    for target in (site.serve_forever, parley.serve_forever, lambda: _hold_silently(silent)):
        threading.Thread(target=target, daemon=True).start()
    ports = Path(config["portsFile"])
    ports.with_suffix(".tmp").write_text(json.dumps({
        "site": site.server_address[1], "parley": parley.server_address[1],
        "silent": silent.getsockname()[1]}))
    ports.with_suffix(".tmp").rename(ports)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
