"""`run`: build a world, run the launcher in it, collect what happened."""
import hashlib
import json
import re
import uuid
import os
import shutil
import struct
import sys
import subprocess
import tempfile
import time
import zipfile
import zlib
from pathlib import Path

from . import build_world, pictures, power_cut, real_page, relay, report_decoder, wine, wine_registry, xp_loader, world as world_module

# The fault injector's file in the system folder of the launcher's bitness.
FAULT_INJECTOR = "pennantfaults.dll"
MUTEX_PREFIX = "Mutex:{0301D39B-FE20-492F-A76B-4E9E5FEF002F}--"
SANDBOX_DIR = "C:\\sandbox\\"


class RunError(Exception):
    pass


class WorldNotReady(Exception):
    """The world built is not the world asked for: the reason."""


class PageNotReady(WorldNotReady):
    """The real launch page (Chromium or its site) could not be started."""


class PageEngineError(RunError):
    """A world with the real page whose browser would not start, twice."""


def _copy(source, target):
    """Copies a file into a world; one that is there is unlinked first, as the
    world's system libraries are links into the template."""
    target.parent.mkdir(parents=True, exist_ok=True)
    target.unlink(missing_ok=True)
    shutil.copyfile(source, target)


def _wait_for(path, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists():
            return True
        time.sleep(0.05)
    return False


def _files_listing(root):
    rows = []
    for path in sorted(p for p in root.rglob("*") if p.is_file()):
        relative = "\\".join(path.relative_to(root).parts)
        rows.append(f"{relative}\t{path.stat().st_size}")
    return "\n".join(rows) + ("\n" if rows else "")


class Layout:
    """Which files make a world: the launcher, the stand-ins loaded into its
    process (of its bitness), the world's programs (of the simplest bitness
    the world's Windows runs), and the Wine that runs them."""

    def __init__(self, launcher_exe, dll_dir, program_dir, wine32, winearch):
        self.launcher_exe = launcher_exe
        self.dll_dir = dll_dir
        self.program_dir = program_dir
        self.wine32 = wine32
        self.winearch = winearch

    @property
    def launcher_is_32_bit(self):
        return pe_machine(self.launcher_exe) == "i386"

    def system_dll(self, name, bits):
        """Wine's own library of that bitness."""
        if bits == 64:
            return Path(wine.WINE_DLL_DIR) / name
        return self.wine32 / "usr/lib/i386-linux-gnu/wine/i386-windows" / name

    def system_folder(self, bits):
        """Where a program of that bitness finds C:\\windows\\system32."""
        if bits == 32 and self.winearch == "win64":
            return "C:\\windows\\syswow64"
        return "C:\\windows\\system32"


def pe_machine(path):
    """The PE image's machine type, as a name."""
    return xp_loader.machine(path)


def _refused_by_loader(refusal):
    """The result of a launch that XP's loader refused: no process ran."""
    return {"processId": 0, "startAtMs": None, **refusal,
            "elapsedMs": 0, "timedOut": False, "killed": False, "startMs": None, "endMs": None,
            "peakWorkingSetBytes": None, "peakCommitBytes": None}


def _describe_file(path):
    return {"path": str(Path(path).resolve()), "machine": pe_machine(path),
            "sha256": hashlib.sha256(Path(path).read_bytes()).hexdigest()}


def _place_programs(box, world, layout):
    """Parley's programs, the software manager, and the system's iphlpapi as the
    world describes them."""
    parley = world["parley"]
    program = layout.program_dir / "standin_program.exe"
    for folder in {parley["folder"], parley["runFrom"] or parley["folder"]}:
        _copy(program, box.unix_path(folder + "parley.exe"))
        _copy(program, box.unix_path(folder + "parleyapp.exe"))
    suite = world["hostSuite"]
    if suite["softwareManager"]:
        _copy(program, box.unix_path(suite["folder"] + "wardexsoftmgr.exe"))
    # The launcher's iphlpapi is the stand-in of its bitness, in its system
    # folder, forwarding the rest to the system's library under another name.
    stand_in = f"iphlpapi_{world['tcpTable']}"
    for bits, folder in ((32 if layout.launcher_is_32_bit else 64, layout.dll_dir),
                         (64 if layout.winearch == "win64" else 32, layout.program_dir)):
        system = box.unix_path(layout.system_folder(bits))
        _copy(layout.system_dll("iphlpapi.dll", bits), system / "iphlpsys.dll")
        if folder == layout.dll_dir:
            _copy(folder / stand_in / "iphlpapi.dll", system / "iphlpapi.dll")
    # The same library under a name of its own, for the readiness check: by
    # its system name Wine would load its builtin one for any other program.
    _copy(layout.program_dir / stand_in / "iphlpapi.dll",
          box.unix_path(SANDBOX_DIR + "bin\\iphlpcheck.dll"))


def _start_running_parley(box, world, records, ctl):
    parley = world["parley"]
    if parley["running"]:
        # One main program after the other, so that the first started is the
        # first in the process list and the first to publish its endpoint.
        for count in range(1, parley["mainProcesses"] + 1):
            box.run(["wine", ctl, "start", (parley["runFrom"] or parley["folder"]) + "parley.exe"])

            # Up once each program has recorded its start (and the login, if at once).
            def up():
                started = records / "started.jsonl"
                text = started.read_text() if started.exists() else ""
                ready = text.count('"parley.exe"') >= count and (
                    '"parleyapp.exe"' in text or not parley["miniAppProcess"])
                if not parley["loggedIn"]:
                    return ready
                endpoints = records / "endpoints.txt"
                return ready and endpoints.exists() and \
                    len(endpoints.read_text().split("\n")) > count
            deadline = time.monotonic() + 60
            while not up():
                if time.monotonic() > deadline:
                    raise WorldNotReady("the running Parley did not come up")
                time.sleep(0.05)
    if not parley["startable"]:
        box.unix_path(parley["folder"] + "parley.exe").unlink()


def _started_by_launcher(started_file, launcher_ids):
    """What the launcher started, directly or through Explorer, in order.

    via: "launcher" when the launcher started the program itself; "explorer"
    when Explorer did (it hands the start on and ends, so a parent that is gone
    was Explorer); otherwise the parent's program name.
    """
    entries = []
    lines = started_file.read_text().splitlines() if started_file.exists() else []
    world_started = set()
    for line in lines:
        entry = json.loads(line)
        if entry["parentId"] in world_started:
            world_started.add(entry["processId"])
            continue  # what the world's own programs started in turn
        if entry["parent"] in ("(world)", "sandboxctl.exe"):
            world_started.add(entry["processId"])
            continue  # started by the world itself
        if entry["parentId"] in launcher_ids:
            via = "launcher"
        elif entry["parent"] == "" or entry["parent"].lower() == "explorer.exe":
            via = "explorer"
        else:
            via = entry["parent"]
        entries.append({"program": entry["program"], "arguments": entry["arguments"],
                        "via": via, "path": entry["path"], "show": entry.get("show"),
                        "atMs": entry["atMs"]})
    return entries


# The launcher's own copies of the core's files are older than Parley's.
LAUNCHER_CORE_TIME = time.mktime((2024, 3, 1, 12, 0, 0, 0, 0, -1))


def _place_core_files(box, folder, which, layout, resources, mtime=None):
    """The browser core's ten files, or the named ones, in a folder of the
    world; the data files say which folder they were put in."""
    names = world_module.CORE_FILES if which == "all" else ([] if which == "none" else which)
    dlls = layout.dll_dir
    sources = {
        "LoomBridge.dll": dlls / "LoomBridge.dll",
        "loomcore.dll": dlls / "stub_library.dll",
        "d3dcompiler_47.dll": dlls / "stub_library.dll",
        "libEGL.dll": dlls / "stub_library.dll",
        "libGLESv2.dll": dlls / "stub_library.dll",
        "parleyweb.exe": layout.program_dir / "standin_program.exe",
        "CefResources.data": resources,
    }
    for name in names:
        target = box.unix_path(folder + name)
        if name in sources:
            _copy(sources[name], target)
        else:  # data files: any content
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(f"{name} stand-in, put in {folder}\n".encode() * 64)
        if mtime is not None:
            os.utime(target, (mtime, mtime))


def _place_extracted_resources(box, folder, resources, code_page, mtime):
    """The archive's entries in folder + "cefresources", as an earlier launch
    left them: extracted here by Python's zipfile, names read in the world's
    code page, every file dated mtime."""
    try:
        with zipfile.ZipFile(resources) as archive:
            for entry in archive.infolist():
                raw = entry.filename.encode("utf-8" if entry.flag_bits & 0x800 else "cp437")
                parts = [p for p in raw.decode(code_page, errors="replace").replace("/", "\\")
                         .split("\\") if p]
                if not parts or ".." in parts or ":" in parts[0]:
                    continue  # a name no launcher would write inside the folder
                target = box.unix_path(folder + "cefresources\\" + "\\".join(parts))
                if entry.is_dir():
                    target.mkdir(parents=True, exist_ok=True)
                    continue
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(archive.read(entry))
                os.utime(target, (mtime, mtime))
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError) as error:
        # No launcher could have extracted what cannot be read (a name that is
        # not what its flag says is a ValueError).
        raise RunError(f"launcher.resourcesExtracted: {resources} cannot be extracted ({error})")


