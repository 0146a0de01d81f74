#!/usr/bin/env python3
"""Prints the end-to-end test classes, one "module.Class SECONDS" per line, so
that each becomes a test of its own (they run side by side, the longest
first: SECONDS is its time in durations.txt, 0 if not listed). A class that
sets RUN_ALONE = True gets " alone" after it: it times a short interval of the
launcher's (under a second) that other worlds' start-ups beside it would
stretch, so it runs with no other test beside it. A class that sets
MOSTLY_WAITS = True gets " waits": its world spends minutes waiting for a
timer of the launcher's, using next to no CPU, so it takes a lighter share of
the run's slots."""
import ast
import sys
from pathlib import Path


def sets_true(node, flag):
    return any(isinstance(item, ast.Assign) and
               any(isinstance(t, ast.Name) and t.id == flag for t in item.targets) and
               isinstance(item.value, ast.Constant) and item.value.value is True
               for item in node.body)


here = Path(__file__).resolve().parent
seconds = {}
for line in (here / "durations.txt").read_text().splitlines():
    if line.strip() and not line.startswith("#"):
        name, value = line.split()
        seconds[name] = int(value)
for path in sorted(here.glob("test_*.py")):
    tree = ast.parse(path.read_text(), str(path))
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name.endswith("Test"):
            name = f"{path.stem}.{node.name}"
            cost = seconds.get(name.removeprefix("test_"), 0)
            kind = (" alone" if sets_true(node, "RUN_ALONE") else
                    " waits" if sets_true(node, "MOSTLY_WAITS") else "")
            print(f"{name} {cost}{kind}")
sys.exit(0)
