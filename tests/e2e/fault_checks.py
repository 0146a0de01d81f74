"""What must hold in a launch whatever Windows call failed in it: the
launches whose calls the fault runs fail one by one, the pairs of a trace,
and the checks of a world's outputs (tests/e2e/faults and FaultSliceTest)."""
import hashlib
import json
import os
import re
import subprocess
import sys
import zipfile
import zlib
from pathlib import Path

from e2e import log_texts

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "sandbox"))
from runner import wine, world as world_module  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
RUNNER = ROOT / "sandbox" / "pennant-sandbox"
BUILD = Path(os.environ.get("PENNANT_BUILD_DIR", ROOT / "build" / "x64"))
ARGS = ["/miniappid=pm01c7e2a94b3d5f10", "/startfrom=link"]
FOLDER = "C:\\Games\\Pennant\\"
SHORTCUT = "星河跳跳乐(Parley小游戏).lnk"
PAGE_AT_ONCE = {"loadEndMs": 0, "signMs": 0}
# The launcher's exit code when it ends because memory ran out.
OUT_OF_MEMORY_EXIT = 8  # ERROR_NOT_ENOUGH_MEMORY
# The launches whose calls are failed one by one, and the longest time each
# path's own timers allow (the two-minute time-out of the view, the login's
# polls, the boxes, the exit delay), with room for a loaded machine.
LAUNCHES = {
    "daily": ({"page": PAGE_AT_ONCE, "launcher": {
        "browserCore": "all", "resourcesExtracted": True,
        "registered": {"InstallLocation": FOLDER, "MainEXE": "Pennant.exe"},
        "shortcut": {"name": SHORTCUT, "target": FOLDER + "Pennant.exe",
                     "arguments": " ".join(ARGS)}}}, 150),
    "first": ({"page": PAGE_AT_ONCE}, 150),
    "login": ({"page": PAGE_AT_ONCE, "prompts": ["ok"],
               "parley": {"running": False, "loggedIn": False, "loginAfterSeconds": 4}}, 200),
    "install": ({"parley": {"packedVersion": None}, "prompts": ["ok"]}, 60),
    "xp": ({"windows": "winxp", "prompts": ["ok"]}, 60),
}
# The small slice the test command runs: a few families, each on the path it
# reaches (function, launch).
SLICE = [("ADVAPI32.dll!RegOpenKeyExW", "daily"), ("KERNEL32.dll!MoveFileExW", "first"),
         ("USER32.dll!SetTimer", "daily"), ("SHELL32.dll!IPersistFile::Save", "first"),
         ("msvcrt.dll!malloc", "daily"), ("USER32.dll!MessageBoxW", "install"),
         ("USER32.dll!SetTimer", "login")]
# The boxes the launcher shows: any other (a runtime's error box) is a crash.
INSTALL = "使用Parley小游戏需要先安装Parley，是否现在安装？"
LOGIN = "使用Parley小游戏需要先登录Parley，是否拉起Parley登陆？"
UPGRADE = "已为你自动升级Parley，请勿关闭" + " " * 35 + "\n升级后即可畅玩小游戏"
XP = "暂不支持Windows XP及更老的系统"
LAUNCHER_BOXES = {("温馨提示", text) for text in (INSTALL, LOGIN, UPGRADE, XP)}
CRASH_MARKS = ("Unhandled exception", "Unhandled page fault", "Unhandled illegal instruction",
               "Unhandled stack overflow", "Unhandled privileged instruction", "abnormal program")
HEAP = "heap"
# The shell's error box, as Wine's shell32 captions it in the worlds' locales.
SHELL_ERROR_CAPTIONS = {"Error", "错误"}
# The temporary files the launcher may leave in the user's temporary folder:
# a resource written through one whose move failed ("NatterRes", of which
# the system takes three characters).
TEMPORARY_FILE = re.compile(r"C:\\users\\[^\\]+\\Temp\\Nat[0-9a-fA-F]{1,4}\.tmp", re.IGNORECASE)


def run_world(world, out, display, launcher, arguments=ARGS):
    completed = subprocess.run(
        [sys.executable, str(RUNNER), "run", "-", "--out", str(out), "--build", str(BUILD),
         "--launcher", launcher, "--display", display, "--", *arguments],
        input=json.dumps(world), capture_output=True, text=True, timeout=1200)
    return completed.returncode, completed.stderr


