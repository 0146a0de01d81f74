"""Lays a world out in a fresh prefix: registry, Windows version, files."""
import subprocess
from pathlib import Path

def software_32(world):
    """HKLM's SOFTWARE as 32-bit programs see it: redirected on 64-bit Windows."""
    return ("SOFTWARE\\Wow6432Node" if world["windowsBitness"] == 64 else "SOFTWARE")


def uninstall_32(world):
    """The uninstall entries of 32-bit programs, below HKEY_LOCAL_MACHINE."""
    return software_32(world) + r"\Microsoft\Windows\CurrentVersion\Uninstall"

IE_VERSION = "9.11.19041.3636"
WINECFG_VERSION = {"win10": "win10", "win7": "win7", "vista": "vista", "winxp": "winxp64"}


def winecfg_version(world):
    """The version Wine is set to: a 32-bit Windows XP is 5.1, a 64-bit one 5.2."""
    if world["windows"] == "winxp" and world["windowsBitness"] == 32:
        return "winxp"
    return WINECFG_VERSION[world["windows"]]


def registry_values(world):
    """The world's registry: (key, value name, type, value) with type "sz",
    "dword" or "binary" (hex text), each key from its root (HKEY_...)."""
    values = []

    def put(key, name, kind, value):
        values.append((key, name, kind, value))

    machine_32 = "HKEY_LOCAL_MACHINE\\" + software_32(world)
    uninstall = "HKEY_LOCAL_MACHINE\\" + uninstall_32(world)

    parley = world["parley"]
    if parley["installed"]:
        key = uninstall + r"\Parley"
        put(key, "InstallLocation", "sz", parley["folder"])
        put(key, "DisplayVersion", "sz", parley["displayVersion"])
        put(key, "DisplayName", "sz", "Parley")
    if parley["packedVersion"] is not None:
        put(r"HKEY_CURRENT_USER\SOFTWARE\Orrin\Parley", "Version", "dword", parley["packedVersion"])

    suite = world["hostSuite"]
    if suite["installed"]:
        key = uninstall + r"\Wardex"
        put(key, "UninstallString", "sz", '"' + suite["folder"] + 'uninst.exe"')
        put(key, "DisplayVersion", "sz", suite["displayVersion"])
        put(key, "DisplayName", "sz", "Wardex")
        # Each value only in the view that the 32-bit product reads (on 64-bit
        # Windows the redirected one): a build that reads another view finds
        # nothing.
        suite_32 = machine_32 + r"\Orrin\Wardex"
        put(suite_32, "InstallDir", "sz", suite["folder"])
        if suite["supplyId"] is not None:
            put(suite_32, "SupplyID", "dword", suite["supplyId"])

    registered = world["launcher"]["registered"]
    if registered is not None:
        key = uninstall + r"\MiniAPP_" + mini_app_id(world, world.get("_arguments", []))
        for name, value in registered.items():
            put(key, name, "sz", value)

    # What Windows 10 holds for its 32-bit programs (the raw values may replace it).
    put(machine_32 + r"\Microsoft\Internet Explorer", "Version", "sz", IE_VERSION)

    for raw in world.get("rawRegistry", []):
        put(raw["key"], raw["name"], raw["type"], raw["value"])

    # Only the launcher prefers the iphlpapi.dll of the world to Wine's own.
    put(r"HKEY_CURRENT_USER\Software\Wine\AppDefaults" + "\\" + world["launcher"]["fileName"]
        + r"\DllOverrides", "iphlpapi", "sz", "native,builtin")
    return values


def world_ini(sections):
    lines = []
    for section, values in sections.items():
        lines.append(f"[{section}]")
        lines += [f"{key}={value}" for key, value in values.items()]
    return "\r\n".join(lines) + "\r\n"


def write_utf16(path, text):
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))


def launcher_command_line(arguments):
    """The Windows command line text for the launcher's arguments."""
    return subprocess.list2cmdline(arguments)


def mini_app_id(world, arguments):
    """The id the launcher will take: the last /miniappid=, else its file name."""
    found = ""
    for argument in arguments:
        if argument.startswith("/miniappid="):
            found = argument[len("/miniappid="):]
    if found:
        return found
    stem = world["launcher"]["fileName"].rsplit(".", 1)[0]
    full = world["launcher"]["folder"] + stem
    if "_" not in full:
        return ""
    rest = full.rsplit("_", 1)[1]
    marker = rest.find("##")
    return rest[:marker] if marker == 18 else ""
