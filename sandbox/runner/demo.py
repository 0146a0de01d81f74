"""`demo`: one launch in the default world, told as a timeline."""
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from . import run as run_module, wine

# A game of the launcher's catalogue, started as its desktop shortcut starts it.
DEMO_ID = "pm01c7e2a94b3d5f10"
DEMO_ARGS = ["/miniappid=" + DEMO_ID, "/startfrom=link"]


def _timeline(out, result):
    """(ms from the start, who, what), in order."""
    start = result["startAtMs"]
    events = []
    for line in run_module.read_jsonl(out / "log.jsonl"):
        events.append((line["atMs"], "log", f"{line['function']}: {line['message']}"))
    for call in run_module.read_jsonl(out / "browser.jsonl"):
        detail = {k: v for k, v in call.items() if k not in ("call", "atMs", "processId", "threadId")}
        text = call["call"] + (" " + json.dumps(detail, ensure_ascii=False) if detail else "")
        events.append((call["atMs"], "browser", text))
    for click in run_module.read_jsonl(out / "clicks.jsonl"):
        if click["message"] != "WM_MOUSEMOVE":
            events.append((click["atMs"], "render", f"{click['message']} at ({click['x']}, "
                                                  f"{click['y']}) in render window {click['window']}"))
    for prompt in run_module.read_jsonl(out / "prompts.jsonl"):
        events.append((prompt["atMs"], "prompt", f"{prompt['caption']}: {prompt['text']!r} "
                                                 f"-> {prompt['answer']}"))
    kinds = {0: "entry", 1: "result", 2: "click", 3: "install answer", 5: "login answer",
             6: "upgrade"}
    for report in run_module.read_jsonl(out / "reports.jsonl"):
        event = report["event"]
        events.append((report["atMs"], "report", f"{report['reportId']} {kinds.get(event['kind'], event['kind'])}: "
                                                 f"detail={event['detail']!r} accepted={event['accepted']} "
                                                 f"miniAppId={event['miniAppId']}"))
    for seen in run_module.read_jsonl(out / "page.jsonl"):
        detail = {k: v for k, v in seen.items() if k not in ("event", "atMs", "url")}
        events.append((seen["atMs"], "page", f"{seen['event']} "
                                             f"{json.dumps(detail, ensure_ascii=False)}"))
    for started in run_module.read_jsonl(out / "started.jsonl"):
        events.append((started["atMs"], "started", f"{started['program']} {started['arguments']} "
                                                   f"(via {started['via']})"))
    events.append((start + result["elapsedMs"], "exit", f"exit code {result['exitCode']}"))
    return [(at - start, who, what) for at, who, what in sorted(events, key=lambda e: e[0])]


def _cached_template(announce=True):
    """A clean prefix kept between demos (wineboot takes half a minute), one per
    Wine: beside the 32-bit Wine's files, made once and then only copied.
    announce: say so before making it (else after, in one line)."""
    try:
        wine32 = wine.wine32_root()
    except wine.Wine32Missing:
        wine32 = None
    # The 32-bit Wine's root is named after the wine64 version it matches.
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "wine64"],
                             capture_output=True, text=True).stdout.strip()
    cache = wine.wine32_dir().parent / "demo-template"
    cache.mkdir(parents=True, exist_ok=True)
    name = wine32.name if wine32 else "64-only-" + (version or "wine")
    target = cache / f"{name}-{wine.template_tag()}"
    with open(str(target) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (target / "system.reg").exists():
            # Prefixes kept for this Wine with other settings: out of date.
            for stale in cache.glob(name + "*"):
                if stale.is_dir() and stale != target:
                    shutil.rmtree(stale, ignore_errors=True)
            title = "Making a clean Windows prefix, once (half a minute) ..."
            if announce:
                print(title, flush=True)
            started = time.monotonic()
            making = Path(tempfile.mkdtemp(prefix="making-", dir=cache))
            wine.make_template(making / "prefix", making / "work", wine32=wine32)
            shutil.rmtree(target, ignore_errors=True)
            os.rename(making / "prefix", target)
            shutil.rmtree(making, ignore_errors=True)
            if not announce:
                print(f"{title} done ({time.monotonic() - started:.0f} s)", flush=True)
    return target


def prepare():
    """Makes the kept clean prefix, if there is none yet."""
    _cached_template(announce=False)


def demo(out_dir, build_dir, x86_build):
    out = Path(out_dir) if out_dir else Path(tempfile.mkdtemp(prefix="pennant-demo-"))
    if not os.environ.get("PENNANT_SANDBOX_TEMPLATE"):
        os.environ["PENNANT_SANDBOX_TEMPLATE"] = str(_cached_template())
    launcher_build = x86_build
    try:
        wine.wine32_root()
    except wine.Wine32Missing as missing:
        print(f"{missing}.\nRunning the x86_64 build instead of the shipped 32-bit file.")
        launcher_build = None
    print(f"Building a world and starting: Pennant.exe {' '.join(DEMO_ARGS)}")
    print("The launch page: real, in a headless Chromium behind the stand-in bridge.")
    try:
        result = run_module.run(json.dumps({"page": {"engine": "chromium"}}), out, build_dir,
                                DEMO_ARGS, launcher_build)
    except run_module.PageEngineError as error:
        print(f"Chromium could not be started ({error}).\n"
              "Falling back to the scripted page: the bridge plays the page's events itself.")
        shutil.rmtree(out, ignore_errors=True)
        result = run_module.run(json.dumps({}), out, build_dir, DEMO_ARGS, launcher_build)
    ran = result["launcherFile"]
    bits = {"i386": "32-bit", "x86_64": "64-bit"}.get(ran["machine"], ran["machine"])
    print(f"The launcher: {ran['path']} ({bits}, {ran['machine']}, SHA-256 {ran['sha256'][:16]}...)"
          f"{' - the shipped file' if launcher_build else ''}, on {result['windowsBitness']}-bit Windows"
          + (" through WOW64" if bits == "32-bit" and result["windowsBitness"] == 64 else ""))
    print()
    print("What happened, in milliseconds from the launcher's start:")
    for ms, who, what in _timeline(out, result):
        print(f"  {ms:>7}  {who:<8} {what}")
    shortcut = json.loads((out / "shortcut.json").read_text())
    if shortcut:
        print(f"\nDesktop shortcut: {shortcut['path']} -> {shortcut['target']} "
              f"{shortcut['arguments']}")
    if (out / "page.png").exists():
        print(f"\nThe page as the launcher's click left it: {out / 'page.png'}")
    print(f"\nExit code {result['exitCode']} after {result['elapsedMs']} ms"
          + (" (stopped at the time limit)" if result["timedOut"] else ""))
    print(f"Full outputs: {out}")
    return 0
