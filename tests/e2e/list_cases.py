#!/usr/bin/env python3
"""Prints the end-to-end test classes, one "module.Class" per line, so that
each becomes a test of its own (they run side by side). A class that sets
RUN_ALONE = True is printed with " alone": it times a short interval of the
launcher's (under a second) that other worlds' start-ups beside it would
stretch, so it runs with no other test beside it."""
import ast
import sys
from pathlib import Path


def runs_alone(node):
    return any(isinstance(item, ast.Assign) and
               any(isinstance(t, ast.Name) and t.id == "RUN_ALONE" for t in item.targets) and
               isinstance(item.value, ast.Constant) and item.value.value is True
               for item in node.body)


here = Path(__file__).resolve().parent
for path in sorted(here.glob("test_*.py")):
    tree = ast.parse(path.read_text(), str(path))
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name.endswith("Test"):
            print(f"{path.stem}.{node.name}" + (" alone" if runs_alone(node) else ""))
sys.exit(0)
