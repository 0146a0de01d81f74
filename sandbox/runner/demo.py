"""`demo`: one launch in the default world, told as a timeline."""
import json
import tempfile
from pathlib import Path

from . import run as run_module

# A game of the launcher's catalogue, started as its desktop shortcut starts it.
DEMO_ID = "pm01c7e2a94b3d5f10"
DEMO_ARGS = ["/miniappid=" + DEMO_ID, "/startfrom=link"]


def demo(out_dir, build_dir):
    out = Path(out_dir) if out_dir else Path(tempfile.mkdtemp(prefix="pennant-demo-"))
    print(f"Building a world and starting: Pennant.exe {' '.join(DEMO_ARGS)}")
    result = run_module.run(json.dumps({}), out, build_dir, DEMO_ARGS)
    print()
    print("What the launcher logged, in order:")
    log = (out / "log.txt").read_text(encoding="utf-8").splitlines()
    for line in log:
        level, source, number, function, message = (line.split("\t", 4) + [""] * 5)[:5]
        print(f"  {level:<5} {source}:{number} {function}: {message}")
    if not log:
        print("  (nothing)")
    print()
    print(f"Exit code {result['exitCode']} after {result['elapsedMs']} ms"
          + (" (stopped at the time limit)" if result["timedOut"] else ""))
    print(f"Full outputs: {out}")
    return 0