def _core_files(box, folder):
    """Each of the core's files in a folder: [size, mtime (ms), sha256], or null."""
    described = {}
    for name in world_module.CORE_FILES:
        path = box.unix_path(folder + name)
        if path.is_file():
            found = path.stat()
            described[name] = [found.st_size, int(found.st_mtime * 1000),
                               hashlib.sha256(path.read_bytes()).hexdigest()]
        else:
            described[name] = None
    return described


def _drive_state(box):
    """Every file on drive C (but the stand-ins' records) with its size and
    modification time: what a launch changed, compared before and after."""
    root = box.drive_c()
    records = box.unix_path(SANDBOX_DIR + "records")
    world_ini = box.unix_path(SANDBOX_DIR + "world.ini")
    state = {}
    for folder, folders, files in os.walk(root):
        if Path(folder) == records:
            folders[:] = []
            continue
        for name in files:
            path = Path(folder, name)
            # The runner's, written again for each run of a world.
            if path == world_ini:
                continue
            try:
                info = path.lstat()
            except OSError:
                continue
            state["C:\\" + "\\".join(path.relative_to(root).parts)] = (info.st_size,
                                                                         info.st_mtime_ns)
    return state


def _size(path):
    return path.stat().st_size if path.exists() else 0


def _cut_power(box, record, offset, before_run, seed, run):
    """After a run that the power cut ended (its record says "ended"): what
    the cut takes from the files it wrote (power_cut's model)."""
    with open(record, "rb") as file:
        file.seek(offset)
        rows = [json.loads(line) for line in file.read().decode("utf-8", "replace").splitlines()
                if line.strip()]
    if not any(row.get("ended") for row in rows):
        return []
    existed = {path.lower(): size for path, (size, _) in before_run.items()}
    return [dict(taken, run=run) for taken in power_cut.apply(box, rows, existed, seed)]


def _drive_changes(before, after):
    return {"created": sorted(set(after) - set(before)),
            "removed": sorted(set(before) - set(after)),
            "changed": sorted(p for p in set(before) & set(after) if before[p] != after[p])}


def _snapshot(root):
    """Every file below root with its size and modification time (ms)."""
    return {"\\".join(p.relative_to(root).parts): [p.stat().st_size, int(p.stat().st_mtime * 1000)]
            for p in sorted(root.rglob("*")) if p.is_file()} if root.exists() else {}


