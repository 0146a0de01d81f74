"""A slice of the interleaving runs (tests/e2e/interleave): two games from
one folder whose extractions meet, and one game started twice whose second
launcher takes the mutex last; both launches of each run as they must be.
Longer runs are the command's own."""
import unittest
from pathlib import Path

from e2e.sandbox_case import assert_slice_holds

INTERLEAVE = Path(__file__).resolve().parent / "interleave"


class InterleaveSliceTest(unittest.TestCase):
    def test_scheduled_pairs_keep_what_must_hold(self):
        assert_slice_holds(self, INTERLEAVE, 2)


if __name__ == "__main__":
    unittest.main()
