"""Logging end to end: where the log library is found, and its faults."""
import time
import unittest

from e2e.sandbox_case import MINI_APP_ID, SandboxCase

ARGS = ["/miniappid=" + MINI_APP_ID]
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
                else:
                    self.assertEqual([], outcome.log_lines)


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
