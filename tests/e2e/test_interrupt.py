"""A slice of the interruption runs (tests/e2e/interrupt): a first launch cut
off by the power where the cut shows what the launcher must have made
durable and what it left on the way; the launches after it recover. Longer
runs are the command's own."""
import unittest
from pathlib import Path

from e2e.sandbox_case import assert_slice_holds

INTERRUPT = Path(__file__).resolve().parent / "interrupt"


class InterruptSliceTest(unittest.TestCase):
    def test_the_launches_after_a_cut_recover(self):
        assert_slice_holds(self, INTERRUPT, 2)


if __name__ == "__main__":
    unittest.main()
