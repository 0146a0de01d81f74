"""Wine's relay trace beside the fault injector's: the injector's functions
that the launcher's image called without a wrapper seeing the call (an import
the injector did not point at its wrapper, a pointer that did not come from
the hooked GetProcAddress)."""
import json
import re
from pathlib import Path

HOOKS = Path(__file__).resolve().parents[1] / "faults" / "hooks.cc"
CALL = re.compile(r"^([0-9a-f]+):Call ([\w.-]+)\.(\w+)\(.*\) ret=([0-9a-f]+)$", re.MULTILINE)


def wrapped():
    """The injector's exported functions, as LIBRARY!NAME (COM methods are
    no exports, so no relay sees them)."""
    return [f"{library}!{name}" for library, name in
            re.findall(r'^\s*X\("([^"]+)", "[^"]+", (\w+),', HOOKS.read_text(), re.MULTILINE)]


def registry_values():
    """The relay's settings: Wine's "module.function" names of the wrapped functions."""
    names = ";".join(f"{library.rsplit('.', 1)[0].lower()}.{name}"
                     for library, name in (f.split("!") for f in wrapped()))
    return [(r"HKEY_CURRENT_USER\Software\Wine\Debug", "RelayInclude", "sz", names)]


def untraced(wine_log, faults_record):
    """[{"function", "calls", "returns"}]: relayed calls of wrapped functions,
    made on the launcher's threads from its image (not from the injector,
    whose wrappers make every call they see)."""
    rows = [json.loads(line) for line in Path(faults_record).read_text().splitlines() if line] \
        if Path(faults_record).exists() else []
    images = [(r["image"], r["image"] + r["imageSize"]) for r in rows if "image" in r]
    threads = {r["thread"] for r in rows if "thread" in r}
    by_name = {f.split("!")[1].lower() + "@" + f.split("!")[0].rsplit(".", 1)[0].lower(): f
               for f in wrapped()}
    text = Path(wine_log).read_text(errors="replace") if Path(wine_log).exists() else ""
    found = {}
    for thread, module, name, ret in CALL.findall(text):
        function = by_name.get(name.lower() + "@" + module.lower())
        address = int(ret, 16)
        if function and int(thread, 16) in threads and any(a <= address < b for a, b in images):
            entry = found.setdefault(function, {"function": function, "calls": 0, "returns": set()})
            entry["calls"] += 1
            entry["returns"].add(address)
    return [dict(e, returns=sorted(e["returns"])) for _, e in sorted(found.items())]
