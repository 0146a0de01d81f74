#!/usr/bin/env python3
"""Writes the export list of a stand-in iphlpapi.dll.

Usage: make_def.py OBJDUMP SYSTEM_IPHLPAPI MODE OUTPUT.def

The stand-in implements the TCP table exports that MODE names and forwards
every other export of the system's library to its renamed copy, iphlpsys.dll,
so that other system libraries in the process keep working with it.
"""
import re
import subprocess
import sys

OWN = {
    "ex": ["AllocateAndGetTcpExTableFromStack"],
    "exFails": ["AllocateAndGetTcpExTableFromStack", "InternalGetTcpTable2"],
    "table2": ["InternalGetTcpTable2"],
    "none": [],
}
TABLE_EXPORTS = {"AllocateAndGetTcpExTableFromStack", "InternalGetTcpTable2"}


def system_exports(objdump, dll):
    dump = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
    names, in_table = [], False
    for line in dump.splitlines():
        if "[Ordinal/Name Pointer] Table" in line:
            in_table = True
            continue
        if in_table:
            match = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not match:
                if names:
                    break
                continue
            names.append(match.group(1))
    return names


def main():
    objdump, dll, mode, output = sys.argv[1:5]
    lines = ["LIBRARY iphlpapi.dll", "EXPORTS"]
    lines += [f"  {name}" for name in OWN[mode]]
    for name in system_exports(objdump, dll):
        if name not in TABLE_EXPORTS:
            lines.append(f"  {name} = iphlpsys.{name}")
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