def desktop_folder(box):
    users = box.drive_c() / "users"
    for user in sorted(users.iterdir()) if users.exists() else []:
        if user.name != "Public" and (user / "Desktop").is_dir():
            return user / "Desktop"
    return users / "Desktop"


def _recorded_shortcuts(records):
    return [json.loads(line) for line in (records / "shortcuts.jsonl").read_text().splitlines()
            ] if (records / "shortcuts.jsonl").exists() else []


def _described_shortcut(box, shortcut):
    """A recorded shortcut with its icon file's size and digest in place of
    the icon's long path (and without its name)."""
    shortcut = dict(shortcut)
    icon = shortcut.pop("iconLongPath")
    shortcut.pop("name")
    data = None
    if icon:
        try:
            data = box.unix_path(icon).read_bytes()
        except (OSError, ValueError):
            data = None
    shortcut["iconBytes"] = len(data) if data is not None else None
    shortcut["iconSha256"] = hashlib.sha256(data).hexdigest() if data is not None else None
    return shortcut


def _launcher_shortcut(box, records, given):
    """The launcher's desktop shortcut (as `collect` recorded them): the one
    the world named, else the game's."""
    wanted = None
    if given is not None:
        wanted = given["name"] if given["name"].endswith(".lnk") else given["name"] + ".lnk"
    for shortcut in _recorded_shortcuts(records):
        if (wanted and shortcut["name"] == wanted) or (
                not wanted and shortcut["name"].endswith("(Parley小游戏).lnk")):
            return _described_shortcut(box, shortcut)
    return None


def read_jsonl(path):
    """Each line of a JSON-lines file, or nothing for a file that is not there."""
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()
            if line] if path.exists() else []


def _copy_record(records, out_dir, name):
    source = records / name
    (out_dir / name).write_bytes(source.read_bytes() if source.exists() else b"")


def fault_plan(faults, run, launcher=0):
    """The injector's plan for one run (1 the first) of one launcher (0 the
    launcher, N its Nth companion): "FUNCTION,CALL,ERROR,SITE,KIND,WITH;..."."""
    def kind(fault):
        if "hold" in fault:
            return "hold"
        if "signal" in fault:
            return "signal"
        return "from" if "from" in fault else "end" if fault.get("end") or fault.get("power") \
            else ""

    def with_field(fault):
        if "hold" in fault:
            return fault["hold"]["until"]
        return fault.get("signal") or "|".join(fault.get("with") or [])

    return ";".join(
        ",".join([f["function"], str(f.get("from", f.get("call"))),
                  "" if f.get("error") is None else str(f["error"]), f.get("site") or "",
                  kind(f), with_field(f)]).rstrip(",")
        for f in faults if f.get("run") in (None, run) and f.get("launcher", 0) == launcher)


def _world_ini(world, launcher_path, arguments, devtools=None, run=1):
    launcher, parley, page = world["launcher"], world["parley"], world["page"]
    suite = world["hostSuite"]
    nullable = lambda value: "" if value is None else value
    ini = {
        "launch": {
            "exe": launcher_path,
            "arguments": build_world.launcher_command_line(arguments),
            "limitMs": int(world["limitSeconds"] * 1000),
            "companions": len(launcher["companions"]),
            **{f"arguments{i + 1}": build_world.launcher_command_line(companion)
               for i, companion in enumerate(launcher["companions"])},
        },
        "hostSuite": {
            "logLibrary": suite["logLibrary"],
            "logLevels": ",".join(suite["logLevels"]),
            "folder": suite["folder"],
            "versionString": "(null)" if suite["versionString"] is None else suite["versionString"],
            "reportLibrary": suite["reportLibrary"],
            "reportCommitFails": "true" if suite["reportCommitFails"] else "false",
            "reportClientFails": "true" if suite["reportClientFails"] else "false",
            "debugMode": "true" if suite["debugMode"] else "false",
            "reportCount": nullable(suite["reportCount"]),
            "reportSwitches": nullable(suite["reportSwitches"]),
            # Any text: as UTF-16 in hexadecimal, so that no space or sign is lost.
            "natterQuickLogin": suite["natterQuickLogin"].encode("utf-16-le").hex(),
            "natterLogin": suite["natterLogin"].encode("utf-16-le").hex(),
            "macId": suite["macId"],
            # One installation identifier per world.
            "guid": uuid.uuid4().hex,
        },
        "parley": {
            "loggedIn": "true" if parley["loggedIn"] else "false",
            "miniAppProcess": "true" if parley["miniAppProcess"] else "false",
            "loginAfterSeconds": nullable(parley["loginAfterSeconds"]),
        },
        "page": {
            "bridgeVersion": page["bridgeVersion"],
            "initFails": "true" if page["initFails"] else "false",
            "createBrowserFails": "true" if page["createBrowserFails"] else "false",
            "loadEndMs": nullable(page["loadEndMs"]),
            "signMs": nullable(page["signMs"]),
            "consoleText": page["consoleText"],
            "otherLoadEnds": len(page["otherLoadEnds"]),
            "loadErrorMs": nullable(page["loadError"] and page["loadError"]["ms"]),
            "loadErrorCode": nullable(page["loadError"] and page["loadError"]["code"]),
            "renderWindows": page["renderWindows"],
            "noBrowserWindow": "true" if page["noBrowserWindow"] else "false",
            "engine": page["engine"],
            "devtoolsPort": devtools[0] if devtools else "",
            "devtoolsPath": devtools[1] if devtools else "",
        },
        "ui": {"count": len(world["ui"]),
               **{f"action{i + 1}": a for i, a in enumerate(world["ui"])}},
        "prompts": {"count": len(world["prompts"]),
                    "watchButtons": "true" if world["watchBoxButtons"] else "false",
                    **{f"answer{i + 1}": a for i, a in enumerate(world["prompts"])}},
    }
    if world["faults"] is not None:
        ini["faults"] = {"library": FAULT_INJECTOR, "plan": fault_plan(world["faults"], run)}
        for number in range(1, len(world["launcher"]["companions"]) + 1):
            ini["faults"][f"plan{number}"] = fault_plan(world["faults"], run, number)
        # The schedules' events, which the world's helper holds while the
        # launchers run: a signal given before the other launcher opened
        # its event would otherwise go with the signaller's handle.
        ini["faults"]["events"] = "|".join(sorted(
            {f["hold"]["until"] for f in world["faults"] if "hold" in f}
            | {f["signal"] for f in world["faults"] if "signal" in f}))
    rows = world["tcpRows"]
    ini["tcp"] = {"given": "false" if rows is None else "true", "count": len(rows or [])}
    for i, row in enumerate(rows or []):
        local, remote = world_module.split_endpoint(row["local"]), world_module.split_endpoint(row["remote"])
        ini["tcp"][f"row{i + 1}"] = " ".join(str(v) for v in (
            world_module.TCP_STATES[row["state"]], *local, *remote, row["owner"]))
    ini["page"]["otherConsole"] = len(page["otherConsole"])
    for i, other in enumerate(page["otherConsole"]):
        ini["page"][f"otherConsoleText{i + 1}"] = other["text"]
        ini["page"][f"otherConsoleMs{i + 1}"] = other["ms"]
    for i, other in enumerate(page["otherLoadEnds"]):
        ini["page"][f"otherLoadEndUrl{i + 1}"] = other["url"]
        ini["page"][f"otherLoadEndMs{i + 1}"] = other["ms"]
    return build_world.world_ini(ini)


