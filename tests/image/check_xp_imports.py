#!/usr/bin/env python3
"""Fails, naming each one, on an import of the image that Windows XP SP3 does
not export (xp_sp3_exports.txt). XP's loader refuses to start such a program,
so the launcher's own "not supported" box could never show there.

Usage: check_xp_imports.py OBJDUMP IMAGE"""
import re
import subprocess
import sys
from pathlib import Path

# The export lists are read as the sandbox's XP loader reads them.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "sandbox"))
from runner.xp_loader import xp_exports  # noqa: E402


def imports(objdump, image):
    """(dll, name) for each import by name, from objdump's import tables."""
    dump = subprocess.run([objdump, "-p", image], check=True, capture_output=True,
                          text=True).stdout
    found, dll = [], None
    for line in dump.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1)
            continue
        entry = re.fullmatch(r"\s*[0-9a-f]+\s+[0-9a-f]+\s+(\S+)", line)
        if dll and entry:
            found.append((dll, entry.group(1)))
        elif dll and not line.strip():
            dll = None
    return found


def main():
    objdump, image = sys.argv[1:3]
    exports = xp_exports()
    found = imports(objdump, image)
    if not found:
        sys.exit(f"{image}: no imports read; is it a PE image?")
    refused = [f"{dll}!{name}" for dll, name in found
               if name not in exports.get(dll.lower(), ())]
    for entry in refused:
        print(f"{entry}: not exported by Windows XP SP3", file=sys.stderr)
    if refused:
        sys.exit(f"{image}: {len(refused)} of {len(found)} imports would stop XP's loader")
    print(f"{image}: all {len(found)} imports are exported by Windows XP SP3")


if __name__ == "__main__":
    main()
