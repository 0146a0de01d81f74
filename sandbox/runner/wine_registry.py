"""Keys added to a stopped prefix's registry files, written as the wineserver
itself writes them: it reads them when it starts. No Wine process is needed
(regedit was one, and on a loaded machine it could fail without a word)."""
import time
from pathlib import Path

FILES = {"HKEY_LOCAL_MACHINE": "system.reg", "HKEY_CURRENT_USER": "user.reg"}
# The wineserver's own escapes for control characters.
C_ESCAPES = {7: "a", 8: "b", 9: "t", 10: "n", 11: "v", 12: "f", 13: "r", 27: "e"}
# 100 ns intervals from 1601 to 1970.
FILETIME_1970 = 116444736000000000


def escaped(text, quotes):
    """text in the registry files' escapes: one UTF-16 unit at a time, those
    past ASCII as four hex digits (the most the reader takes)."""
    data = text.encode("utf-16-le", "surrogatepass")
    out = []
    for at in range(0, len(data), 2):
        unit = data[at] | data[at + 1] << 8
        if unit > 127:
            out.append("\\x%04x" % unit)
        elif unit < 32:
            out.append("\\" + C_ESCAPES[unit] if unit in C_ESCAPES else "\\%03o" % unit)
        else:
            char = chr(unit)
            out.append("\\" + char if char == "\\" or char in quotes else char)
    return "".join(out)


def value_line(name, kind, value):
    name_text = '"' + escaped(name, '"') + '"' if name else "@"
    if kind == "sz":
        data = '"' + escaped(value, '"') + '"'
    elif kind == "dword":
        data = "dword:%08x" % value
    elif kind == "binary" or kind.startswith("hex("):
        # hex(N): the type by its number, the bytes as they are.
        data = ("hex:" if kind == "binary" else kind + ":") + ",".join(
            value[i:i + 2].lower() for i in range(0, len(value), 2))
    else:
        raise ValueError(f"no registry type {kind!r}")
    return f"{name_text}={data}"


def sections(values):
    """{file name: text to append} for (key, name, type, value) entries."""
    now = time.time()
    stamp = f"{int(now)}\n#time={int(now * 10_000_000) + FILETIME_1970:x}"
    texts = {}
    for key, name, kind, value in values:
        root, _, path = key.partition("\\")
        parts = [part for part in path.split("\\") if part]
        if root not in FILES or not parts:
            raise ValueError(f"not a key of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER: {key}")
        header = "\\\\".join(escaped(part, "[]") for part in parts)
        texts.setdefault(FILES[root], []).append(
            f"\n[{header}] {stamp}\n{value_line(name, kind, value)}\n")
    return {file: "".join(chunks) for file, chunks in texts.items()}


def add_values(prefix, values):
    """Adds the values to the prefix's registry, whose wineserver is not running."""
    for file, text in sections(values).items():
        with open(Path(prefix) / file, "a", encoding="ascii") as registry:
            registry.write(text)
