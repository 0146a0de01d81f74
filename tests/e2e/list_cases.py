#!/usr/bin/env python3
"""Prints the end-to-end test classes, one "module.Class" per line, so that
each becomes a test of its own (they run side by side)."""
import ast
import sys
from pathlib import Path

here = Path(__file__).resolve().parent
for path in sorted(here.glob("test_*.py")):
    tree = ast.parse(path.read_text(), str(path))
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name.endswith("Test"):
            print(f"{path.stem}.{node.name}")
sys.exit(0)
