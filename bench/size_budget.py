#!/usr/bin/env python3
"""The shipped product's size budget: the stripped image, its sections, and
the largest contributors by object, read from the link map.

  bench/size_budget.py [BUILD_X86]     (default: build/x86)
"""
import re
import subprocess
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
# What ends up in the image: code, data, read-only data, exception tables, resources.
LOADED = re.compile(r"^\.(text|data|rdata|bss|pdata|xdata|eh_frame|rsrc|CRT|tls|idata|reloc)")
MAP_LINE = re.compile(r"^\s*(\.\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


def sections(image):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-h", str(image)], capture_output=True,
                          text=True, check=True).stdout
    rows = []
    for line in dump.splitlines():
        parts = line.split()
        if len(parts) >= 7 and parts[0].isdigit():
            rows.append((parts[1], int(parts[2], 16)))
    return rows


def owner(path):
    """An object of ours by its source file; the toolchain's libraries whole."""
    path = path.strip()
    member = re.match(r"(.*/)?(lib[^/()]+\.a)\((.+)\)$", path)
    if member:
        if path.startswith("/usr/"):
            return member.group(2)
        path = member.group(3)
    name = re.search(r"([^/]+)\.(?:cc|c|S|rc)\.obj$", path)
    return name.group(1) if name else Path(path).name


def contributors(link_map):
    sizes = Counter()
    section = None
    for line in link_map.read_text(errors="replace").splitlines():
        if line.startswith(" ") and not line.startswith("  "):
            head = line.split()
            if len(head) == 1 and head[0].startswith("."):
                section = head[0]  # the name alone; its numbers follow on the next line
                continue
        match = MAP_LINE.match(line)
        if not match:
            continue
        name = match.group(1) or section
        section = None
        if not name or not LOADED.match(name) or int(match.group(2), 16) == 0:
            continue
        sizes[owner(match.group(4))] += int(match.group(3), 16)
    return sizes


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "x86"
    image = build / "app" / "Pennant.exe"
    print(f"{'the shipped Pennant.exe (stripped)':<48} {image.stat().st_size / 1024:>10.1f} KiB")
    debug = image.with_name("Pennant.exe.debug")
    if debug.exists():
        print(f"{'  its symbols, Pennant.exe.debug':<48} {debug.stat().st_size / 1024:>10.1f} KiB")
    print("  by section:")
    for name, size in sections(image):
        print(f"    {name:<44} {size / 1024:>10.1f} KiB")
    print("  largest contributors (linked bytes, by object or library):")
    for name, size in contributors(build / "app" / "Pennant.map").most_common(12):
        print(f"    {name:<44} {size / 1024:>10.1f} KiB")


if __name__ == "__main__":
    main()