def run(world_text, out_dir, build_dir, arguments, launcher_build=None, display=None):
    """Runs the launcher of launcher_build (the shipped 32-bit file of the x86
    build folder, by default) or, with launcher_build None, the x86_64 build's,
    in a world built from world_text; on display (":N"), else on an X display
    of its own."""
    try:
        given = json.loads(world_text)
    except json.JSONDecodeError as error:
        raise world_module.WorldError(f"the world is not JSON: {error}")
    world = world_module.load(given)
    world["_arguments"] = list(arguments)
    launcher, parley, suite = world["launcher"], world["parley"], world["hostSuite"]
    if launcher["coreResources"] is not None and not Path(launcher["coreResources"]).is_file():
        raise world_module.WorldError(
            f"launcher.coreResources: no such file: {launcher['coreResources']}")

    build_dir = Path(build_dir)
    launcher_dir = Path(launcher_build) if launcher_build else build_dir
    launcher_exe = launcher_dir / "app" / "Pennant.exe"
    bin_dir = build_dir / "sandbox" / "bin"
    x86_bin = Path(launcher_build or build_dir.parent / "x86") / "sandbox" / "bin"
    needs_32 = pe_machine(launcher_exe) == "i386" if launcher_exe.exists() else bool(launcher_build)
    winearch = "win32" if world["windowsBitness"] == 32 else "win64"
    if winearch == "win32" and not needs_32:
        raise world_module.WorldError("windowsBitness: a 32-bit Windows runs only the 32-bit "
                                      "launcher, not " + str(launcher_exe))
    wine32 = None
    if needs_32 or winearch == "win32":
        try:
            wine32 = wine.wine32_root()
        except wine.Wine32Missing as missing:
            raise RunError(str(missing))
    layout = Layout(launcher_exe, x86_bin if needs_32 else bin_dir,
                    x86_bin if winearch == "win32" else bin_dir, wine32, winearch)
    for needed in (launcher_exe, layout.program_dir / "sandboxctl.exe",
                   layout.program_dir / "standin_program.exe", layout.dll_dir / "WdLogEx.dll",
                   layout.dll_dir / "LoomBridge.dll", layout.dll_dir / "WdCommon.dll",
                   layout.dll_dir / "rq.dll", bin_dir / "CefResources.data",
                   *([layout.dll_dir / FAULT_INJECTOR] if world["faults"] is not None else [])):
        if not needed.exists():
            raise RunError(f"{needed} is missing: build first (scripts/build.sh)")
    resources = Path(launcher["coreResources"] or bin_dir / "CefResources.data")

    out_dir = Path(out_dir)
    if out_dir.exists() and any(out_dir.iterdir()):
        raise RunError(f"{out_dir} exists and is not empty")
    out_dir.mkdir(parents=True, exist_ok=True)

    # A world that is not ready is built once more from scratch; then it is
    # reported, never run as if it were the world asked for.
    host = real_page.launch_host(build_dir)
    for attempt in (1, 2):
        try:
            return _attempt(world, out_dir, layout, resources, arguments, host, display)
        except WorldNotReady as not_ready:
            reason = str(not_ready)
            page_failed = isinstance(not_ready, PageNotReady)
            # Wine's own account of the attempt is kept for a look; the rest goes.
            log = out_dir / "wine.log"
            account = log.read_bytes() if log.exists() else b""
            for leftover in out_dir.iterdir():
                if leftover.is_dir():
                    shutil.rmtree(leftover, ignore_errors=True)
                elif not leftover.name.startswith("wine.not-ready-"):
                    leftover.unlink()
            (out_dir / f"wine.not-ready-{attempt}.log").write_bytes(account)
    (out_dir / "result.json").write_text(json.dumps({"worldReady": reason}, indent=2) + "\n")
    raise (PageEngineError if page_failed else RunError)(
        f"the world could not be made ready: {reason}")


def _readiness_checks(world):
    parley = world["parley"]
    if (parley["running"] and parley["loggedIn"] and world["tcpRows"] is None
            and world["tcpTable"] in ("ex", "table2")):
        return ["table=" + SANDBOX_DIR + "bin\\iphlpcheck.dll"]
    return []