RECORD_START = re.compile(r"(FATAL|ERROR|WARN|INFO|TRACE|DEBUG)\t[^\t]*\t\d+\t")


def log_records(path):
    """Each record of log.txt as (level, file, line, function, message); a
    message may hold line breaks (a command line, a console text), so a
    record starts only where a level, a file and a line number do."""
    records = []
    text = path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""
    for line in text.split("\n"):
        if RECORD_START.match(line) and line.count("\t") >= 4:
            records.append(line.split("\t", 4))
        elif records:
            records[-1][4] += "\n" + line
    if records and records[-1][4].endswith("\n"):
        records[-1][4] = records[-1][4][:-1]
    return [tuple(r) for r in records]


def validate(world):
    """Raises ValueError for a world the runner would refuse."""
    try:
        world_module.load(world)
    except world_module.WorldError as error:
        raise ValueError(str(error))


def jsonl(path):
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line] \
        if path.exists() else []


def site_key(row):
    key = (row["function"], row["site"])
    return key + (tuple(row["callers"][:3]),) if row["family"] == HEAP else key


def pairs_of(trace, functions):
    """One (function, call number) per distinct call site: its first call."""
    seen = {}
    for row in trace:
        if functions and not any(row["function"] == f or row["function"].endswith("!" + f)
                                 for f in functions):
            continue
        seen.setdefault(site_key(row), row)
    return sorted(seen.values(), key=lambda r: (r["function"], r["call"]))


def baseline_of(out):
    """What the launch writes when nothing fails: its trace world's changes
    and uninstall entry."""
    changes = json.loads((out / "drive-changes.json").read_text())
    return {"drive": set(sum(changes.values(), [])),
            "entry": json.loads((out / "registry.json").read_text())}


def first_call(trace, function):
    """The first traced call of a function (NAME or LIBRARY!NAME), or None."""
    return next((row for row in trace if row["function"] == function
                 or row["function"].endswith("!" + function)), None)


def symbols(launcher, offsets):
    """The function at each offset of the launcher's image (x86: the shipped
    file, named through its debug file; x64: the x86_64 build)."""
    if launcher == "x64":
        tool, image, base = "x86_64-w64-mingw32-addr2line", BUILD / "app" / "Pennant.exe", 0x140000000
    else:
        tool, image = "i686-w64-mingw32-addr2line", BUILD.parent / "x86" / "app" / "Pennant.exe.debug"
        base = 0x400000
    # A return address is just past its call: the call's own line is one byte before.
    listed = subprocess.run([tool, "-f", "-C", "-e", str(image), *[hex(base + o - 1) for o in offsets]],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    return listed[0::2]


def first_call_from(trace, function, symbol, launcher):
    """The first traced call of a function whose site or callers lie in a
    function whose name holds symbol, or None."""
    for row in trace:
        if row["function"].endswith("!" + function) or row["function"] == function:
            if any(symbol in name for name in symbols(launcher, [row["site"], *row["callers"]])):
                return row
    return None


def archive_entries(path=None, code_page="cp936"):
    """{the entry's name as the launcher writes it, lower case: its digest}:
    a name without the UTF-8 flag is read in the system's ANSI code page, as
    the launcher reads it. {} for an archive that cannot be read whole."""
    path = path or BUILD / "sandbox" / "bin" / "CefResources.data"
    entries = {}
    try:
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                if info.is_dir():
                    continue
                raw = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
                name = raw.decode(code_page, errors="replace").rstrip("/").replace("/", "\\")
                try:
                    entries[name.lower()] = hashlib.sha256(archive.read(info)).hexdigest()
                except (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError):
                    continue  # an entry no one extracts whole
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError):
        return {}
    return entries


def prompt_texts(out):
    return [(p.get("caption"), p.get("text")) for p in jsonl(out / "prompts.jsonl")]


