"""A fixed seed of the explorer's drawn worlds (tests/e2e/explore), each
checked for what holds in every world; longer runs are the explorer's own
command."""
import os
import subprocess
import sys
import unittest
from pathlib import Path

from e2e.sandbox_case import BUILD, LAUNCHER, LAUNCH_ARGS, SandboxCase

EXPLORE = Path(__file__).resolve().parent / "explore"
SEED, WORLDS = 1, 6


class ExploreSliceTest(unittest.TestCase):
    def test_drawn_worlds_keep_every_property(self):
        completed = subprocess.run(
            [sys.executable, str(EXPLORE), "--seed", str(SEED), "--worlds", str(WORLDS),
             "--parallel", "2", "--launcher", LAUNCHER],
            env=dict(os.environ, PENNANT_BUILD_DIR=str(BUILD)), capture_output=True, text=True,
            timeout=1200)
        self.assertEqual(0, completed.returncode, completed.stdout[-3000:] + completed.stderr[-3000:])
        self.assertIn(f"{WORLDS} worlds from seed {SEED}", completed.stdout)


class DrawnRegressionTest(SandboxCase):
    """Shrunk worlds of failures the explorer found, kept as worlds of their own."""

    def test_another_programs_dialog_is_left_alone(self):
        # An open dialog of another program took the answer meant for the
        # launcher's login prompt, which then waited for ever.
        outcome = self.launched({"otherWindows": ["#32770"], "prompts": ["cancel"],
                                 "parley": {"loggedIn": False}}, LAUNCH_ARGS)
        self.assertEqual(["cancel"], [p["answer"] for p in outcome.prompts])
        self.assertEqual("温馨提示", outcome.prompts[0]["caption"])

    def test_a_world_no_file_system_holds_is_refused(self):
        outcome = self.launch({"launcher": {"iconHeld": True}}, ["/miniappid=" + "z" * 300])
        self.assertEqual(2, outcome.status)
        self.assertIn("launcher.iconHeld", outcome.stderr)


if __name__ == "__main__":
    unittest.main()
