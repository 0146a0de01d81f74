"""The world description: defaults, the keys this runner supports, and checks."""
import copy
import re

DEFAULT_WORLD = {
    "windows": "win10",
    "windowsBitness": 64,
    "locale": "zh-CN",
    "tcpTable": "ex",
    "tcpRows": None,
    "parley": {
        "installed": True,
        "folder": "C:\\Program Files\\Parley\\",
        "displayVersion": "9.7.3.28946",
        "packedVersion": 1661009921,
        "running": True,
        "loggedIn": True,
        "loginAfterSeconds": None,
        "startable": True,
        "browserCore": "all",
        "runFrom": None,
        "miniAppProcess": True,
        "mainProcesses": 1,
    },
    "hostSuite": {
        "installed": True,
        "folder": "C:\\Program Files\\Wardex\\",
        "displayVersion": "13.5.20399.201",
        "logLibrary": "suite",
        "logLevels": ["FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"],
        "lastExceptionSecondsAgo": None,
        "softwareManager": True,
        "versionString": "13.5.20399.201",
        "supplyId": 0,
        "commonLibrary": "suite",
        "reportLibrary": "suite",
        "reportCommitFails": False,
        "reportClientFails": False,
        "debugMode": False,
        "reportCount": None,
        "reportSwitches": None,
        "sharedSwitches": None,
        "sharedSwitchCount": None,
        "natterQuickLogin": "",
        "natterLogin": "",
        "macId": "0123456789abcdef0123456789abcdef",
    },
    "launcher": {
        "folder": "C:\\Games\\Pennant\\",
        "fileName": "Pennant.exe",
        "alreadyRunning": False,
        "runningIds": [],
        "companions": [],
        "browserCore": "none",
        "coreResources": None,
        "resourcesExtracted": False,
        "runs": 1,
        "killFirstRunWhen": None,
        "registered": None,
        "shortcut": None,
        "iconHeld": False,
        "uninstallWritable": True,
        "plantedIphlpapi": False,
    },
    "page": {
        "bridgeVersion": 26,
        "initFails": False,
        "createBrowserFails": False,
        "loadEndMs": 500,
        "signMs": 800,
        "consoleText": "hashInBase64",
        "otherLoadEnds": [],
        "otherConsole": [],
        "loadError": None,
        "renderWindows": 1,
        "noBrowserWindow": False,
        "engine": "script",
        "site": {
            "signDelayMs": 300,
            "consoleText": "hashInBase64",
            "otherConsole": [],
            "status": 200,
            "redirect": False,
            "button": {"x": 100, "y": 100, "width": 100, "height": 100},
            "frames": 0,
            "lateFrameMs": None,
            "loadDelayMs": 0,
            "refuse": False,
            "browserDies": False,
            "devtools": "answers",
        },
    },
    "otherWindows": [],
    "prompts": ["ok"],
    "watchBoxButtons": False,
    "explorer": True,
    "rawRegistry": [],
    "relay": False,
    "powerSeed": 0,
    "ui": [],
    "limitSeconds": 180,
    "faults": None,
}

# The system's ANSI code page of each locale, as Python names it.
ANSI_CODE_PAGES = {"zh-CN": "cp936", "en-US": "cp1252"}

CORE_FILES = ["LoomBridge.dll", "d3dcompiler_47.dll", "libEGL.dll", "libGLESv2.dll",
              "loomcore.dll", "icudtl.dat", "natives_blob.bin", "snapshot_blob.bin",
              "parleyweb.exe", "CefResources.data"]


class WorldError(Exception):
    """A world that cannot be built: names the key."""


def _string(value):
    return isinstance(value, str)


def _bool(value):
    return isinstance(value, bool)


def _int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _number(value):
    return (isinstance(value, (int, float))) and not isinstance(value, bool)


def _one_of(*choices):
    return lambda value: isinstance(value, str) and value in choices


def _nullable(check):
    return lambda value: value is None or check(value)


def _windows_folder(value):
    # Each part must also be a name this machine's file system can hold.
    return (isinstance(value, str) and len(value) >= 3 and value[1:3] == ":\\"
            and value[0].isalpha() and ".." not in value.split("\\")
            and all(len(part.encode()) <= 255 for part in value.split("\\")))


def _file_name(value):
    return (isinstance(value, str) and value != "" and not any(c in value for c in '\\/:*?"<>|'))


