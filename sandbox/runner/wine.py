"""Wine prefixes and displays that stay inside one folder of ours.

Facts this depends on: a new prefix links Desktop and friends into $HOME, so
the template replaces them with real folders and every call gets its own HOME
and TMPDIR; the wineserver's socket lives under TMPDIR, so one prefix keeps
one TMPDIR; Wine's helpers inherit the pipes of whoever starts them, so every
Wine process here writes to files and runs in a session of its own.
"""
import fcntl
import hashlib
import os
import shlex
import shutil
import signal
import subprocess
import time
from pathlib import Path

DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
WINE_DLL_DIR = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
WINESERVER64 = "/usr/lib/wine/wineserver64"


# The Windows version every template is set to (winecfg's name for it).
TEMPLATE_WINDOWS = "win10"


class Wine32Missing(Exception):
    """The 32-bit Wine is not set up here: what is missing."""


def wine32_dir():
    """Where scripts/setup-wine32.sh keeps the 32-bit Wine and its status."""
    return Path(os.environ.get("PENNANT_WINE32_DIR")
                or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
                / "pennant" / "wine32")


# The Unix locale each world's Wine runs in: Wine takes the Windows locale and
# its code pages from it.
UNIX_LOCALES = {"zh-CN": "zh_CN.UTF-8", "en-US": "C.UTF-8"}


def locale_dir():
    """A folder of compiled Unix locales (LOCPATH) that holds zh_CN.UTF-8,
    made once with localedef from the system's locale sources: the machine's
    own locales stay as they are."""
    root = Path(os.environ.get("PENNANT_LOCALE_DIR")
                or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
                / "pennant" / "locales")
    made = root / "zh_CN.UTF-8"
    if (made / "LC_CTYPE").exists():
        return root
    root.mkdir(parents=True, exist_ok=True)
    with open(root / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (made / "LC_CTYPE").exists():
            work = root / f".making-{os.getpid()}"
            shutil.rmtree(work, ignore_errors=True)
            status = subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8", str(work)],
                                    capture_output=True, text=True)
            # localedef warns (status 1) on some sources and still writes the locale.
            if not (work / "LC_CTYPE").exists():
                raise RuntimeError("localedef could not make zh_CN.UTF-8 (is the locales "
                                   "package installed?): " + status.stderr.strip())
            os.rename(work, made)
    return root


def wine32_root():
    """The unpacked i386 Wine's root folder; Wine32Missing says why there is none."""
    status = wine32_dir() / "wine32.env"
    if not status.exists():
        raise Wine32Missing(f"the 32-bit Wine is not set up ({status} is missing: "
                            "run scripts/setup.sh as root)")
    values = {}
    for line in status.read_text().splitlines():
        for word in shlex.split(line):
            key, _, value = word.partition("=")
            values[key] = value
    if "PENNANT_WINE32_MISSING" in values:
        raise Wine32Missing("the 32-bit Wine is not available: " + values["PENNANT_WINE32_MISSING"])
    root = Path(values.get("PENNANT_WINE32_ROOT", ""))
    if not (root / "usr/lib/wine/wine").exists():
        raise Wine32Missing(f"the 32-bit Wine's root is gone: {root}")
    return root


def wine32_available():
    try:
        wine32_root()
        return True
    except Wine32Missing:
        return False

# Quiet crashes (no winedbg dialog hanging a headless run), no window manager
# stalls on Xvfb, and Chinese text drawn with a Chinese font (Debian's
# fonts-wqy-microhei) as Windows links one to its dialog fonts.
# Four of Wine's services that start with every prefix are left off: the
# event log (a svchost of its own), the network drivers behind the system's
# iphlpapi (a world's launcher asks the stand-in for its TCP table; nothing
# else asks) and the device notifications of plug and play. None is asked
# for by the launcher, its stand-ins or the world's programs, and together
# they cost every world's start about 0.3 CPU-seconds.
PREFIX_SETTINGS = r"""Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Eventlog]
"Start"=dword:00000004

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\NDIS]
"Start"=dword:00000004

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\nsiproxy]
"Start"=dword:00000004

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\PlugPlay]
"Start"=dword:00000004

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

    def __init__(self, prefix, home, tmp, log_path, display=None, wine32=None, winearch="win64",
                 locale=None):
        """wine32: the i386 Wine's root, when 32-bit programs are to run (under
        qemu-i386); winearch "win32" makes a 32-bit Windows (needs wine32);
        locale: "zh-CN" or "en-US" (None: the caller's own)."""
        self.locale = locale
        self.prefix = Path(prefix)
        self.wine32 = Path(wine32) if wine32 else None
        self.winearch = winearch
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
            "WINEARCH": self.winearch,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": DLL_OVERRIDES,
            "LANG": os.environ.get("LANG", "C.UTF-8"),
        }
        if self.locale:
            env["LANG"] = env["LC_ALL"] = UNIX_LOCALES[self.locale]
            if self.locale != "en-US":
                env["LOCPATH"] = str(locale_dir())
        if self.display:
            env["DISPLAY"] = self.display
        if self.wine32:
            # Both loaders share the system's 64-bit wineserver; the i386 ld.so
            # and libraries come from the root through qemu's prefix.
            env["QEMU_LD_PREFIX"] = str(self.wine32)
            env["WINESERVER"] = WINESERVER64
        # The runner's own settings reach a start wrapper.
        env.update({k: v for k, v in os.environ.items() if k.startswith("PENNANT_SANDBOX_")})
        if extra:
            env.update(extra)
        return env

    def _log(self):
        return open(self.log_path, "ab")

    def command(self, args):
        """args with "wine", "wineserver" and "wineboot" as this prefix runs them;
        a "wine" start through PENNANT_SANDBOX_START_WRAPPER when it names a
        program (which is given the whole command, as a debugger would be)."""
        wrapper = os.environ.get("PENNANT_SANDBOX_START_WRAPPER")
        command = self._command(args)
        return [wrapper, *command] if wrapper and args[0] == "wine" else command

    def _command(self, args):
        if not self.wine32:
            return list(args)
        loader = str(self.wine32 / "usr/lib/wine" / ("wine" if self.winearch == "win32" else "wine64"))
        first, rest = args[0], list(args[1:])
        if first == "wine":
            return [loader, *rest]
        if first == "wineserver":
            return [WINESERVER64, *rest]
        if first == "wineboot":
            return [loader, "wineboot", *rest]
        return list(args)

    def run(self, args, timeout=120, extra_env=None):
        args = self.command(args)
        with self._log() as log:
            return subprocess.run(args, env=self.env(extra_env), stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log, timeout=timeout,
                                  start_new_session=True).returncode

    def start(self, args, extra_env=None):
        args = self.command(args)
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


