"""A slice of the interruption runs (tests/e2e/interrupt): a first launch cut
off by the power where the cut shows what the launcher must have made
durable and what it left on the way; the launches after it recover. Longer
runs are the command's own."""
import os
import subprocess
import sys
import unittest
from pathlib import Path

from e2e.sandbox_case import BUILD, LAUNCHER

INTERRUPT = Path(__file__).resolve().parent / "interrupt"


class InterruptSliceTest(unittest.TestCase):
    def test_the_launches_after_a_cut_recover(self):
        completed = subprocess.run(
            [sys.executable, str(INTERRUPT), "--slice", "--parallel", "2", "--launcher", LAUNCHER],
            env=dict(os.environ, PENNANT_BUILD_DIR=str(BUILD)), capture_output=True, text=True,
            timeout=1200)
        output = completed.stdout[-3000:] + completed.stderr[-3000:]
        self.assertEqual(0, completed.returncode, output)
        self.assertIn("2 worlds in", completed.stdout)
        self.assertIn("0 violations, 0 not reached", completed.stdout, output)


if __name__ == "__main__":
    unittest.main()
