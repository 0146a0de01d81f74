"""Runs the sandbox runner for a test and reads back what it collected."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from e2e import log_texts

ROOT = Path(__file__).resolve().parents[2]
RUNNER = ROOT / "sandbox" / "pennant-sandbox"
sys.path.insert(0, str(ROOT / "sandbox"))
from runner import wine  # noqa: E402
BUILD = Path(os.environ.get("PENNANT_BUILD_DIR", ROOT / "build" / "x64"))
# Where the outputs of worlds that did not run are kept, past the test's end.
FAILURES = BUILD / "e2e-failures"
# Which launcher the worlds run: "x86", the shipped 32-bit file (the default),
# or "x64", the x86_64 build.
LAUNCHER = os.environ.get("PENNANT_LAUNCHER", "x86")

# An 18-character id outside the launcher's catalogue, and one of its games.
MINI_APP_ID = "abcdefghijklmnopqr"
CATALOGUE_ID = "pm01c7e2a94b3d5f10"
CATALOGUE_SHORTCUT = "星河跳跳乐(Parley小游戏).lnk"


def monotonic_ms():
    """The machine's monotonic clock, read here, apart from the sandbox."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1_000_000


class Outcome:
    def __init__(self, status, stderr, out_dir, clock_window=None):
        self.status = status
        self.stderr = stderr
        self.out = Path(out_dir)
        # The monotonic clock just before the runner started and just after it ended.
        self.clock_window = clock_window

    def wine_log_tail(self, lines=30):
        """The end of Wine's own messages, to tell why a world did not run."""
        path = self.out / "wine.log"
        if not path.exists():
            return ""
        tail = path.read_text(encoding="utf-8", errors="replace").splitlines()[-lines:]
        return "\nwine.log ends:\n" + "\n".join(tail)

    @property
    def result(self):
        return json.loads((self.out / "result.json").read_text())

    @property
    def log_lines(self):
        """Each line as (level, file, line, function, message)."""
        path = self.out / "log.txt"
        text = path.read_text(encoding="utf-8") if path.exists() else ""
        return [tuple(line.split("\t", 4)) for line in text.splitlines() if line]

    def messages(self, function=None):
        return [m for (_, _, _, f, m) in self.log_lines if function in (None, f)]

    @property
    def files(self):
        """The launcher folder's files, relative paths only."""
        return [line.split("\t")[0] for line in (self.out / "files.txt").read_text().splitlines()]

    def jsonl(self, name):
        path = self.out / name
        text = path.read_text(encoding="utf-8") if path.exists() else ""
        return [json.loads(line) for line in text.splitlines() if line]

    @property
    def browser(self):
        return self.jsonl("browser.jsonl")

    def calls(self, name):
        return [c for c in self.browser if c["call"] == name]

    @property
    def report_events(self):
        """(kind, detail, accepted) of each report the library committed."""
        return [(r["event"]["kind"], r["event"]["detail"], r["event"]["accepted"])
                for r in self.jsonl("reports.jsonl")]

    @property
    def buttons(self):
        """Mouse button messages the render windows received."""
        return [c for c in self.jsonl("clicks.jsonl") if c["message"] != "WM_MOUSEMOVE"]

    @property
    def prompts(self):
        return self.jsonl("prompts.jsonl")

    @property
    def started(self):
        return self.jsonl("started.jsonl")

    def logged_times(self, message_start):
        """When each log line starting so was written (on the world's clock, ms)."""
        return [line["atMs"] for line in self.jsonl("log.jsonl")
                if line["message"].startswith(message_start)]

    def logged_at(self, message_start):
        """When the first log line starting so was written, or None."""
        return next(iter(self.logged_times(message_start)), None)

    def reported_at(self, kind, detail=None):
        """When the first report of that kind (and detail) was sent, or None."""
        return next((r["atMs"] for r in self.jsonl("reports.jsonl")
                     if r["event"]["kind"] == kind and detail in (None, r["event"]["detail"])),
                    None)

    @property
    def exit_ms(self):
        """When the launcher ended (on the world's clock, ms)."""
        return self.result["startAtMs"] + self.result["elapsedMs"]


LAUNCH_ARGS = ["/miniappid=" + MINI_APP_ID, "/startfrom=link"]
# Timers of the launcher, and the margin the checks allow around them.
EXIT_DELAY_MS = 2000
MARGIN_MS = 1500


# A launcher that "exits at once" ends within half its exit delay of the line
# that decided it: a delay added there would show.
AT_ONCE_MS = EXIT_DELAY_MS // 2


# An interval the launcher keeps is allowed this share of itself either way
# (at most MARGIN_MS): room for a loaded machine, never for one half more or less.
INTERVAL_SHARE = 0.35


class SandboxCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One X display for the class's worlds, which run one at a time: a
        # display of their own each would cost every world its start.
        cls._display = wine.Xvfb()
        cls.addClassCleanup(cls._display.stop)

    def assertAbout(self, expected_ms, actual_ms, what, margin=MARGIN_MS):
        self.assertIsNotNone(actual_ms, what)
        self.assertLessEqual(abs(actual_ms - expected_ms), margin,
                             f"{what}: {actual_ms} ms, expected about {expected_ms} ms")

    def assertInterval(self, start_ms, end_ms, interval_ms, what, margin=None):
        """From start to end took interval_ms, give or take the margin."""
        self.assertIsNotNone(start_ms, what + ": no start")
        self.assertIsNotNone(end_ms, what + ": no end")
        if margin is None:
            margin = min(MARGIN_MS, int(interval_ms * INTERVAL_SHARE))
        self.assertLessEqual(abs(end_ms - start_ms - interval_ms), margin,
                             f"{what}: {end_ms - start_ms} ms, expected {interval_ms} ms "
                             f"(± {margin})")

    def assertExitDelay(self, outcome, from_ms, what):
        """The launcher waited its exit delay after from_ms, then ended."""
        self.assertInterval(from_ms, outcome.exit_ms, EXIT_DELAY_MS, what + ", then the exit delay")

    def assertExitsAtOnce(self, outcome, decided_ms, what):
        """The launcher ended at once after decided_ms (a record of what decided it)."""
        self.assertIsNotNone(decided_ms, what + ": nothing decided it")
        self.assertLessEqual(decided_ms, outcome.exit_ms, what + ": decided after the exit")
        self.assertLess(outcome.exit_ms - decided_ms, AT_ONCE_MS,
                        f"{what}: exited {outcome.exit_ms - decided_ms} ms later")

    def setUp(self):
        # The soak keeps the worlds' outputs in a folder of its own (PENNANT_E2E_OUT).
        keep = os.environ.get("PENNANT_E2E_OUT")
        if keep:
            self._out_root = Path(keep) / self.id().rsplit(".", 1)[-1]
            self._out_root.mkdir(parents=True, exist_ok=True)
        else:
            tmp = tempfile.TemporaryDirectory(prefix="pennant-e2e-")
            self.addCleanup(tmp.cleanup)
            self._out_root = Path(tmp.name)

    def launch(self, world=None, args=(), out_name="out", launcher=None, x86_build=None,
               runner_env=None):
        """x86_build: a 32-bit build folder whose app\\Pennant.exe runs instead
        of the shipped file; runner_env: variables added to the runner's
        environment."""
        out_dir = self._out_root / out_name
        before = monotonic_ms()
        build_options = [] if x86_build is None else ["--x86-build", str(x86_build)]
        completed = subprocess.run(
            [sys.executable, str(RUNNER), "run", "-", "--out", str(out_dir), "--build",
             str(BUILD), "--launcher", launcher or LAUNCHER, *build_options,
             "--display", self._display.display, "--", *args],
            input=json.dumps({} if world is None else world), capture_output=True, text=True,
            timeout=900, env=dict(os.environ, **(runner_env or {})))
        stderr = completed.stderr
        if completed.returncode != 0 and out_dir.exists() and not os.environ.get("PENNANT_E2E_OUT"):
            # Kept where the test run keeps its failures: the test's own folder goes.
            kept = FAILURES / self.id().rsplit(".", 2)[-2] / self.id().rsplit(".", 1)[-1] / out_name
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(out_dir, kept)
            stderr += f"\n(the world's output is kept in {kept})"
        outcome = Outcome(completed.returncode, stderr, out_dir, (before, monotonic_ms()))
        # What the stand-in libraries expect of the launcher, as they declare it themselves.
        self.assertEqual([], outcome.jsonl("contract.jsonl"), "a stand-in library saw a call "
                         "that breaks its contract")
        # Every line the launcher wrote is one of its lines, word for word,
        # from its function and file, at its level.
        self.assertEqual([], log_texts.unspecified(outcome.log_lines),
                         "log lines that are none of the launcher's")
        return outcome

    def launched(self, world=None, args=(), launcher=None, out_name="out"):
        """A launch that must have run to its end."""
        outcome = self.launch(world, args, out_name=out_name, launcher=launcher)
        self.assertEqual(0, outcome.status, outcome.stderr + outcome.wine_log_tail())
        self.assertFalse(outcome.result["timedOut"])
        return outcome


def assert_slice_holds(test, command, worlds):
    """Runs a long command's slice for the test command (--slice, two worlds
    at a time) and asserts that its worlds all ran, reached what they aimed
    at and broke nothing."""
    completed = subprocess.run(
        [sys.executable, str(command), "--slice", "--parallel", "2", "--launcher", LAUNCHER],
        env=dict(os.environ, PENNANT_BUILD_DIR=str(BUILD)), capture_output=True, text=True,
        timeout=1200)
    output = completed.stdout[-3000:] + completed.stderr[-3000:]
    test.assertEqual(0, completed.returncode, output)
    test.assertIn(f"{worlds} worlds in", completed.stdout, output)
    test.assertIn("0 violations, 0 not reached", completed.stdout, output)
