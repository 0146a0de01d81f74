"""Windows XP's loader, as far as a world and the image check need it, in one
reader (pefile, Debian's python3-pefile): what in a program's headers and
imports makes XP refuse it before any of its code runs.

- The headers: an image for another machine than i386, or whose subsystem
  or operating-system version is above XP's 5.1, is no valid image there
  (STATUS_INVALID_IMAGE_FORMAT; a toolchain or a flag that raises a version
  makes XP refuse the file).
- The imports: a library the export lists do not cover, or a function its
  library does not export on XP SP3 (tests/image/xp_sp3_exports.txt), stops
  the loader (STATUS_DLL_NOT_FOUND, STATUS_ENTRYPOINT_NOT_FOUND).

Wine loads far more than XP did, so a "winxp" world asks this first."""
import re
import sys
from pathlib import Path

try:
    import pefile
except ImportError:
    # Debian's package, where the PATH's python3 is an interpreter of its own.
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

STATUS_ENTRYPOINT_NOT_FOUND = 0xC0000139
STATUS_DLL_NOT_FOUND = 0xC0000135
STATUS_INVALID_IMAGE_FORMAT = 0xC000007B
XP_VERSION = (5, 1)
EXPORTS = Path(__file__).resolve().parents[2] / "tests" / "image" / "xp_sp3_exports.txt"


def xp_exports(path=EXPORTS):
    """{dll name in lower case: set of the function names XP SP3 exports}."""
    exports, dll = {}, None
    for line in Path(path).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        section = re.fullmatch(r"\[(.+)\]", line)
        if section:
            dll = section.group(1).lower()
            exports.setdefault(dll, set())
        else:
            exports[dll].update(line.split())
    return exports


def machine(path):
    """The image's machine type as a name: "i386", "x86_64" or "unknown"."""
    pe = pefile.PE(str(path), fast_load=True)
    return {0x14C: "i386", 0x8664: "x86_64"}.get(pe.FILE_HEADER.Machine, "unknown")


def imports(pe):
    """[(dll, function name)] of the image's imports by name (by ordinal left out)."""
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return [(entry.dll.decode("ascii"), function.name.decode("ascii"))
            for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
            for function in entry.imports if function.name is not None]


def refusal(path):
    """Why XP's loader would refuse the image, or None: {"loaderStatus": name,
    "exitCode": status, "refusedHeaders": [...], "refusedImports": [...]}."""
    pe = pefile.PE(str(path), fast_load=True)
    optional = pe.OPTIONAL_HEADER
    headers = []
    if pe.FILE_HEADER.Machine != 0x14C:
        headers.append(f"machine {pe.FILE_HEADER.Machine:#x}, not i386")
    for what, major, minor in (
            ("subsystem", optional.MajorSubsystemVersion, optional.MinorSubsystemVersion),
            ("operating system", optional.MajorOperatingSystemVersion,
             optional.MinorOperatingSystemVersion)):
        if (major, minor) > XP_VERSION:
            headers.append(f"{what} version {major}.{minor}, above XP's 5.1")
    if headers:
        return {"loaderStatus": "STATUS_INVALID_IMAGE_FORMAT",
                "exitCode": STATUS_INVALID_IMAGE_FORMAT, "refusedHeaders": headers,
                "refusedImports": []}
    exports = xp_exports()
    found = imports(pe)
    missing_dlls = sorted({dll for dll, _ in found if dll.lower() not in exports})
    if missing_dlls:
        return {"loaderStatus": "STATUS_DLL_NOT_FOUND", "exitCode": STATUS_DLL_NOT_FOUND,
                "refusedHeaders": [], "refusedImports": [
                    f"{dll}!{name}" for dll, name in found if dll in missing_dlls]}
    refused = [f"{dll}!{name}" for dll, name in found if name not in exports[dll.lower()]]
    if refused:
        return {"loaderStatus": "STATUS_ENTRYPOINT_NOT_FOUND",
                "exitCode": STATUS_ENTRYPOINT_NOT_FOUND, "refusedHeaders": [],
                "refusedImports": refused}
    return None
