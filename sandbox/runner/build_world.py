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


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def registry_file(world):
    """The world's registry as the text of a .reg file."""
    keys = {}

    def put(key, name, value):
        keys.setdefault(key, []).append((name, value))

    machine_32 = "HKEY_LOCAL_MACHINE\\" + software_32(world)
    uninstall = "HKEY_LOCAL_MACHINE\\" + uninstall_32(world)

    parley = world["parley"]
    if parley["installed"]:
        key = uninstall + r"\Parley"
        put(key, "InstallLocation", reg_string(parley["folder"]))
        put(key, "DisplayVersion", reg_string(parley["displayVersion"]))
        put(key, "DisplayName", reg_string("Parley"))
    if parley["packedVersion"] is not None:
        put(r"HKEY_CURRENT_USER\SOFTWARE\Orrin\Parley", "Version",
            "dword:%08x" % parley["packedVersion"])

    suite = world["hostSuite"]
    if suite["installed"]:
        key = uninstall + r"\Wardex"
        put(key, "UninstallString", reg_string('"' + suite["folder"] + 'uninst.exe"'))
        put(key, "DisplayVersion", reg_string(suite["displayVersion"]))
        put(key, "DisplayName", reg_string("Wardex"))
        # Each value only in the view that the 32-bit product reads (on 64-bit
        # Windows the redirected one): a build that reads another view finds
        # nothing.
        suite_32 = machine_32 + r"\Orrin\Wardex"
        put(suite_32, "InstallDir", reg_string(suite["folder"]))
        if suite["supplyId"] is not None:
            put(suite_32, "SupplyID", "dword:%08x" % suite["supplyId"])

    registered = world["launcher"]["registered"]
    if registered is not None:
        key = uninstall + r"\MiniAPP_" + mini_app_id(world, world.get("_arguments", []))
        for name, value in registered.items():
            put(key, name, reg_string(value))

    # What Windows 10 holds for its 32-bit programs (the raw values may replace it).
    put(machine_32 + r"\Microsoft\Internet Explorer", "Version",
        reg_string(IE_VERSION))

    for raw in world.get("rawRegistry", []):
        if raw["type"] == "sz":
            value = reg_string(raw["value"])
        elif raw["type"] == "dword":
            value = "dword:%08x" % raw["value"]
        else:
            value = "hex:" + ",".join(raw["value"][i:i + 2] for i in range(0, len(raw["value"]), 2))
        put(raw["key"], raw["name"], value)

    put(r"HKEY_LOCAL_MACHINE\Software\PennantSandbox", "Imported", reg_string("1"))

    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, values in keys.items():
        lines.append(f"[{key}]")
        lines += [f'"{name}"={value}' for name, value in values]
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


def launcher_overrides(launcher_file_name):
    """Only the launcher prefers the iphlpapi.dll of the world to Wine's own."""
    key = r"HKEY_CURRENT_USER\Software\Wine\AppDefaults" + "\\" + launcher_file_name + r"\DllOverrides"
    return f"[{key}]\r\n\"iphlpapi\"=\"native,builtin\"\r\n\r\n"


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
