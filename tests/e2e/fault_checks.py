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
    # Parley too old: the software manager asked for the upgrade, its notice
    # brought forward and closed by its timers.
    "upgrade": ({"parley": {"packedVersion": 0x63010000}, "prompts": ["ok"]}, 60),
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
               "Unhandled stack overflow", "Unhandled privileged instruction", "abnormal program",
               "terminate called", "pure virtual method called")
# The failures after which the launcher may end as out of memory (exit code
# 8): every allocation (the heap's family), and these, each with why.
OUT_OF_MEMORY_FAILURES = {
    "KERNEL32.dll!TlsAlloc": "the threading library cannot go on without its thread-local slot, "
                             "and its abort ends the launcher as out of memory",
    "KERNEL32.dll!TlsSetValue": "the threading library cannot go on without its thread's value "
                                "in that slot (past the first 64 slots Windows allocates the "
                                "thread's room for it), and its abort ends the launcher as out "
                                "of memory",
    "KERNEL32.dll!DuplicateHandle": "the threading library cannot go on without its copy of a "
                                    "thread's handle, and its abort ends the launcher as out of "
                                    "memory",
}
# The faulting log library's one crash: its write to address 0x10, passed on
# to the process's crash handling once in 12 hours.
PASSED_ON_FAULT = re.compile(r"page fault on write access to 0x?0*10\b", re.IGNORECASE)
PASSED_ON_EXIT = 0xC0000005
HEAP = "heap"
HEAP_FUNCTIONS = {"malloc", "calloc", "realloc", "_strdup", "_aligned_malloc"}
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
    """The records of a JSON-lines file; ValueError names the file and line
    of one that cannot be read."""
    if not path.exists():
        return []
    rows = []
    for number, line in enumerate(path.read_bytes().split(b"\n"), 1):
        if not line:
            continue
        try:
            rows.append(json.loads(line.decode("utf-8")))
        except ValueError as error:
            raise ValueError(f"{path.name} line {number} cannot be read: {error}: "
                             f"{line[:160]!r}") from None
    return rows


def site_key(row):
    """A call's site as the injector counts it: the function, the return
    address (in the launcher's image or the module a tail call returns to),
    for the heap the callers above it, and the thread."""
    return (row["function"], row["siteKey"])


def spread(count, most=5):
    """The call numbers (1 the first) failed at a site of count calls: every
    one where there are few, else the first, the last and calls evenly
    between them, most in all."""
    if count <= most:
        return list(range(1, count + 1))
    return sorted({1 + round(i * (count - 1) / (most - 1)) for i in range(most)})


def pairs_of(trace, functions, every_call=False):
    """The calls to fail, as trace rows: at each site its first call, its
    last and calls spread between them (every call with every_call)."""
    sites = {}
    for row in trace:
        if "function" not in row:
            continue
        if functions and not any(row["function"] == f or row["function"].endswith("!" + f)
                                 for f in functions):
            continue
        sites.setdefault(site_key(row), []).append(row)
    chosen = []
    for rows in sites.values():
        numbers = range(1, len(rows) + 1) if every_call else spread(len(rows))
        chosen += [rows[n - 1] for n in numbers]
    return sorted(chosen, key=lambda r: (r["function"], r["call"]))


def fault_of(row):
    """The world's fault that fails the call of a trace row: counted at its site."""
    return {"function": row["function"], "call": row["siteCall"], "site": row["siteKey"]}


# The persistent failures: each model's functions and error.
DISK_FULL = (("KERNEL32.dll!WriteFile", "KERNEL32.dll!CreateFileW"), 112)
READ_ONLY_KEY = (("ADVAPI32.dll!RegSetValueExW", "ADVAPI32.dll!RegCreateKeyExW",
                  "ADVAPI32.dll!RegDeleteValueW", "ADVAPI32.dll!RegDeleteKeyW"), 5)
NO_MEMORY = (("msvcrt.dll!malloc", "msvcrt.dll!calloc", "msvcrt.dll!realloc",
              "msvcrt.dll!_strdup", "msvcrt.dll!_aligned_malloc"), None)
MODELS = (DISK_FULL, READ_ONLY_KEY, NO_MEMORY)


def interruption(row, kind, models_only=True):
    """The world's fault that cuts the first launch at a trace row's call:
    end, power, or a persistent failure (from) of the model the function
    belongs to; None where the kind does not apply to that function. With
    models_only False, a function of no model fails alone from that call on."""
    fault = dict(fault_of(row), run=1)
    if kind in ("end", "power"):
        return dict(fault, **{kind: True})
    for functions, error in MODELS:
        if row["function"] in functions:
            fault["from"] = fault.pop("call")
            fault["with"] = [f for f in functions if f != row["function"]]
            if error is not None:
                fault["error"] = error
            return fault
    if models_only:
        return None
    fault["from"] = fault.pop("call")
    return fault


