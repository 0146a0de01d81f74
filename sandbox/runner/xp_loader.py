"""Windows XP's loader, as far as a world needs it: a program that imports a
function XP's DLLs do not export does not start (the process ends with
STATUS_ENTRYPOINT_NOT_FOUND before any of its code runs). Wine exports far
more than XP did, so a "winxp" world asks this first."""
import re
import struct
from pathlib import Path

STATUS_ENTRYPOINT_NOT_FOUND = 0xC0000139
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


def pe_imports(path):
    """[(dll, function name)] of a PE image's imports by name (imports by
    ordinal are left out)."""
    data = Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path}: not a PE image")
    sections_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    wide = struct.unpack_from("<H", data, optional)[0] == 0x20B
    directories = optional + (112 if wide else 96)
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    sections = [struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
                for i in range(sections_count)]

    def offset(rva):
        for virtual_size, address, raw_size, raw_offset in sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"{path}: address {rva:#x} is in no section")

    def text(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    found = []
    descriptor = offset(import_rva) if import_rva else None
    while descriptor is not None:
        lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", data, descriptor)
        if name_rva == 0:
            break
        dll = text(name_rva)
        entry = offset(lookup or first_thunk)
        size = 8 if wide else 4
        ordinal_flag = 1 << (63 if wide else 31)
        while True:
            value = struct.unpack_from("<Q" if wide else "<I", data, entry)[0]
            if value == 0:
                break
            if not value & ordinal_flag:
                found.append((dll, text((value & 0x7FFFFFFF) + 2)))
            entry += size
        descriptor += 20
    return found


def refused_imports(path):
    """The imports XP's loader would not find, as "DLL!name"; DLLs the export
    lists do not cover are taken as found."""
    exports = xp_exports()
    return [f"{dll}!{name}" for dll, name in pe_imports(path)
            if dll.lower() in exports and name not in exports[dll.lower()]]
