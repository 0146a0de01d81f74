"""Logging end to end: where the log library is found, and its faults."""
import time
import unittest

from e2e.sandbox_case import MINI_APP_ID, SandboxCase

ARGS = ["/miniappid=" + MINI_APP_ID]
MASTER = "Global\\NatterMaster{A70D9820-8CAC-4a7d-BE89-93C635017BBC}"
LAUNCHER_FOLDER = "C:\\Games\\Pennant\\"
SUITE_FOLDER = "C:\\Program Files\\Wardex\\"
ACCESS_VIOLATION = 0xC0000005
TWELVE_HOURS = 12 * 60 * 60


class LibrarySearchTest(SandboxCase):
    def test_where_the_library_is(self):
        cases = [
            ("next to the launcher", {"logLibrary": "launcher"}, True),
            ("next to the launcher, no suite", {"logLibrary": "launcher", "installed": False},
             True),
            ("in the suite's folder", {"logLibrary": "suite"}, True),
            ("suite folder unknown", {"logLibrary": "suite", "installed": False}, False),
            ("nowhere", {"logLibrary": "none"}, False),
        ]
        for name, suite, logs in cases:
            with self.subTest(name):
                outcome = self.launch({"hostSuite": suite}, ARGS, out_name=name.replace(" ", "-"))
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual(0, outcome.result["exitCode"])
                # Logging or not, the launch itself is the same.
                self.assertExitDelay(outcome, outcome.calls("Func_uninitCef")[0]["atMs"],
                                     "the launch")
                if logs:
                    self.assertIn("MiniAppMisc::ParseCmdLine",
                                  [line[3] for line in outcome.log_lines])
                    # Attached once, to the folder the library was found in:
                    # the launcher's without its last backslash, the suite's
                    # as the registry gives it.
                    folder = (LAUNCHER_FOLDER[:-1] if suite["logLibrary"] == "launcher"
                              else SUITE_FOLDER)
                    self.assertEqual([(MASTER, folder)],
                                     [(a["master"], a["folder"])
                                      for a in outcome.jsonl("log-attach.jsonl")])
                    first_line = outcome.jsonl("log.jsonl")[0]["atMs"]
                    self.assertLessEqual(outcome.jsonl("log-attach.jsonl")[0]["atMs"], first_line)
                else:
                    self.assertEqual([], outcome.log_lines)
                    self.assertEqual([], outcome.jsonl("log-attach.jsonl"))


class LogLevelTest(SandboxCase):
    def test_each_line_only_at_a_level_the_library_wants(self):
        def lines(outcome, level):
            return [(function, message) for (at, _, _, function, message) in outcome.log_lines
                    if at == level]

        def functions(outcome, level):
            return sorted({function for function, _ in lines(outcome, level)})

        every = self.launched({}, ARGS)
        # A first start with an id outside the catalogue: lines at all three levels.
        self.assertEqual(["ERROR", "INFO", "TRACE"], sorted({line[0] for line in every.log_lines}))
        for wanted in (["TRACE"], ["INFO"], ["ERROR"], []):
            with self.subTest(wanted=wanted):
                outcome = self.launch({"hostSuite": {"logLevels": wanted}}, ARGS,
                                      out_name="-".join(wanted) or "none")
                self.assertEqual(0, outcome.status, outcome.stderr)
                self.assertEqual(set(wanted), {line[0] for line in outcome.log_lines})
                for level in wanted:
                    if level == "TRACE":
                        # How often a poll or a timer logs depends on timing.
                        self.assertEqual(functions(every, level), functions(outcome, level))
                    else:
                        self.assertEqual(lines(every, level), lines(outcome, level))


class FaultTest(SandboxCase):
    def test_first_fault_ends_the_run_and_is_recorded(self):
        before = int(time.time())
        outcome = self.launched({"hostSuite": {"logLibrary": "faulting"}}, ARGS)
        self.assertEqual(ACCESS_VIOLATION, outcome.result["exitCode"])
        self.assertGreaterEqual(outcome.result["lastException"], before - 1)
        self.assertLessEqual(outcome.result["lastException"], int(time.time()) + 1)

    def test_fault_within_twelve_hours_turns_logging_off(self):
        world = {"hostSuite": {"logLibrary": "faulting",
                               "lastExceptionSecondsAgo": TWELVE_HOURS - 60}}
        before = int(time.time())
        outcome = self.launched(world, ARGS)
        self.assertEqual(0, outcome.result["exitCode"])
        self.assertExitDelay(outcome, outcome.calls("Func_uninitCef")[0]["atMs"], "the launch")
        self.assertEqual([], outcome.log_lines)
        self.assertLess(outcome.result["lastException"], before - TWELVE_HOURS + 120,
                        "the record is left as it was")

    def test_fault_after_twelve_hours_is_passed_on_again(self):
        world = {"hostSuite": {"logLibrary": "faulting",
                               "lastExceptionSecondsAgo": TWELVE_HOURS + 5}}
        before = int(time.time())
        outcome = self.launched(world, ARGS)
        self.assertEqual(ACCESS_VIOLATION, outcome.result["exitCode"])
        self.assertGreaterEqual(outcome.result["lastException"], before - 1)


if __name__ == "__main__":
    unittest.main()