def fired(trace):
    """The rows of a world's own trace where a planned failure landed."""
    return [row for row in trace if row.get("failed")]


def may_end_out_of_memory(fault):
    """Whether a launch whose fault is this may end with exit code 8."""
    if fault is None:
        return False
    library, name = fault["function"].split("!")
    return (library.lower() == "msvcrt.dll" and name in HEAP_FUNCTIONS) \
        or fault["function"] in OUT_OF_MEMORY_FAILURES


def baseline_of(out):
    """What the launch writes when nothing fails: its trace world's uninstall
    entry."""
    return {"entry": json.loads((out / "registry.json").read_text())}


def entry_before(world):
    """The uninstall entry's values a world holds before its launch."""
    return dict((world.get("launcher") or {}).get("registered") or {})


def first_call(trace, function):
    """The first traced call of a function (NAME or LIBRARY!NAME), or None."""
    return next((row for row in trace if row.get("function") == function
                 or row.get("function", "").endswith("!" + function)), None)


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
        if row.get("function", "").endswith("!" + function) or row.get("function") == function:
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


def rewritten(folder, shortcut_name, suite_folder, fault_passed_on):
    """What a launch may change or remove of what was there before it, each
    with what rewrites it. Anything else that was there stays as it was."""
    desktop = r"C:\\users\\[^\\]+\\Desktop\\"
    rules = [
        # Repaired when its icon or arguments are not the game's, or made
        # again over a shortcut that is not valid.
        # (None: any shortcut on the desktop, where the game's name is not known.)
        (desktop + (re.escape(shortcut_name) if shortcut_name else r"[^\\]+\.lnk"),
         "the game's desktop shortcut"),
        # Written when the shortcut is made.
        (re.escape(folder) + r"miniappicon\\[^\\]+\.ico", "the game's icon"),
    ]
    if fault_passed_on:
        # The time of the fault passed on, written over the older one.
        rules.append((re.escape(suite_folder) + "LastException\\.dat",
                      "the log library's last passed-on fault"))
    return [(re.compile(pattern, re.IGNORECASE), why) for pattern, why in rules]


def check(out, status, stderr, bound_s, baseline, entries, folder=FOLDER, fault_passed_on=False,
          suite_folder="C:\\Program Files\\Wardex\\", shell_error_boxes=False, fault=None,
          entry_before=None, shortcut_name=SHORTCUT):
    """What must hold whatever failed: the violations, each a short text.
    fault: the world's planned failure (None: none), the only reason for
    which the launcher may end as out of memory. entry_before: the uninstall
    entry's values before the launch. fault_passed_on: a world whose faulting
    log library's first fault is passed on to the process's crash handling,
    as the log client does once in 12 hours (that one crash and its
    LastException.dat are the log client's design; everything else holds)."""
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
    allowed_exits = {0}
    if may_end_out_of_memory(fault):
        allowed_exits.add(OUT_OF_MEMORY_EXIT)
    wine_log = (out / "wine.log").read_text(errors="replace") if (out / "wine.log").exists() else ""
    marks = [line.strip() for line in wine_log.splitlines() if any(m in line for m in CRASH_MARKS)]
    if fault_passed_on and marks and PASSED_ON_FAULT.search(marks[0]):
        allowed_exits.add(PASSED_ON_EXIT)
        # One fault, said twice: Wine's "Unhandled page fault ... at address
        # A, starting debugger" and then, when the debugger has come up (it
        # may come too late for the log), its "Unhandled exception: ...
        # (0xA)" of the same address.
        address = re.search(r"at address ([0-9a-f]+)", marks[0], re.IGNORECASE)
        marks = marks[1:]
        if marks and address and PASSED_ON_FAULT.search(marks[0]) and re.search(
                r"\(0x0*" + address.group(1).lstrip("0") + r"\)", marks[0], re.IGNORECASE):
            marks = marks[1:]
    if exit_code not in allowed_exits and not result["timedOut"] \
            and result.get("loaderStatus") is None:
        violations.append(f"crash: exit code {exit_code:#x}"
                          + (" (out of memory, yet no allocation failed)"
                             if exit_code == OUT_OF_MEMORY_EXIT else ""))
    if marks:
        violations.append(f"crash: {marks[0][:160]}")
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
    violations += drive_violations(out, folder, suite_folder, fault_passed_on, shortcut_name)
    violations += half_written(out, entries)
    violations += entry_violations(out, baseline["entry"], entry_before)
    return violations