def _check_ready(records):
    """The prompt answerer checks the world as it starts: its answer is the
    line in ready.json (whole once it ends with a line break)."""
    answer = records / "ready.json"
    deadline = time.monotonic() + 60
    text = ""
    while not text.endswith("\n"):
        if time.monotonic() > deadline:
            raise WorldNotReady("the prompt answerer did not start")
        time.sleep(0.05)
        text = answer.read_text() if answer.exists() else ""
    ready = json.loads(text.splitlines()[-1])
    if not ready["ready"]:
        raise WorldNotReady(ready["reason"])


# What Wine says when it could not start a program at all, before any of
# the program ran, after its channel's prefix (seen under load:
# "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user
# data: c0000018").
WINE_START_ERROR = re.compile(r"wine: (failed to|could not|cannot) [^\n]*")
HELPER_STARTS = 3


def _run_helper(box, ctl, options, timeout, records, out_dir, debug="err+all,fixme-all"):
    """The world's helper, which runs the launcher: started again, twice at
    most, when Wine itself could not start it (it ended with no result and
    never said it had started, and Wine's log has a start error from that
    attempt). Each refusal is recorded in helper-start-refusals.jsonl."""
    refusals = out_dir / "helper-start-refusals.jsonl"
    for attempt in range(1, HELPER_STARTS + 1):
        logged = box.log_path.stat().st_size if box.log_path.exists() else 0
        # Each run of a world adds its line: an earlier run's says nothing of this one.
        starts = _size(records / "run-started.jsonl")
        # Wine's own errors of the launch go to wine.log: a run that ends with
        # no result has been seen, with nothing else to tell why.
        status = box.run(["wine", ctl, "run", *options], timeout=timeout,
                         extra_env={"WINEDEBUG": debug})
        if (records / "result.json").exists() or _size(records / "run-started.jsonl") > starts:
            return status
        with open(box.log_path, "rb") as log:
            log.seek(logged)
            error = WINE_START_ERROR.search(log.read().decode("utf-8", "replace"))
        if not error:
            return status
        with open(refusals, "a", encoding="utf-8") as record:
            record.write(json.dumps({"attempt": attempt, "status": status,
                                     "wineError": error.group(0).strip()}) + "\n")
        if attempt == HELPER_STARTS:
            raise RunError(f"Wine could not start the world's helper, {HELPER_STARTS} times: "
                           f"{error.group(0).strip()} (see wine.log)")
    return status


def _start_real_page(world, work, host):
    """The real launch page's browser and site, for a world that asks for
    them (None otherwise); ready later, by _wait_for_real_page."""
    if world["page"]["engine"] != "chromium":
        return None
    page = real_page.RealPage(work, host, world["page"]["site"])
    try:
        page.start()
    except real_page.PageUnavailable as error:
        raise PageNotReady(f"the real launch page: {error}")
    return page


def _wait_for_real_page(page):
    """The real page's DevTools address, once it is ready (None without one)."""
    if not page:
        return None
    try:
        page.wait_ready()
    except real_page.PageUnavailable as error:
        raise PageNotReady(f"the real launch page: {error}")
    return page.devtools()


def _make_prefix(world, work, layout):
    """The world's Wine prefix: a copy of the shared template (or one made
    here), with the world's registry values."""
    template = os.environ.get("PENNANT_SANDBOX_TEMPLATE")
    try:
        if template and Path(template, "system.reg").exists():
            template = wine.shared_template(template, layout.winearch, Path(template).parent
                                            / f"template-work-{layout.winearch}")
        else:
            template = wine.make_template(work / "template", work / "template-work",
                                          wine32=layout.wine32, winearch=layout.winearch)
    except wine.TemplateIncomplete as error:
        raise RunError(str(error))
    prefix = work / "prefix"
    wine.copy_prefix(template, prefix)
    # Read by the wineserver as it starts.
    wine_registry.add_values(prefix, build_world.registry_values(world)
                             + (relay.registry_values() if world["relay"] else []))
    return prefix


def _place_files(box, world, layout, resources):
    """The launcher, the helper, the suite's libraries, Parley's programs,
    the injector and the core files where the world has them; the
    launcher's path."""
    launcher, parley, suite = world["launcher"], world["parley"], world["hostSuite"]
    launcher_path = launcher["folder"] + launcher["fileName"]
    _copy(layout.launcher_exe, box.unix_path(launcher_path))
    _copy(layout.program_dir / "sandboxctl.exe",
          box.unix_path(SANDBOX_DIR + "bin\\sandboxctl.exe"))
    dlls = layout.dll_dir
    log_mode = suite["logLibrary"]
    if log_mode in ("suite", "faulting"):
        _copy(dlls / "WdLogEx.dll", box.unix_path(suite["folder"] + "WdLogEx.dll"))
    elif log_mode == "launcher":
        _copy(dlls / "WdLogEx.dll", box.unix_path(launcher["folder"] + "WdLogEx.dll"))
    _place_programs(box, world, layout)
    if launcher["plantedIphlpapi"]:
        _copy(dlls / "iphlpapi_planted" / "iphlpapi.dll",
              box.unix_path(launcher["folder"] + "iphlpapi.dll"))
    if world["faults"] is not None:
        _copy(dlls / FAULT_INJECTOR, box.unix_path(
            layout.system_folder(32 if layout.launcher_is_32_bit else 64) + "\\" + FAULT_INJECTOR))
    for name, mode in (("WdCommon.dll", suite["commonLibrary"]), ("rq.dll", suite["reportLibrary"])):
        if mode in ("suite", "rejected"):
            _copy(dlls / name, box.unix_path(suite["folder"] + name))
        elif mode == "lacksExport":
            _copy(dlls / "lacking" / name, box.unix_path(suite["folder"] + name))
        elif mode == "launcher":
            _copy(dlls / name, box.unix_path(launcher["folder"] + name))
    _place_core_files(box, parley["folder"], parley["browserCore"], layout, resources)
    _place_core_files(box, launcher["folder"], launcher["browserCore"], layout, resources,
                      LAUNCHER_CORE_TIME)
    if launcher["resourcesExtracted"]:
        _place_extracted_resources(box, launcher["folder"], resources,
                                   world_module.ANSI_CODE_PAGES[world["locale"]],
                                   LAUNCHER_CORE_TIME)
    return launcher_path


