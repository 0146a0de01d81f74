"""The real launch page: a throwaway certificate for the launch-page host, the
site (site_server.py) on loopback, and a headless Chromium with a fresh
profile that reaches the host at that site and offers DevTools on loopback
only. Everything started here is ended by its process group when the run
ends, whatever the launcher did."""
import base64
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

from . import clock

# The browser binary itself: /usr/bin/chromium is a shell wrapper that adds flags.
CHROMIUM = os.environ.get("PENNANT_CHROMIUM", "/usr/lib/chromium/chromium")
PAGE_DIR = Path(__file__).resolve().parent.parent / "page"
RUNNER_ROOT = Path(__file__).resolve().parent.parent.parent


def _die_with_the_runner():
    """In the child before it runs: a runner that is killed outright takes it along."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class PageUnavailable(Exception):
    """Chromium or the site could not be started: why."""


def launch_host(build_dir):
    """The launch-page host the launcher was built with."""
    cache = Path(build_dir) / "CMakeCache.txt"
    if cache.exists():
        for line in cache.read_text(errors="replace").splitlines():
            if line.startswith("PENNANT_LAUNCH_HOST:"):
                return line.split("=", 1)[1]
    return "minigame.parley.example"


def _closed_port():
    """A loopback port that nothing listens on (just freed)."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def _ended(process):
    """Whether the process has ended, leaving it unreaped: stop() still ends
    the rest of its group by its id, which stays its own until it is reaped."""
    try:
        return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def _wait(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.02)
    raise PageUnavailable(f"{what} within {seconds} s")


class RealPage:
    def __init__(self, work, host, site):
        self.work = Path(work)
        self.host = host
        self.site = site
        self.folder = self.work / "site"
        self.profile = self.work / "chromium-profile"
        self.page_record = self.folder / "page.jsonl"
        self.parley_record = self.folder / "parley.jsonl"
        self.processes = {}
        self.ports = None
        self.devtools_path = None
        self.started_ms = None
        self.ready_ms = None  # from the start to DevTools answering

    def _certificate(self):
        key, cert = self.folder / "key.pem", self.folder / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(key), "-out",
                        str(cert), "-days", "2", "-subj", f"/CN={self.host}", "-addext",
                        f"subjectAltName=DNS:{self.host}"],
                       check=True, capture_output=True)
        # Chromium trusts this one key and nothing else it does not know.
        public = subprocess.run(["openssl", "x509", "-in", str(cert), "-pubkey", "-noout"],
                                check=True, capture_output=True).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public,
                             check=True, capture_output=True).stdout
        digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                                check=True, capture_output=True).stdout
        return key, cert, base64.b64encode(digest).decode()

    def start(self):
        self.started_ms = clock.now_ms()
        if not Path(CHROMIUM).exists():
            raise PageUnavailable(f"{CHROMIUM} is not installed (scripts/setup.sh installs it)")
        self.folder.mkdir(parents=True, exist_ok=True)
        try:
            key, cert, spki = self._certificate()
        except (OSError, subprocess.CalledProcessError) as error:
            raise PageUnavailable(f"no certificate for {self.host}: {error}")
        ports_file = self.folder / "ports.json"
        config = self.folder / "site.json"
        config.write_text(json.dumps({
            "cert": str(cert), "key": str(key), "pageDir": str(PAGE_DIR), "site": self.site,
            "pageRecord": str(self.page_record), "parleyRecord": str(self.parley_record),
            "portsFile": str(ports_file), "chromiumPidFile": str(self.folder / "chromium.pid"),
            "accessLog": str(self.folder / "access.log")}))
        with open(self.folder / "site.log", "wb") as log:
            self.processes["site"] = subprocess.Popen(
                [sys.executable, "-m", "sandbox.runner.site_server", str(config)],
                cwd=RUNNER_ROOT, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=_die_with_the_runner)
        self.ports = json.loads(_wait("the site did not start", lambda: ports_file.exists()
                                      and ports_file.read_text(), 10))
        site_port = _closed_port() if self.site["refuse"] else self.ports["site"]
        with open(self.folder / "chromium.log", "wb") as log:
            # Never a pipe: the browser's children would hold it open.
            self.processes["chromium"] = subprocess.Popen(
                [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-proxy-server", f"--user-data-dir={self.profile}",
                 "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                 f"--host-resolver-rules=MAP {self.host} 127.0.0.1:{site_port}",
                 f"--ignore-certificate-errors-spki-list={spki}", "about:blank"],
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=_die_with_the_runner)
        (self.folder / "chromium.pid").write_text(str(self.processes["chromium"].pid))

    def wait_ready(self):
        """Until the browser's DevTools answer: the world is built meanwhile."""
        active = self.profile / "DevToolsActivePort"

        def devtools_port():
            if _ended(self.processes["chromium"]):
                raise PageUnavailable("Chromium ended at its start (see chromium.log)")
            lines = active.read_text().splitlines() if active.exists() else []
            return lines if len(lines) >= 2 else None
        port, self.devtools_path = _wait("Chromium offered no DevTools port", devtools_port, 30)
        self.ports["devtools"] = int(port)

        # Here, not at the top: every world imports this module, few run Chromium.
        import urllib.request

        def answers():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/version", timeout=2):
                    return True
            except OSError:
                return False
        _wait("Chromium's DevTools did not answer", answers, 15)
        self.ready_ms = clock.now_ms() - self.started_ms

    def devtools(self):
        """(port, path) that the bridge is to use."""
        if self.site["devtools"] == "silent":
            return self.ports["silent"], self.devtools_path
        return self.ports["devtools"], self.devtools_path

    def describe(self):
        return {"engine": "chromium", "processes": {name: p.pid for name, p in self.processes.items()},
                "profile": str(self.profile), "readyMs": self.ready_ms}

    def stop(self):
        """Ends the browser and the site, each with every process of its group.

        A group is signalled only while its first process is not yet reaped:
        until then no one else can have its id. Once reaped, the id is free,
        and every Wine program of a world leads a group of its own: a second
        signal after the ids wrapped around could end another world's launcher."""
        for process in self.processes.values():
            if process.returncode is not None:
                continue
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