def _id_list(value):
    return isinstance(value, list) and all(isinstance(v, str) for v in value)


def _core_files(value):
    return value in ("all", "none") or (
        isinstance(value, list) and all(isinstance(v, str) and v in CORE_FILES for v in value))


def _milliseconds(value):
    return _number(value) and 0 <= value <= 600000


def _other_load_ends(value):
    return isinstance(value, list) and len(value) <= 32 and all(
        isinstance(v, dict) and set(v) == {"url", "ms"} and _string(v["url"])
        and _milliseconds(v["ms"]) for v in value)


def _other_console(value):
    return isinstance(value, list) and len(value) <= 32 and all(
        isinstance(v, dict) and set(v) == {"text", "ms"} and _string(v["text"])
        and _milliseconds(v["ms"]) for v in value)


def _load_error(value):
    return value is None or (isinstance(value, dict) and set(value) == {"ms", "code"}
                             and _milliseconds(value["ms"]) and _int(value["code"]))


def _button(value):
    return isinstance(value, dict) and set(value) == {"x", "y", "width", "height"} and all(
        _int(value[k]) and 0 <= value[k] <= 500 for k in value)


# MIB_TCP_STATE's values by name.
TCP_STATES = {"closed": 1, "listen": 2, "synSent": 3, "synReceived": 4, "established": 5,
              "finWait1": 6, "finWait2": 7, "closeWait": 8, "closing": 9, "lastAck": 10,
              "timeWait": 11, "deleteTcb": 12}


def split_endpoint(text):
    """ "A.B.C.D:port" -> ("A.B.C.D", port), or None."""
    if not isinstance(text, str) or text.count(":") != 1:
        return None
    address, port = text.split(":")
    octets = address.split(".")
    if len(octets) != 4 or not all(o.isdigit() and int(o) <= 255 for o in octets):
        return None
    if not port.isdigit() or int(port) > 65535:
        return None
    return address, int(port)


def _faults(value):
    def function(name):
        return (isinstance(name, str) and name.count("!") == 1 and all(name.split("!"))
                and not set(name) & set(",;| "))

    def name(value):
        return (isinstance(value, str) and 0 < len(value) <= 64
                and all(c.isascii() and (c.isalnum() or c in "_.-") for c in value))

    def schedule(fault):
        """A hold or a signal: the call runs, after its wait or its signal."""
        if "hold" in fault and "signal" in fault:
            return False
        if "hold" in fault:
            hold = fault["hold"]
            if not (isinstance(hold, dict) and set(hold) == {"until"} and name(hold["until"])):
                return False
        elif not name(fault["signal"]):
            return False
        return not set(fault) & {"from", "error", "end", "power", "with"}

    def one(fault):
        if not isinstance(fault, dict) or not set(fault) <= {
                "function", "call", "from", "error", "site", "end", "power", "with", "run",
                "hold", "signal", "launcher"}:
            return False
        if ("hold" in fault or "signal" in fault) and not schedule(fault):
            return False
        if "launcher" in fault and not (_int(fault["launcher"]) and 0 <= fault["launcher"] <= 64):
            return False
        number = fault.get("from") if "from" in fault else fault.get("call")
        return (function(fault.get("function"))
                and ("call" in fault) != ("from" in fault)
                and _int(number) and number >= 1
                and (fault.get("error") is None or (_int(fault["error"])
                                                    and 0 <= fault["error"] <= 0xFFFFFFFF))
                and (fault.get("site") is None or (
                    isinstance(fault["site"], str) and 0 < len(fault["site"]) < 96
                    and not set(fault["site"]) & set(",; |")))
                # Ended, or the power cut, at the call: one of the two, never with "from".
                and all(isinstance(fault.get(k, False), bool) for k in ("end", "power"))
                and not (fault.get("end") and fault.get("power"))
                and not ("from" in fault and (fault.get("end") or fault.get("power")))
                and (fault.get("with") is None or (
                    "from" in fault and isinstance(fault["with"], list)
                    and len(fault["with"]) <= 8 and all(map(function, fault["with"]))))
                and (fault.get("run") is None or (_int(fault["run"]) and 1 <= fault["run"] <= 5)))
    return value is None or (isinstance(value, list) and len(value) <= 16 and all(map(one, value)))