def _place_last_exception(box, world):
    """The log library's record of its last passed-on fault, where the world
    has one; its path either way."""
    suite = world["hostSuite"]
    fault_file = box.unix_path(suite["folder"] + "LastException.dat")
    if suite["lastExceptionSecondsAgo"] is not None:
        fault_file.parent.mkdir(parents=True, exist_ok=True)
        fault_file.write_bytes(
            struct.pack("<q", int(time.time()) - suite["lastExceptionSecondsAgo"]))
    return fault_file


def _configure_windows(box, world, launcher_path, arguments, devtools):
    """The stand-ins' world.ini, the Windows version, the shell."""
    build_world.write_utf16(box.unix_path(SANDBOX_DIR + "world.ini"),
                            _world_ini(world, launcher_path, arguments, devtools))
    if build_world.winecfg_version(world) != wine.TEMPLATE_WINDOWS:
        box.run(["wine", "winecfg", "-v", build_world.winecfg_version(world)])
    if not world["explorer"]:
        box.unix_path("C:\\windows\\explorer.exe").unlink(missing_ok=True)


def _set_the_scene(box, world, arguments, records, background):
    """What the world holds as the launcher starts: the shortcut, the rights
    on the entry, a held icon, other launchers' mutexes, Parley, the shared
    switches, other programs' windows, the prompt answerer. Each process
    started joins background, to be ended with the world."""
    launcher = world["launcher"]
    ctl = SANDBOX_DIR + "bin\\sandboxctl.exe"
    mini_app_id = build_world.mini_app_id(world, arguments)
    shortcut = launcher["shortcut"]
    if shortcut is not None:
        name = shortcut["name"] if shortcut["name"].endswith(".lnk") else shortcut["name"] + ".lnk"
        box.run(["wine", ctl, "make-shortcut", name, shortcut["target"], shortcut["arguments"]])
    if not launcher["uninstallWritable"]:
        # Wine checks a key's rights on the key opened, not on the parent a
        # new key is made below when a 32-bit program goes through WOW64:
        # the launcher's own entry is there beforehand, empty and read-only,
        # as an administrator would have left it.
        uninstall = build_world.uninstall_32(world)
        for key in (uninstall, uninstall + "\\MiniAPP_" + mini_app_id):
            box.run(["wine", ctl, "deny-write", key])
    if launcher["iconHeld"]:
        if len(mini_app_id) + 4 > 255:
            # No file system of Windows holds a name that long (255 UTF-16 units).
            raise world_module.WorldError(
                f"launcher.iconHeld: the icon of a {len(mini_app_id)}-character id would "
                "need a file name longer than 255 characters")
        icon = box.unix_path(launcher["folder"] + "miniappicon\\" + mini_app_id + ".ico")
        icon.parent.mkdir(parents=True, exist_ok=True)
        icon.write_bytes(b"an older icon")
        background.append(box.start(["wine", ctl, "hold-file", launcher["folder"]
                                     + "miniappicon\\" + mini_app_id + ".ico"]))
        if not _wait_for(records / "file-held", 30):
            raise WorldNotReady("the icon file could not be held")
    running = list(launcher["runningIds"])
    if launcher["alreadyRunning"]:
        running.append(mini_app_id)
    for other_id in running:
        (records / "mutex-held").unlink(missing_ok=True)
        background.append(box.start(["wine", ctl, "hold-mutex", MUTEX_PREFIX + other_id]))
        if not _wait_for(records / "mutex-held", 30):
            raise WorldNotReady("the other launcher did not start")
    (records / "mutex-held").unlink(missing_ok=True)
    _start_running_parley(box, world, records, ctl)
    suite = world["hostSuite"]
    if suite["sharedSwitches"] is not None:
        count = suite["sharedSwitchCount"]
        background.append(box.start(["wine", ctl, "publish-switches", suite["sharedSwitches"]]
                                    + ([] if count is None else [str(count)])))
        if not _wait_for(records / "switches-published", 30):
            raise WorldNotReady("the shared switches could not be published")
    if world["otherWindows"]:
        background.append(box.start(["wine", ctl, "other-windows", *world["otherWindows"]]))
        if not _wait_for(records / "other-windows-shown", 30):
            raise WorldNotReady("the other program's windows could not be shown")
    # Its check reads the table through a copy of the world's iphlpapi,
    # which records nothing for it.
    background.append(box.start(["wine", ctl, "prompts", *_readiness_checks(world)],
                                extra_env={"SANDBOX_READY_CHECK": "1"}))
    _check_ready(records)
    if world["ui"]:
        background.append(box.start(["wine", ctl, "ui"]))


def _entry_key(world, arguments):
    return build_world.uninstall_32(world) + "\\MiniAPP_" + build_world.mini_app_id(world, arguments)


