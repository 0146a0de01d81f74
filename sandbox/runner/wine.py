"""Wine prefixes and displays that stay inside one folder of ours.

Facts this depends on: a new prefix links Desktop and friends into $HOME, so
the template replaces them with real folders and every call gets its own HOME
and TMPDIR; the wineserver's socket lives under TMPDIR, so one prefix keeps
one TMPDIR; Wine's helpers inherit the pipes of whoever starts them, so every
Wine process here writes to files and runs in a session of its own.
"""
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
WINE_DLL_DIR = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"

# Quiet crashes (no winedbg dialog hanging a headless run), no window manager
# stalls on Xvfb, and Chinese text drawn with a Chinese font (Debian's
# fonts-wqy-microhei) as Windows links one to its dialog fonts.
PREFIX_SETTINGS = r"""Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""
"Auto"="1"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"="wqy-microhei.ttc,WenQuanYi Micro Hei"
"MS Shell Dlg"="wqy-microhei.ttc,WenQuanYi Micro Hei"
"Microsoft Sans Serif"="wqy-microhei.ttc,WenQuanYi Micro Hei"
"""


class Wine:
    """Runs Wine programs against one prefix with a private HOME and TMPDIR."""

    def __init__(self, prefix, home, tmp, log_path, display=None):
        self.prefix = Path(prefix)
        self.home = Path(home)
        self.tmp = Path(tmp)
        self.log_path = Path(log_path)
        self.display = display
        for folder in (self.home, self.tmp):
            folder.mkdir(parents=True, exist_ok=True)

    def env(self, extra=None):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": DLL_OVERRIDES,
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }
        if self.display:
            env["DISPLAY"] = self.display
        if extra:
            env.update(extra)
        return env

    def _log(self):
        return open(self.log_path, "ab")

    def run(self, args, timeout=120, extra_env=None):
        with self._log() as log:
            return subprocess.run(args, env=self.env(extra_env), stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, timeout=timeout,
                                  start_new_session=True).returncode

    def start(self, args, extra_env=None):
        with self._log() as log:
            return subprocess.Popen(args, env=self.env(extra_env), stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log, start_new_session=True)

    def start_server(self):
        """A wineserver that outlives each call, so calls after the first start fast."""
        self.run(["wineserver", "-p"], timeout=30)

    def stop_server(self):
        try:
            self.run(["wineserver", "-k"], timeout=30)
        except subprocess.TimeoutExpired:
            pass
        try:
            self.run(["wineserver", "-w"], timeout=30)
        except subprocess.TimeoutExpired:
            pass

    def drive_c(self):
        return self.prefix / "drive_c"

    def unix_path(self, windows_path):
        """C:\\a\\b -> <prefix>/drive_c/a/b"""
        if len(windows_path) < 3 or windows_path[1:3] != ":\\" or windows_path[0].upper() != "C":
            raise ValueError(f"not a path on drive C: {windows_path}")
        parts = [p for p in windows_path[3:].split("\\") if p]
        return self.drive_c().joinpath(*parts)


def make_template(target, work):
    """Makes a clean prefix at target (its wineserver stopped), using work for HOME/TMPDIR."""
    target = Path(target)
    work = Path(work)
    wine = Wine(target, work / "home", work / "tmp", work / "template.log")
    wine.run(["wineboot", "-i"], timeout=300)
    wine.run(["wineserver", "-w"], timeout=120)
    # Real folders instead of links into $HOME, before anything writes there.
    users = target / "drive_c" / "users"
    for user in users.iterdir() if users.exists() else []:
        for entry in user.iterdir():
            if entry.is_symlink():
                entry.unlink()
                entry.mkdir()
    settings = work / "prefix-settings.reg"
    settings.write_text(PREFIX_SETTINGS, encoding="utf-8")
    wine.run(["wine", "regedit", "/S", str(settings)], timeout=120)
    wine.stop_server()
    (target / ".update-timestamp").write_text("disable\n")
    return target


def copy_prefix(template, target):
    subprocess.run(["cp", "-a", str(template), str(target)], check=True)
    for leftover in Path(target).glob("wineserver*"):
        leftover.unlink()


class Xvfb:
    """A private X display for one world or one test run."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
             "1280x1024x24"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_fd, "rb") as pipe:
            while time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk or chunk == b"\n":
                    break
                number += chunk
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)
