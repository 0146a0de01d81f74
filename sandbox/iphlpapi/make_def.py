#!/usr/bin/env python3
"""Writes the export list of each stand-in iphlpapi.dll, one per mode.

Usage: make_def.py OBJDUMP SYSTEM_IPHLPAPI OUTPUT_FOLDER

Writes OUTPUT_FOLDER/iphlpapi_MODE.def for every mode. Each stand-in exports
the TCP table exports that its mode names and forwards every other export of
the system's library to its renamed copy, iphlpsys.dll, so that other system
libraries in the process keep working with it.
"""
import os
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
    objdump, dll, folder = sys.argv[1:4]
    forwarded = [f"  {name} = iphlpsys.{name}" for name in system_exports(objdump, dll)
                 if name not in TABLE_EXPORTS]
    for mode, own in OWN.items():
        lines = ["LIBRARY iphlpapi.dll", "EXPORTS"] + [f"  {name}" for name in own] + forwarded
        with open(os.path.join(folder, f"iphlpapi_{mode}.def"), "w") as out:
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