def _run_launches(box, world, layout, arguments, devtools, records, out_dir, launcher_path,
                  fault_file):
    """The world's launches one after another, each with its plan of
    failures, and the power cut after a cut run; what each left."""
    launcher = world["launcher"]
    launches = _Launches()
    ctl = SANDBOX_DIR + "bin\\sandboxctl.exe"
    launcher_folder = box.unix_path(launcher["folder"])
    # XP's loader refuses a program that imports what XP does not export;
    # Wine would start it.
    launches.refused = (xp_loader.refusal(layout.launcher_exe)
                        if world["windows"] == "winxp" else None)
    launches.drive_before = _drive_state(box)
    faults = world["faults"] or []
    launches.cut_runs = {f.get("run") for f in faults if f.get("power")}
    for number in range(launcher["runs"]):
        (records / "result.json").unlink(missing_ok=True)
        if any(f.get("run") for f in faults):
            # The injector's plan of this run.
            build_world.write_utf16(box.unix_path(SANDBOX_DIR + "world.ini"), _world_ini(
                world, launcher_path, arguments, devtools, run=number + 1))
        cut_here = (None in launches.cut_runs or number + 1 in launches.cut_runs)
        before_run = _drive_state(box) if cut_here else None
        recorded = _size(records / "faults.jsonl")
        if launches.refused:
            result = _refused_by_loader(launches.refused)
        else:
            kill = launcher["killFirstRunWhen"]
            options = ["--kill-when", kill] if kill is not None and number == 0 else []
            # The last run reads the entry, shortcuts and renames afterwards.
            if number == launcher["runs"] - 1:
                options += ["--collect", _entry_key(world, arguments)]
            result = _one_launch(box, ctl, options, world, records, out_dir)
        if cut_here:
            launches.cuts += _cut_power(box, records / "faults.jsonl", recorded, before_run,
                                        world["powerSeed"] + number, number + 1)
        result["worldReady"] = True
        result["launcherPath"] = launcher_path
        # Which file ran, in which Windows.
        result["launcherFile"] = _describe_file(layout.launcher_exe)
        result["windowsBitness"] = world["windowsBitness"]
        # Shortcuts at the root of drive C:, where no shortcut belongs.
        result["strayShortcuts"] = sorted(p.name for p in box.drive_c().glob("*.lnk"))
        stored = fault_file.read_bytes() if fault_file.exists() else None
        result["lastException"] = (struct.unpack("<q", stored[:8])[0]
                                   if stored is not None and len(stored) >= 8 else None)
        launches.runs.append(dict(result, files=_snapshot(launcher_folder),
                                  desktop=_snapshot(desktop_folder(box))))
        launches.result = result
    return launches


def _one_launch(box, ctl, options, world, records, out_dir):
    """One launch through the world's helper; its result."""
    starts = _size(records / "run-started.jsonl")
    status = _run_helper(box, ctl, options, world["limitSeconds"] + 120, records,
                         out_dir, "err+all,fixme-all" + (",+relay" if world["relay"] else ""))
    result_file = records / "result.json"
    if not result_file.exists():
        # What the world's programs recorded stays for a look, and
        # result.json says which step it was.
        shutil.copytree(records, out_dir / "records", dirs_exist_ok=True)
        started = _size(records / "run-started.jsonl") > starts
        why = (f"the world's helper started and ended with status {status} before "
               "it wrote a result" if started else
               f"the world's helper did not start (wine ended with status {status})")
        (out_dir / "result.json").write_text(json.dumps(
            {"error": why, "step": "sandboxctl run", "status": status,
             "helperStarted": started, "startRefusals": read_jsonl(
                 records / "start-refusals.jsonl")}, indent=2) + "\n")
        raise RunError(f"the launcher did not run: {why} (see wine.log and records/)")
    result = json.loads(result_file.read_text().splitlines()[-1])
    if "error" in result:
        # Wine refusing to make the launcher's process (seen once: error
        # 1359 while five started at once) leaves nothing of the
        # launcher to look at: that world was not ready to run it.
        if result["error"].startswith("CreateProcess failed"):
            raise WorldNotReady("Wine could not start a launcher: " + result["error"])
        raise RunError(result["error"])
    return result