def _tcp_rows(value):
    return value is None or (isinstance(value, list) and len(value) <= 64 and all(
        isinstance(v, dict) and set(v) == {"local", "remote", "state", "owner"}
        and split_endpoint(v["local"]) and split_endpoint(v["remote"])
        and v["state"] in TCP_STATES and v["owner"] in ("parley", "parley2", "miniapp", "other")
        for v in value))


def _answers(value):
    return isinstance(value, list) and all(
        v in ("ok", "cancel", "close", "escape", "none", "cover") for v in value)


def _hex(value):
    return (isinstance(value, str) and len(value) % 2 == 0 and len(value) <= 16384
            and all(c in "0123456789abcdefABCDEF" for c in value))


def _account(value):
    # Any text a record can hold, as stored: the launcher does its own parsing.
    return isinstance(value, str) and len(value) <= 256 and "\0" not in value


# Any registry type by its number, with exactly the bytes given: a REG_SZ
# without its terminator or of an odd length, a REG_DWORD of two bytes.
RAW_TYPE = re.compile(r"hex\(([0-9a-f]{1,8})\)")


def _raw_registry(value):
    def one(v):
        if not (isinstance(v, dict) and set(v) == {"key", "name", "type", "value"}
                and _string(v["key"]) and v["key"].startswith(("HKEY_LOCAL_MACHINE\\",
                                                               "HKEY_CURRENT_USER\\"))
                and _string(v["name"]) and "]" not in v["key"]):
            return False
        if v["type"] == "sz":
            return _string(v["value"])
        if v["type"] == "dword":
            return _int(v["value"]) and 0 <= v["value"] <= 0xFFFFFFFF
        if v["type"] == "binary" or RAW_TYPE.fullmatch(v["type"]):
            return _hex(v["value"])
        return False
    return isinstance(value, list) and len(value) <= 64 and all(one(v) for v in value)


def _registered(value):
    return value is None or (isinstance(value, dict) and value and
                             set(value) <= {"InstallLocation", "MainEXE"} and
                             all(_string(v) for v in value.values()))


def _shortcut(value):
    return value is None or (isinstance(value, dict) and set(value) == {"name", "target", "arguments"}
                             and _file_name(value["name"]) and _string(value["target"])
                             and _string(value["arguments"]))


def _argument_lists(value):
    return (isinstance(value, list) and len(value) <= 64
            and all(_id_list(arguments) for arguments in value))