def template_tag():
    """A short digest of the settings make_template writes: a prefix kept
    from a template made with other settings is out of date."""
    return hashlib.sha256((PREFIX_SETTINGS + TEMPLATE_WINDOWS).encode()).hexdigest()[:8]


class TemplateIncomplete(RuntimeError):
    """wineboot left the prefix without a part every world needs."""


# Seen on a loaded machine: wineboot ended and left a win64 prefix without
# its 32-bit system folder.
TEMPLATE_BOOTS = 2


def _missing(target, wine32, winearch):
    """What a made prefix lacks of what every world needs, or None."""
    windows = Path(target) / "drive_c" / "windows"
    needed = [Path(target) / "system.reg", windows / "system32" / "kernel32.dll"]
    if wine32 and winearch == "win64":
        needed.append(windows / "syswow64" / "kernel32.dll")
    return next((path for path in needed if not path.exists()), None)


def make_template(target, work, wine32=None, winearch="win64"):
    """Makes a clean prefix at target (its wineserver stopped), using work for
    HOME/TMPDIR. With wine32 (the i386 Wine's root) a win64 prefix gets its
    32-bit half (syswow64) too; winearch "win32" makes a 32-bit Windows. A
    prefix that wineboot left incomplete is made again, once; then
    TemplateIncomplete says what it lacks."""
    target = Path(target)
    work = Path(work)
    wine = Wine(target, work / "home", work / "tmp", work / "template.log", wine32=wine32,
                winearch=winearch)
    for boot in range(1, TEMPLATE_BOOTS + 1):
        wine.run(["wineboot", "-i"], timeout=600)
        wine.run(["wineserver", "-w"], timeout=120)
        missing = _missing(target, wine32, winearch)
        if missing is None:
            break
        if boot == TEMPLATE_BOOTS:
            raise TemplateIncomplete(f"Wine's wineboot left the prefix without {missing}, "
                                     f"{TEMPLATE_BOOTS} times (see {work / 'template.log'})")
        wine.stop_server()
        remove_tree(target)
    if wine32:
        # The i386 user32 needs zlib1.dll, which the prefix's 32-bit system
        # folder lacks (the 64-bit one has its own).
        system = "system32" if winearch == "win32" else "syswow64"
        shutil.copyfile(Path(wine32) / "usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll",
                        target / "drive_c" / "windows" / system / "zlib1.dll")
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
    # Set once here, so that a world of the usual Windows need not run winecfg.
    wine.run(["wine", "winecfg", "-v", TEMPLATE_WINDOWS], timeout=120)
    wine.stop_server()
    (target / ".update-timestamp").write_text("disable\n")
    return target


def shared_template(template, winearch, work):
    """The template for a kind of Windows: the test run's own (win64), or one
    made once beside it for win32, under a lock, the first time a world asks."""
    if winearch == "win64":
        return Path(template)
    target = Path(str(template) + "-" + winearch)
    with open(str(target) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (target / "system.reg").exists():
            remove_tree(target)
            make_template(target, Path(work), wine32=wine32_root(), winearch=winearch)
    return target


# Wine's own libraries and data in its Windows folder: over a gigabyte that no
# world writes, hard-linked from the template instead of copied (a copy took
# seconds of every world, and the rest of the folder another 110 MB). Whoever
# replaces one of them in a world unlinks it first (run._copy), so the
# template is never written through a link.
SHARED_FOLDERS = ("drive_c/windows",)
COPIED_SUFFIXES = (".ini", ".log", ".txt", ".reg")


def _shared(relative):
    text = relative.as_posix()
    return (any(text.startswith(folder + "/") for folder in SHARED_FOLDERS)
            and relative.suffix.lower() not in COPIED_SUFFIXES)


def copy_prefix(template, target):
    """A world's own prefix from the template: the registry, settings and
    everything else copied, Wine's own files linked."""
    template, target = Path(template), Path(target)
    # cp links the whole tree in one pass; what a world may write is then
    # made a copy of its own.
    subprocess.run(["cp", "-a", "--link", str(template), str(target)], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for leftover in target.glob("wineserver*"):  # the stopped server's
        if leftover.is_dir():
            remove_tree(leftover)
        else:
            leftover.unlink()
    for folder, _, files in os.walk(target):
        relative = Path(folder).relative_to(target)
        for name in files:
            if _shared(relative / name):
                continue
            copy = Path(folder, name)
            if copy.is_symlink():
                continue
            copy.unlink()
            shutil.copy2(template / relative / name, copy)


class GivenDisplay:
    """A display someone else started and stops."""

    def __init__(self, display):
        self.display = display

    def stop(self):
        pass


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
