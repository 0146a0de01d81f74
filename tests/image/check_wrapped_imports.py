#!/usr/bin/env python3
"""Every function the shipped image imports (read from its import table with
pefile) is one the sandbox's fault injector wraps (sandbox/faults/hooks.cc)
or one the README's "Functions the injector leaves alone" lists with why its
failure cannot reach the launcher's behaviour; and every listed or wrapped
function is still imported or looked up, so that neither list goes stale.

  check_wrapped_imports.py IMAGE [LOOKED_UP ...]

LOOKED_UP: LIBRARY!NAME of functions the launcher looks up at run time (a
trace's "lookedUp" lines), held to the same rule."""
import re
import sys
from pathlib import Path

try:
    import pefile
except ImportError:
    # Debian's package, where the PATH's python3 is an interpreter of its own.
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

ROOT = Path(__file__).resolve().parents[2]
HOOKS = ROOT / "sandbox" / "faults" / "hooks.cc"
README = ROOT / "README.md"
SECTION = "#### Functions the injector leaves alone"


def wrapped():
    return {f"{library.lower()}!{name}" for library, name in
            re.findall(r'^\s*X\("([^"]+)", "[^"]+", ([A-Za-z_0-9:]+),', HOOKS.read_text(), re.M)}


def left_alone():
    text = README.read_text(encoding="utf-8")
    start = text.index(SECTION) + len(SECTION)
    end = text.find("\n#", start)
    listed = {}
    for line in text[start:end if end >= 0 else None].splitlines():
        if line.startswith("| `"):
            names, why = line.strip("|").split("|")[:2]
            for name in re.findall(r"`([^`]+)`", names):
                library, functions = name.split("!")
                for function in functions.split(","):
                    listed[f"{library.lower()}!{function.strip()}"] = why.strip()
    return listed


def imports(image):
    pe = pefile.PE(str(image), fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return {f"{entry.dll.decode().lower()}!{i.name.decode()}"
            for entry in pe.DIRECTORY_ENTRY_IMPORT for i in entry.imports if i.name}


def main():
    image, looked_up = sys.argv[1], {n.lower().split("!")[0] + "!" + n.split("!")[1]
                                     for n in sys.argv[2:]}
    hooks, listed = wrapped(), left_alone()
    used = imports(image) | looked_up
    problems = [f"{name}: imported or looked up, neither wrapped nor listed with why"
                for name in sorted(used - hooks - set(listed))]
    problems += [f"{name}: listed as left alone, yet wrapped" for name in sorted(hooks & set(listed))]
    problems += [f"{name}: listed, yet the image neither imports nor looks it up"
                 for name in sorted(set(listed) - used) if not looked_up and
                 not listed[name].startswith("Looked up")]
    problems += [f"{name}: listed without a reason" for name, why in listed.items() if not why]
    for problem in problems:
        print(problem)
    print(f"{len(used)} functions: {len(used & hooks)} wrapped, {len(used & set(listed))} "
          f"left alone with why", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