def drive_violations(out, folder, suite_folder, fault_passed_on, shortcut_name):
    """Made only in the launch's places; changed or removed only what it
    rewrites."""
    changes = json.loads((out / "drive-changes.json").read_text()) \
        if (out / "drive-changes.json").exists() else {}
    rules = rewritten(folder, shortcut_name, suite_folder, fault_passed_on)
    violations = []
    for path in changes.get("created", []):
        if not (path.lower().startswith(folder.lower()) or "\\desktop\\" in path.lower()
                or TEMPORARY_FILE.fullmatch(path)
                or any(rule.fullmatch(path) for rule, _ in rules)):
            violations.append(f"created outside the launch's places: {path}")
    for kind in ("changed", "removed"):
        for path in changes.get(kind, []):
            if any(rule.fullmatch(path) for rule, _ in rules):
                continue
            if kind == "removed" and path.lower().startswith((folder + "cefresources\\").lower()):
                violations.append(f"gone: an extracted file, {path}")
            else:
                violations.append(f"{kind}, and nothing the launch rewrites: {path}")
    return violations


def entry_violations(out, written, before):
    """The uninstall entry: what was there stays (rewritten only to the
    launch's own values), nothing else is added, and each value the launch
    writes is its own."""
    entry = json.loads((out / "registry.json").read_text()) if (out / "registry.json").exists() \
        else None
    entry, written, before = entry or {}, written or {}, before or {}
    violations = []
    for name, value in entry.items():
        if name not in written and name not in before:
            violations.append(f"uninstall value {name} added: {value!r}")
        elif value not in (written.get(name), before.get(name)):
            violations.append(f"uninstall value {name} is {value!r}, the launch writes "
                              f"{written.get(name)!r}")
    for name in before:
        if name not in entry:
            violations.append(f"uninstall value {name} removed (it was {before[name]!r})")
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


# What the launcher's own staging leaves only while it works: the staging
# folder of the extraction, the copies of core files on their way, the
# temporary files of a resource.
LEFTOVER = re.compile(r"\.~pn[zc]", re.IGNORECASE)
INTERRUPTED_EXIT = 1


def first_run(record):
    """The calls of a record's first process: the launcher's first run (each
    process's record starts with the line that says where its image lies,
    and each call names its process; launchers beside it have their own)."""
    starts = [row for row in record if "process" in row]
    if not starts:
        return []
    first = starts[0]["process"]
    return [row for row in record if "function" in row and row.get("pid") == first]


def recovery_violations(out, baseline_out):
    """After an interrupted launch and the launches after it: the state an
    uninterrupted world of the same launches reaches (baseline_out), whole."""
    violations = []

    def read(folder, name):
        path = folder / name
        return json.loads(path.read_text(encoding="utf-8")) if path.exists() else None

    # The icon's location is a short path, whose short names a world draws anew.
    shortcut = lambda found: {k: v for k, v in (found or {}).items() if k != "iconLocation"}
    for name, what, view in (("registry.json", "the uninstall entry", None),
                             ("shortcut.json", "the shortcut", shortcut),
                             ("resources.json", "the extracted resources", None)):
        got, wanted = read(out, name), read(baseline_out, name)
        if view:
            got, wanted = view(got), view(wanted)
        if got != wanted:
            differ = sorted(k for k in set(got or {}) | set(wanted or {})
                            if (got or {}).get(k) != (wanted or {}).get(k)) \
                if isinstance(got, dict) and isinstance(wanted, dict) else []
            violations.append(f"not recovered: {what} differs ({differ[:4]})")
    # Each core file of the launcher's as the baseline's: there, Parley's,
    # by size and digest (its time is the copy's); not there, not here either.
    core = read(out, "coreFiles.json") or {}
    wanted = (read(baseline_out, "coreFiles.json") or {}).get("launcherAfter") or {}
    after = core.get("launcherAfter") or {}
    same = lambda found: found and [found[0], found[2]]
    broken = sorted(n for n in set(wanted) | set(after) if same(after.get(n)) != same(wanted.get(n)))
    if broken:
        violations.append(f"not recovered: core files not the baseline's: {broken}")
    files = [line.split("\t")[0] for line in (out / "files.txt").read_text().splitlines()] \
        if (out / "files.txt").exists() else []
    left = [name for name in files if LEFTOVER.search(name)]
    if left:
        violations.append(f"left behind: {left[:4]}")
    runs = jsonl(out / "runs.jsonl")
    for number, run in enumerate(runs[1:], 2):
        if run["exitCode"] & 0xFFFFFFFF != 0 or run.get("timedOut"):
            violations.append(f"not recovered: launch {number} ended with "
                              f"{run['exitCode'] & 0xFFFFFFFF:#x}")
    clicks = len([c for c in jsonl(out / "clicks.jsonl") if c.get("message") == "WM_LBUTTONDOWN"])
    wanted_clicks = len([c for c in jsonl(baseline_out / "clicks.jsonl")
                         if c.get("message") == "WM_LBUTTONDOWN"])
    # The launches after the interrupted one click as the baseline's do.
    if wanted_clicks and clicks < wanted_clicks * (len(runs) - 1) // len(runs):
        violations.append(f"not recovered: {clicks} clicks, the launches after it make "
                          f"{wanted_clicks * (len(runs) - 1) // len(runs)}")
    return violations
