"""A slice of the fault runs (tests/e2e/faults): a Windows call of the launch
made to fail by the sandbox's fault injector, and what must hold whatever
fails. Each launch is traced first, so that the call failed is found by its
function, whatever its number in this build."""
import json
import sys
from pathlib import Path

from e2e import fault_checks
from e2e.fault_checks import LAUNCHES, OUT_OF_MEMORY_EXIT, SLICE
from e2e.sandbox_case import LAUNCHER, SandboxCase

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "image"))
import check_wrapped_imports  # noqa: E402


class FaultSliceTest(SandboxCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.entries = fault_checks.archive_entries()

    def trace(self, launch):
        outcome = self.launched(dict(LAUNCHES[launch][0], faults=[]), fault_checks.ARGS,
                                out_name=launch + "-trace")
        self.assertEqual([], fault_checks.check(
            outcome.out, 0, "", LAUNCHES[launch][1], fault_checks.baseline_of(outcome.out),
            self.entries, entry_before=fault_checks.entry_before(LAUNCHES[launch][0])))
        self.trace_reports = outcome.jsonl("reports.jsonl")
        trace = outcome.jsonl("faults.jsonl")
        # What the launcher looks up at run time is wrapped, or listed with
        # why its failure cannot reach the launch.
        known = check_wrapped_imports.wrapped() | set(check_wrapped_imports.left_alone())
        looked_up = {r["lookedUp"].split("!")[0].lower() + "!" + r["lookedUp"].split("!")[1]
                     for r in trace if "lookedUp" in r}
        self.assertEqual(set(), looked_up - known, "looked up, neither wrapped nor listed")
        return [r for r in trace if "function" in r], fault_checks.baseline_of(outcome.out)

    def fail_first(self, launch, function, traced, row=None):
        """The launch with the first traced call of function (or the given
        call) failed at its site: its outcome, checked for what must hold."""
        trace, baseline = traced
        row = row or fault_checks.first_call(trace, function)
        self.assertIsNotNone(row, f"{launch} calls {function}")
        fault = fault_checks.fault_of(row)
        name = f"{launch}-{function.replace('!', '.').replace(':', '_')}-{row['call']}"
        outcome = self.launch(dict(LAUNCHES[launch][0], faults=[fault]), fault_checks.ARGS,
                              out_name=name)
        failed = fault_checks.fired(outcome.jsonl("faults.jsonl"))
        self.assertEqual([(row["function"], row["siteKey"], row["siteCall"])],
                         [(r["function"], r["siteKey"], r["siteCall"]) for r in failed],
                         "the injector failed that call, where it was planned")
        self.assertEqual([], fault_checks.check(
            outcome.out, outcome.status, outcome.stderr, LAUNCHES[launch][1], baseline,
            self.entries, fault=fault, entry_before=fault_checks.entry_before(LAUNCHES[launch][0])),
            f"{launch} with {fault}")
        return outcome

    def test_daily_launch(self):
        traced = self.trace("daily")
        # Wine's relay trace of the wrapped functions sees no call of the
        # launcher's image that the injector did not.
        relayed = self.launched(dict(LAUNCHES["daily"][0], faults=[], relay=True),
                                fault_checks.ARGS, out_name="daily-relay")
        self.assertTrue(relayed.jsonl("faults.jsonl"), "the injector traced the launch")
        self.assertEqual([], json.loads((relayed.out / "untraced.json").read_text()),
                         "called past the wrappers")
        families = {row["family"] for row in traced[0]}
        # Calls through pointers looked up at run time and through the shell
        # link's interfaces are traced as well as imports.
        names = {row["function"] for row in traced[0]}
        self.assertLessEqual({"ntdll.dll!RtlGetVersion", "SHELL32.dll!IPersistFile::Load",
                              "iphlpapi.dll!AllocateAndGetTcpExTableFromStack"}, names)
        self.assertLessEqual({"registry", "files", "libraries", "processes", "snapshots", "COM",
                              "windows", "classes", "timers", "file mappings", "resources",
                              "heap", "threads", "events", "mutexes"}, families)
        for function in [f for f, launch in SLICE if launch == "daily"]:
            with self.subTest(function=function):
                outcome = self.fail_first("daily", function, traced)
                if function.endswith("!malloc"):
                    self.assertEqual(OUT_OF_MEMORY_EXIT, outcome.result["exitCode"])
        # The message loop's call failed halfway and just before its end: msg
        # still holds the message before it (a timer's, a posted one's), yet
        # the exit code is 0.
        loop = [r for r in traced[0] if r["function"] == "USER32.dll!GetMessageW"]
        self.assertGreater(len(loop), 3, "the loop takes messages")
        for row in (loop[len(loop) // 2], loop[-2]):
            with self.subTest(call=row["siteCall"]):
                self.assertEqual(0, self.fail_first("daily", "GetMessageW", traced,
                                                    row).result["exitCode"])
        # The click's post is a tail call from the bridge's callback: traced
        # at its site in the module it returns to, and failed there.
        posts = [r for r in traced[0] if r["function"] == "USER32.dll!PostMessageW"]
        tail = [r for r in posts if r.get("module") == "LoomBridge.dll"]
        self.assertEqual(1, len(tail), posts)
        self.fail_first("daily", "PostMessageW", traced, tail[0])
        # A report whose block cannot be had is not sent (the library would
        # get an empty, malformed block).
        row = fault_checks.first_call_from(traced[0], "malloc", "ReportBuffer", LAUNCHER)
        self.assertIsNotNone(row, "a report's block is allocated")
        outcome = self.fail_first("daily", "malloc", traced, row)
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertEqual(len(outcome.jsonl("reports.jsonl")) + 1,
                         len(self.trace_reports), "that one report is not sent, the others are")
        # The threading library's start-up, and the log client's module.
        for function in ("KERNEL32.dll!TlsAlloc", "KERNEL32.dll!GetModuleHandleExW"):
            with self.subTest(function=function):
                outcome = self.fail_first("daily", function, traced)
                if function.endswith("TlsAlloc"):
                    self.assertEqual(OUT_OF_MEMORY_EXIT, outcome.result["exitCode"])
                else:
                    self.assertNotEqual([], outcome.log_lines)

    def test_first_launch(self):
        traced = self.trace("first")
        for function in [f for f, launch in SLICE if launch == "first"]:
            with self.subTest(function=function):
                self.fail_first("first", function, traced)
        # The icon's file written under its part name, whose handle could not
        # be closed: moved into place all the same, nothing of it left (the
        # next launch, whose icon is there, never writes it again).
        calls = traced[0]
        part = next(i for i, r in enumerate(calls) if r["function"] == "KERNEL32.dll!CreateFileW"
                    and any(".ico.~pnc" in o for o in r.get("objects", [])))
        close = next(r for r in calls[part:] if r["function"] == "KERNEL32.dll!CloseHandle")
        world = dict(LAUNCHES["first"][0], faults=[dict(fault_checks.fault_of(close), run=1)])
        world["launcher"] = {"runs": 2}
        outcome = self.launched(world, fault_checks.ARGS, out_name="first-icon-close")
        self.assertTrue(fault_checks.fired(outcome.jsonl("faults.jsonl")))
        self.assertEqual([], [n for n in outcome.files if fault_checks.LEFTOVER.search(n)])
        self.assertEqual(9662, json.loads((outcome.out / "shortcut.json").read_text())["iconBytes"])

    def test_login_whose_poll_cannot_be_armed_ends(self):
        traced = self.trace("login")
        for function in [f for f, launch in SLICE if launch == "login"]:
            with self.subTest(function=function):
                outcome = self.fail_first("login", function, traced)
                self.assertEqual(0, outcome.result["exitCode"])

    def test_install_offer(self):
        traced = self.trace("install")
        for function in [f for f, launch in SLICE if launch == "install"]:
            with self.subTest(function=function):
                self.fail_first("install", function, traced)
