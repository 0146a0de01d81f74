"""A slice of the interleaving runs (tests/e2e/interleave): two games from
one folder whose extractions meet, and one game started twice whose second
launcher takes the mutex last; both launches of each run as they must be.
Longer runs are the command's own."""
import os
import subprocess
import sys
import unittest
from pathlib import Path

from e2e.sandbox_case import BUILD, LAUNCHER

INTERLEAVE = Path(__file__).resolve().parent / "interleave"


class InterleaveSliceTest(unittest.TestCase):
    def test_scheduled_pairs_keep_what_must_hold(self):
        completed = subprocess.run(
            [sys.executable, str(INTERLEAVE), "--slice", "--parallel", "2", "--launcher", LAUNCHER],
            env=dict(os.environ, PENNANT_BUILD_DIR=str(BUILD)), capture_output=True, text=True,
            timeout=1200)
        output = completed.stdout[-3000:] + completed.stderr[-3000:]
        self.assertEqual(0, completed.returncode, output)
        self.assertIn("2 worlds in", completed.stdout, output)
        self.assertIn("0 violations, 0 not reached", completed.stdout, output)


if __name__ == "__main__":
    unittest.main()
