"""A slice of the fault runs (tests/e2e/faults): a Windows call of the launch
made to fail by the sandbox's fault injector, and what must hold whatever
fails. Each launch is traced first, so that the call failed is found by its
function, whatever its number in this build."""
from e2e import fault_checks
from e2e.fault_checks import LAUNCHES, OUT_OF_MEMORY_EXIT, SLICE
from e2e.sandbox_case import LAUNCHER, SandboxCase


class FaultSliceTest(SandboxCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.entries = fault_checks.archive_entries()

    def trace(self, launch):
        outcome = self.launched(dict(LAUNCHES[launch][0], faults=[]), fault_checks.ARGS,
                                out_name=launch + "-trace")
        self.assertEqual([], fault_checks.check(outcome.out, 0, "", LAUNCHES[launch][1],
                                                dict(fault_checks.baseline_of(outcome.out),
                                                     drive=set()), self.entries))
        self.trace_reports = outcome.jsonl("reports.jsonl")
        return outcome.jsonl("faults.jsonl"), fault_checks.baseline_of(outcome.out)

    def fail_first(self, launch, function, traced, row=None):
        """The launch with the first traced call of function (or the given
        call) failed: its outcome, checked for what must hold."""
        trace, baseline = traced
        row = row or fault_checks.first_call(trace, function)
        self.assertIsNotNone(row, f"{launch} calls {function}")
        fault = {"function": row["function"], "call": row["call"]}
        outcome = self.launch(dict(LAUNCHES[launch][0], faults=[fault]), fault_checks.ARGS,
                              out_name=f"{launch}-{function.replace('!', '.').replace(':', '_')}")
        self.assertEqual([], fault_checks.check(outcome.out, outcome.status, outcome.stderr,
                                                LAUNCHES[launch][1], baseline, self.entries),
                         f"{launch} with {fault}")
        failed = [r for r in outcome.jsonl("faults.jsonl") if r.get("failed")]
        self.assertEqual([(row["function"], row["call"])], [(r["function"], r["call"]) for r in failed],
                         "the injector failed that call")
        return outcome

    def test_daily_launch(self):
        traced = self.trace("daily")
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