SCHEMA = {
    # "winxp" loads the launcher as XP's loader would: one that imports a
    # function XP does not export never runs (result.json: loaderStatus
    # "STATUS_ENTRYPOINT_NOT_FOUND", refusedImports, no log).
    "windows": (_one_of("win10", "win7", "vista", "winxp"), '"win10", "win7", "vista" or "winxp" '
                '(winxp: a launcher importing what XP lacks does not start)'),
    # 64: a 64-bit Windows (WOW64, the 32-bit registry view under Wow6432Node);
    # 32: a 32-bit Windows (a win32 prefix: no WOW64), where only the 32-bit
    # launcher and 32-bit stand-ins run.
    "windowsBitness": (lambda v: v in (32, 64) and not isinstance(v, bool), "32 or 64"),
    # The system's locale, as the launcher's users have it: "zh-CN" runs the
    # ANSI code page 936, "en-US" 1252.
    "locale": (_one_of("zh-CN", "en-US"), '"zh-CN" (code page 936) or "en-US" (code page 1252)'),
    "tcpTable": (_one_of("ex", "table2", "exFails", "none"), '"ex", "table2", "exFails" or "none"'),
    # The TCP table the launcher reads, row by row; null: the logged-in Parley's
    # listening endpoint on 127.0.0.1. Rows owned by Parley stand once it is logged in.
    "tcpRows": (_tcp_rows, '[{"local": "A.B.C.D:port", "remote": "A.B.C.D:port", "state": '
                           '"listen", "established", ..., "owner": "parley", "parley2" (the '
                           'second main process), "miniapp" or "other"}] or null'),
    "parley": {
        "installed": (_bool, "true or false"),
        "folder": (_windows_folder, "a folder such as C:\\\\Program Files\\\\Parley\\\\"),
        "displayVersion": (_string, "a text"),
        "packedVersion": (_nullable(lambda v: _int(v) and 0 <= v <= 0xFFFFFFFF),
                          "a 32-bit unsigned number or null"),
        "running": (_bool, "true or false"),
        "loggedIn": (_bool, "true or false"),
        "loginAfterSeconds": (_nullable(lambda v: _number(v) and 0 <= v <= 600),
                              "seconds (0 to 600) or null"),
        "startable": (_bool, "true or false"),
        "browserCore": (_core_files, '"all", "none" or a list of the core\'s file names'),
        # The folder the running Parley runs from, when not its install folder.
        "runFrom": (_nullable(_windows_folder), "a folder or null"),
        # Whether Parley's main program starts its mini-app program.
        "miniAppProcess": (_bool, "true or false"),
        # How many Parley main programs run from the folder, started one after
        # the other (the second finds the mini-app program running).
        "mainProcesses": (lambda v: _int(v) and 1 <= v <= 2, "1 or 2"),
    },
    "hostSuite": {
        "installed": (_bool, "true or false"),
        "folder": (_windows_folder, "a folder such as C:\\\\Program Files\\\\Wardex\\\\"),
        "displayVersion": (_string, "a text"),
        # The levels the log library wants; a line at another level is a
        # contract mismatch.
        "logLevels": (lambda v: isinstance(v, list) and len(set(v)) == len(v) and all(
            level in ("FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG") for level in v),
            'a list of "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG" (each at most once)'),
        "logLibrary": (_one_of("suite", "launcher", "none", "faulting"),
                       '"suite", "launcher", "none" or "faulting"'),
        # The log library's record of its last passed-on fault, that long ago.
        "lastExceptionSecondsAgo": (_nullable(lambda v: _int(v) and v >= 0),
                                    "seconds (0 or more) or null"),
        "softwareManager": (_bool, "true or false"),
        "versionString": (_nullable(_string), "a text or null"),
        "supplyId": (_nullable(lambda v: _int(v) and 0 <= v <= 0xFFFFFFFF),
                     "a 32-bit unsigned number or null"),
        "commonLibrary": (_one_of("suite", "launcher", "none"), '"suite", "launcher" or "none"'),
        # "lacksExport": a library without one of the five exports, in the suite's folder.
        "reportLibrary": (_one_of("suite", "launcher", "none", "rejected", "lacksExport"),
                          '"suite", "launcher", "none", "rejected" or "lacksExport"'),
        "reportCommitFails": (_bool, "true or false"),
        # The library makes no client for a report.
        "reportClientFails": (_bool, "true or false"),
        "debugMode": (_bool, "true or false"),
        "reportCount": (_nullable(lambda v: _int(v) and 0 <= v <= 0xFFFFFFFF),
                        "a 32-bit unsigned number or null"),
        "reportSwitches": (_nullable(_hex), "hexadecimal bytes or null"),
        "sharedSwitches": (_nullable(_hex), "hexadecimal bytes or null"),
        # The count published beside the shared bitmap; null: its length.
        "sharedSwitchCount": (_nullable(lambda v: _int(v) and 0 <= v <= 0xFFFFFFFF),
                              "the count (32-bit) published beside the shared bitmap, null: its length"),
        "natterQuickLogin": (_account, "a text of at most 256 characters"),
        "natterLogin": (_account, "a text of at most 256 characters"),
        "macId": (lambda v: _string(v) and len(v) <= 32 and v.isascii(), "at most 32 characters"),
    },
    "launcher": {
        "folder": (_windows_folder, "a folder such as C:\\\\Games\\\\Pennant\\\\"),
        "fileName": (_file_name, "a file name"),
        "alreadyRunning": (_bool, "true or false"),
        # Mini-app ids whose launchers already run (their single-instance guard is held).
        "runningIds": (_id_list, "a list of mini-app ids"),
        # More real launchers from the same folder, started together with the one
        # under test: one list of arguments each.
        "companions": (_argument_lists, "a list of argument lists (at most 64)"),
        "browserCore": (_core_files, '"all", "none" or a list of the core\'s file names '
                        '(dated 2024-03-01 12:00, older than Parley\'s)'),
        "coreResources": (_nullable(_string), "a path to a ZIP file, or null"),
        # As an earlier launch left the folder: the launch a user sees every day.
        "resourcesExtracted": (_bool, "true: the archive's entries are already in the "
                               "launcher's cefresources folder (dated 2024-03-01 12:00)"),
        "registered": (_registered, '{"InstallLocation": ..., "MainEXE": ...} or null'),
        "shortcut": (_shortcut, '{"name": ..., "target": ..., "arguments": ...} or null'),
        # The game's icon file exists and another program holds it open without sharing.
        "iconHeld": (_bool, "true or false"),
        # Whether the launcher may add to the machine's uninstall entries.
        "uninstallWritable": (_bool, "true or false"),
        "plantedIphlpapi": (_bool, "true: a library named iphlpapi.dll lies in the launcher's "
                                   "folder, and records in planted.jsonl when it is loaded"),
        # Launches one after another in the same world.
        "runs": (lambda v: _int(v) and 1 <= v <= 5, "1 to 5"),
        # The first launch is killed as soon as a path below the launcher's folder
        # matches this pattern (Windows wildcards in any element, such as
        # "cefresources.~pnz*\\tree\\*"); its result says "killed": true.
        "killFirstRunWhen": (_nullable(lambda v: _string(v) and 0 < len(v) <= 260
                                       and ".." not in v.split("\\")),
                             "a relative path pattern, or null"),
    },
    "page": {
        "bridgeVersion": (_int, "a number"),
        "initFails": (_bool, "true or false"),
        "createBrowserFails": (_bool, "true or false"),
        "loadEndMs": (_nullable(_milliseconds), "milliseconds or null"),
        "signMs": (_nullable(_milliseconds), "milliseconds or null"),
        "consoleText": (_string, "a text"),
        "otherLoadEnds": (_other_load_ends, 'a list of {"url": ..., "ms": ...}'),
        # More console texts: [{"text": ..., "ms": ...}].
        "otherConsole": (_other_console, 'a list of {"text": ..., "ms": ...}'),
        "loadError": (_load_error, '{"ms": ..., "code": ...} or null'),
        "renderWindows": (lambda v: _int(v) and 0 <= v <= 8, "0 to 8"),
        # The bridge's browser answers a null window handle.
        "noBrowserWindow": (_bool, "true: the browser answers a null window handle"),
        # "script": the events above at their times; "chromium": a real page in
        # a headless Chromium, shaped by page.site (the script keys above then
        # do not apply; the bridge's own keys still do).
        "engine": (_one_of("script", "chromium"), '"script" or "chromium"'),
        "site": {
            # The sign step starts this long after the page's script runs; null: never.
            "signDelayMs": (_nullable(_milliseconds), "milliseconds or null"),
            "consoleText": (_string, "the text the page logs when it has signed"),
            "otherConsole": (lambda v: isinstance(v, list) and len(v) <= 16 and all(
                _string(t) for t in v), "a list of texts the page logs at once"),
            # Anything but 200: the launch page answers that status with no body.
            "status": (lambda v: _int(v) and 200 <= v <= 599, "an HTTP status, 200 to 599"),
            "redirect": (_bool, "true: the launch page redirects to /soft/miniGame.html"),
            "button": (_button, '{"x", "y", "width", "height"} in pixels of the 500 x 500 page'),
            "frames": (lambda v: _int(v) and 0 <= v <= 4, "0 to 4 extra frames, each its own URL"),
            # One more frame, added this long after the page's load event; null: none.
            "lateFrameMs": (_nullable(_milliseconds), "milliseconds or null"),
            # A picture that the site sends this late holds the load event back.
            "loadDelayMs": (_milliseconds, "milliseconds"),
            "refuse": (_bool, "true: the launch-page host refuses connections"),
            "browserDies": (_bool, "true: Chromium is killed when it asks for the launch page"),
            "devtools": (_one_of("answers", "silent"),
                         '"answers" or "silent" (the bridge is given a port that accepts and '
                         'never answers)'),
        },
    },
    # Window classes another program shows as top-level windows during the launch.
    "otherWindows": (lambda v: isinstance(v, list) and len(v) <= 8 and all(
        isinstance(c, str) and 0 < len(c) <= 200 for c in v),
        "window class names of another program's top-level windows (a click on one: "
        '"window": "other" in clicks.jsonl)'),
    # Registry values put in as they are, after the world's own: any type, any
    # content. [{"key": "HKEY_...", "name": ..., "type": "sz", "dword" or "binary", "value": ...}]
    # Wine's relay trace of the wrapped functions, beside the fault injector's:
    # untraced.json lists those the launcher's image called past the wrappers.
    "relay": (_bool, 'true or false (with "faults" not null: untraced.json lists the '
                     "injector's functions that the launcher's image called without its "
                     "wrappers seeing the call)"),
    # Which files a power cut shortens and which it leaves long, zero-filled.
    "powerSeed": (lambda v: _int(v) and 0 <= v <= 0xFFFFFFFF, "a 32-bit unsigned number"),
    "rawRegistry": (_raw_registry, 'a list of {"key", "name", "type", "value"}: type "sz" '
                                   '(a text), "dword" (a number), "binary" or "hex(N)" (registry '
                                   "type N in hexadecimal, such as hex(1) for REG_SZ, with exactly "
                                   "the bytes given as hexadecimal)"),
    # Whether C:\windows\explorer.exe exists.
    "explorer": (_bool, "true or false"),
    # What a user does on the shown main window: "menuAbout", "altSlash".
    "ui": (lambda v: isinstance(v, list) and all(a in ("menuAbout", "altSlash") for a in v),
           'a list of "menuAbout" or "altSlash"'),
    "prompts": (_answers, 'a list of "ok", "cancel", "close", "escape", "none" or "cover" '
                         '(left open under another window; covered.jsonl records when it '
                         'comes back to the front and when it closes)'),
    # A look from inside the launcher's window thread (a hook the log library
    # stand-in sets): where its boxes' buttons went before Wine laid them out.
    "watchBoxButtons": (_bool, "true or false (box-buttons.jsonl records every move, show and "
                               "hide of a message box's OK and Cancel buttons, in the box's "
                               "client coordinates)"),
    "limitSeconds": (lambda v: _number(v) and 0 < v <= 3600, "seconds, more than 0"),
    # The sandbox's fault injector in the launcher's process: [] records every
    # call the launcher makes to a fallible function (faults.jsonl); a fault
    # makes its Nth call fail with the function's failure value.
    "faults": (_faults, 'null (no injector), or a list of {"function": "LIBRARY!NAME" '
                        '(as the launcher imports it: "KERNEL32.dll!CreateFileW", '
                        '"SHELL32.dll!IPersistFile::Save"), "call": N (1 the first; of '
                        'the process, or with "site" of that site), "site": a site as its '
                        '"siteKey" in faults.jsonl names it, or null, '
                        '"error": the last error, status or HRESULT it gives (default the '
                        "function's own), \"end\": true (the launcher's process ends at "
                        "once at that call, before it runs, with exit code 1), \"power\": "
                        "true (the same, and what a power cut loses is taken from the files "
                        "before the next run: power-cut.json), \"from\": N in place of "
                        "\"call\" (every call from the Nth on fails, and with \"with\": "
                        "[LIBRARY!NAME, ...] those functions too, from then on), \"run\": K "
                        "(only in the Kth of launcher.runs; default every run), "
                        "\"hold\": {\"until\": NAME} (the call waits, at most 10 s, until "
                        "another launcher of the world signals NAME; faults.jsonl says "
                        "\"released\"), \"signal\": NAME (the call signals NAME first), "
                        "\"launcher\": N (0, the default: the launcher; N: the Nth of "
                        "launcher.companions, each traced too)}; [] records "
                        "only (faults.jsonl: every call, its number, its process (pid), when "
                        "it was made and where it came from; each write, flush, copy and "
                        "move of a file)"),
}