def check(out, status, stderr, bound_s, baseline, entries, folder=FOLDER, fault_passed_on=False,
          suite_folder="C:\\Program Files\\Wardex\\", shell_error_boxes=False):
    """What must hold whatever failed: the violations, each a short text.
    fault_passed_on: a world whose faulting log library's first fault is
    passed on to the process's crash handling, as the log client does once in
    12 hours (that crash and its LastException.dat are the log client's design)."""
    if status != 0:
        return [f"the world did not run: {stderr.strip().splitlines()[-1:] or status}"]
    violations = []
    result = json.loads((out / "result.json").read_text())
    exit_code = result["exitCode"] & 0xFFFFFFFF
    if result["timedOut"]:
        violations.append(f"hang: still running after {result['elapsedMs']} ms")
    elif result["elapsedMs"] > bound_s * 1000:
        violations.append(f"hang: ended after {result['elapsedMs']} ms, its timers allow "
                          f"{bound_s} s")
    if fault_passed_on:
        allowed_extra = {suite_folder + "LastException.dat"}
    else:
        allowed_extra = set()
    if exit_code not in (0, OUT_OF_MEMORY_EXIT) and not result["timedOut"] and not fault_passed_on \
            and result.get("loaderStatus") is None:
        violations.append(f"crash: exit code {exit_code:#x}")
    wine_log = (out / "wine.log").read_text(errors="replace") if (out / "wine.log").exists() else ""
    for mark in CRASH_MARKS if not fault_passed_on else ():
        if mark in wine_log:
            line = next(l for l in wine_log.splitlines() if mark in l)
            violations.append(f"crash: {line.strip()[:160]}")
            break
    for box in prompt_texts(out):
        # The shell's own box for a program it cannot find: ShellRun's
        # mask (SEE_MASK_NOASYNC) leaves the shell's error UI on.
        if shell_error_boxes and box[0] in SHELL_ERROR_CAPTIONS:
            continue
        if box not in LAUNCHER_BOXES:
            violations.append(f"a box none of the launcher's: {box!r}")
    contract = jsonl(out / "contract.jsonl")
    if contract:
        violations.append(f"a stand-in's contract broken: {contract[0]}")
    unspecified = log_texts.unspecified(log_records(out / "log.txt"))
    if unspecified:
        violations.append(f"a log line not in the table: {unspecified[0]}")
    changes = json.loads((out / "drive-changes.json").read_text()) \
        if (out / "drive-changes.json").exists() else {}
    allowed = baseline["drive"]
    for kind in ("created", "changed", "removed"):
        for path in changes.get(kind, []):
            if not (path.lower().startswith(folder.lower()) or "\\desktop\\" in path.lower()
                    or path in allowed or path in allowed_extra or TEMPORARY_FILE.fullmatch(path)):
                violations.append(f"{kind} outside the launch's places: {path}")
    violations += half_written(out, entries)
    entry = json.loads((out / "registry.json").read_text()) if (out / "registry.json").exists() \
        else None
    for name, value in (entry or {}).items():
        expected = (baseline["entry"] or {}).get(name)
        if expected is not None and value != expected:
            violations.append(f"uninstall value {name} is {value!r}, the launch writes "
                              f"{expected!r}")
    return violations


def half_written(out, entries):
    """Every extracted resource is its entry, byte for byte."""
    path = out / "resources.json"
    digests = json.loads(path.read_text(encoding="utf-8")) if path.exists() else {}
    return [f"not its entry: cefresources\\{name}" for name, digest in digests.items()
            if entries.get(name.lower()) != digest]


def outcome_of(out, status):
    if status != 0:
        return "not run"
    result = json.loads((out / "result.json").read_text())
    lines = (out / "log.txt").read_text(encoding="utf-8").splitlines() \
        if (out / "log.txt").exists() else []
    last = lines[-1].split("\t")[-1][:60] if lines else "(no log)"
    return f"exit {result['exitCode'] & 0xFFFFFFFF:#x}, {len(prompt_texts(out))} box(es), " \
           f"clicks {len([c for c in jsonl(out / 'clicks.jsonl') if c.get('message') == 'WM_LBUTTONDOWN'])}, last: {last}"


class Displays:
    """One X display per worker: worlds on one display would see each other's boxes."""

    def __init__(self):
        self.free, self.all = [], []

    def take(self):
        if not self.free:
            display = wine.Xvfb()
            self.all.append(display)
            return display
        return self.free.pop()

    def give(self, display):
        self.free.append(display)

    def stop(self):
        for display in self.all:
            display.stop()
