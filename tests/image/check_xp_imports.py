#!/usr/bin/env python3
"""Fails, naming each reason, on what would make Windows XP SP3's loader refuse
the image: an import XP does not export (xp_sp3_exports.txt), a library the
lists do not cover, a machine other than i386, a subsystem or operating-system
version above 5.1. XP's loader refuses such a program before its code runs,
so the launcher's own "not supported" box could never show there. The
reader is the one a "winxp" world loads the launcher through.

Usage: check_xp_imports.py IMAGE"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "sandbox"))
from runner import xp_loader  # noqa: E402


def main():
    image = sys.argv[1]
    found = xp_loader.imports(xp_loader.pefile.PE(image, fast_load=True))
    if not found:
        sys.exit(f"{image}: no imports read; is it a PE image?")
    refused = xp_loader.refusal(image)
    if refused:
        for reason in refused["refusedHeaders"] + refused["refusedImports"]:
            print(f"{reason}: refused by Windows XP SP3's loader", file=sys.stderr)
        sys.exit(f"{image}: XP's loader would refuse it ({refused['loaderStatus']})")
    print(f"{image}: headers for XP, and all {len(found)} imports exported by Windows XP SP3")


if __name__ == "__main__":
    main()