# Keys of the contract that later parts of the sandbox bring: refused for now,
# never ignored.
NOT_YET = set()


def _merge(schema, defaults, given, prefix):
    if not isinstance(given, dict):
        raise WorldError(f"{prefix or 'the world'}: expected an object")
    result = copy.deepcopy(defaults)
    for key, value in given.items():
        path = f"{prefix}.{key}" if prefix else key
        if path in NOT_YET:
            raise WorldError(f"{path}: not supported by this runner yet")
        if key not in schema:
            raise WorldError(f"{path}: unknown key")
        rule = schema[key]
        if isinstance(rule, dict):
            result[key] = _merge(rule, defaults[key], value, path)
        else:
            check, expected = rule
            if not check(value):
                raise WorldError(f"{path}: expected {expected}, got {value!r}")
            result[key] = value
    return result


def describe_keys(schema=None, prefix=""):
    """Every key of a world and what it takes, a line each (for --help)."""
    lines = []
    for key, rule in (SCHEMA if schema is None else schema).items():
        path = f"{prefix}.{key}" if prefix else key
        if isinstance(rule, dict):
            lines += describe_keys(rule, path)
        else:
            lines.append(f"  {path}: {rule[1]}")
    return lines


def load(given):
    """The complete world: the defaults overlaid with what the file gives."""
    return _merge(SCHEMA, DEFAULT_WORLD, given, "")