def _collect_outputs(box, world, arguments, out_dir, records, launches, core_before, page):
    """The world's outputs: the result and each run's, the drive's changes,
    the stand-ins' records, the files, the entry and the shortcut."""
    launcher = world["launcher"]
    launcher_folder = box.unix_path(launcher["folder"])
    ctl = SANDBOX_DIR + "bin\\sandboxctl.exe"
    result, runs = launches.result, launches.runs
    if page:
        # The launches are over: the browser's processes go before the
        # outputs are collected (and again, harmlessly, at the end).
        page.stop()
        result["page"] = page.describe()
    (out_dir / "result.json").write_text(json.dumps(result, indent=2) + "\n")
    (out_dir / "runs.jsonl").write_text("".join(json.dumps(r) + "\n" for r in runs))
    if launches.cut_runs:
        (out_dir / "power-cut.json").write_text(json.dumps(launches.cuts, indent=1,
                                                           ensure_ascii=False) + "\n")
    # Every file on drive C that the launches made, changed or removed.
    (out_dir / "drive-changes.json").write_text(json.dumps(
        _drive_changes(launches.drive_before, _drive_state(box)), indent=1,
        ensure_ascii=False) + "\n")
    companions = records / "companions.jsonl"
    if launcher["companions"]:
        _copy_record(records, out_dir, "companions.jsonl")
    launcher_ids = {r["processId"] for r in runs} | {
        json.loads(line)["processId"]
        for line in (companions.read_text().splitlines() if companions.exists() else [])}
    started = _started_by_launcher(records / "started.jsonl", launcher_ids)
    if page:
        # What the launch page asked Parley to start.
        started += [{"program": "parley", "arguments": "startMiniApp mid=" + entry["miniAppId"],
                     "via": "page", "path": None, "show": None, "atMs": entry["atMs"]}
                    for entry in read_jsonl(page.parley_record)]
        (out_dir / "page.jsonl").write_bytes(
            page.page_record.read_bytes() if page.page_record.exists() else b"")
        if (records / "page.png").exists():
            _copy(records / "page.png", out_dir / "page.png")
    (out_dir / "started.jsonl").write_text(
        "".join(json.dumps(entry) + "\n" for entry in started))
    raw = records / "reports.raw.jsonl"
    reports = [report_decoder.decode_report(json.loads(line))
               for line in (raw.read_text().splitlines() if raw.exists() else [])
               if '"committed": true' in line]
    (out_dir / "reports.jsonl").write_text(
        "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in reports))
    for name in ("contract.jsonl", "reports.raw.jsonl", "wdcommon.jsonl", "log.txt", "log.jsonl",
                 "log-attach.jsonl", "prompts.jsonl", "browser.jsonl", "clicks.jsonl",
                 "iphlpapi.jsonl", "logins.jsonl", "ui.jsonl", "covered.jsonl",
                 "box-buttons.jsonl", "faults.jsonl", "planted.jsonl",
                 "start-refusals.jsonl"):
        _copy_record(records, out_dir, name)
    (out_dir / "files.txt").write_text(_files_listing(launcher_folder))
    # The digest of each file in the launcher's extracted resources.
    extracted = launcher_folder / "cefresources"
    (out_dir / "resources.json").write_text(json.dumps({
        "\\".join(p.relative_to(extracted).parts): hashlib.sha256(p.read_bytes()).hexdigest()
        for p in sorted(extracted.rglob("*")) if p.is_file()}, indent=1, ensure_ascii=False) + "\n")
    (out_dir / "coreFiles.json").write_text(json.dumps(
        dict(core_before, launcherAfter=_core_files(box, launcher["folder"])), indent=2) + "\n")
    # Each message box as it was shown: box-1.png, box-2.png, ...
    for picture in sorted(records.glob("box-*.bmp")):
        png = pictures.bmp_to_png(picture.read_bytes())
        if png:
            (out_dir / picture.with_suffix(".png").name).write_bytes(png)
    if launches.refused or not runs:
        box.run(["wine", ctl, "collect", _entry_key(world, arguments)])
    registry_json = records / "registry.json"
    (out_dir / "registry.json").write_text(
        registry_json.read_text().splitlines()[0] + "\n" if registry_json.exists() else "null\n")
    (out_dir / "shortcut.json").write_text(
        json.dumps(_launcher_shortcut(box, records, launcher["shortcut"]), indent=2,
                   ensure_ascii=False) + "\n")
    if launcher["companions"]:
        _collect_companions(box, world, out_dir, records)
    _copy_record(records, out_dir, "pending-renames.json")
    if world["relay"]:
        (out_dir / "untraced.json").write_text(json.dumps(
            relay.untraced(out_dir / "wine.log", records / "faults.jsonl"), indent=1) + "\n")


def _collect_companions(box, world, out_dir, records):
    """Each companion's uninstall entry, in the order of launcher.companions
    (companion-entries.json), and every shortcut on the desktop with its
    icon (desktop-shortcuts.json, by name)."""
    ctl = SANDBOX_DIR + "bin\\sandboxctl.exe"
    registry_json = records / "registry.json"
    before = len(registry_json.read_text().splitlines()) if registry_json.exists() else 0
    for arguments in world["launcher"]["companions"]:
        box.run(["wine", ctl, "read-entry", _entry_key(world, arguments)])
    lines = registry_json.read_text().splitlines()[before:] if registry_json.exists() else []
    (out_dir / "companion-entries.json").write_text(
        json.dumps([json.loads(line) for line in lines], indent=1, ensure_ascii=False) + "\n")
    (out_dir / "desktop-shortcuts.json").write_text(json.dumps(
        {s["name"]: _described_shortcut(box, s) for s in _recorded_shortcuts(records)},
        indent=1, ensure_ascii=False) + "\n")


class _Launches:
    """What the launches of a world left, for the outputs."""

    def __init__(self):
        self.runs = []
        self.result = None
        self.cuts = []
        self.cut_runs = set()
        self.refused = None
        self.drive_before = None


def _attempt(world, out_dir, layout, resources, arguments, host, given_display):
    """One world, built from scratch, its launches run and its outputs collected."""
    work = Path(tempfile.mkdtemp(prefix="pennant-world-"))
    display = None
    box = None
    page = None
    background = []
    try:
        page = _start_real_page(world, work, host)
        prefix = _make_prefix(world, work, layout)
        # The caller's display outlives the world; a display of its own goes with it.
        display = wine.GivenDisplay(given_display) if given_display else wine.Xvfb()
        box = wine.Wine(prefix, work / "home", work / "tmp", out_dir / "wine.log",
                        display.display, wine32=layout.wine32, winearch=layout.winearch,
                        locale=world["locale"])
        box.start_server()
        launcher_path = _place_files(box, world, layout, resources)
        core_before = {"parley": _core_files(box, world["parley"]["folder"]),
                       "launcherBefore": _core_files(box, world["launcher"]["folder"])}
        fault_file = _place_last_exception(box, world)
        devtools = _wait_for_real_page(page)
        _configure_windows(box, world, launcher_path, arguments, devtools)
        records = box.unix_path(SANDBOX_DIR + "records")
        records.mkdir(parents=True, exist_ok=True)
        _set_the_scene(box, world, arguments, records, background)
        launches = _run_launches(box, world, layout, arguments, devtools, records, out_dir,
                                 launcher_path, fault_file)
        _collect_outputs(box, world, arguments, out_dir, records, launches, core_before, page)
        return launches.result
    finally:
        if page:
            page.stop()
            for log in ("chromium.log", "site.log"):
                if (page.folder / log).exists():
                    _copy(page.folder / log, out_dir / log)
        for process in background:
            process.kill()
        if box:
            box.stop_server()
        if display:
            display.stop()
        if os.environ.get("PENNANT_SANDBOX_KEEP"):
            print(f"pennant-sandbox: kept the world in {work}", file=sys.stderr)
        else:
            wine.remove_tree(work)
