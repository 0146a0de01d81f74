"""A fixed seed of the explorer's drawn worlds (tests/e2e/explore), each
checked for what holds in every world; longer runs are the explorer's own
command."""
import os
import subprocess
import sys
import unittest
from pathlib import Path

from e2e.sandbox_case import BUILD, LAUNCHER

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


if __name__ == "__main__":
    unittest.main()
