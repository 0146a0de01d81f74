#!/usr/bin/env bash
# Sets everything up and runs all tests: the 32-bit build's image checks and
# unit tests (under the i386 Wine) beside the x86_64 build's unit tests and the
# end-to-end scenarios, which run the shipped 32-bit file (tests/run-all).
set -euo pipefail
cd "$(dirname "$0")/.."
# Steps run side by side below: each prints its line whole as it ends.
export PENNANT_STEP_LINES=whole
./scripts/setup.sh --build-only
# The build runs while the rest of the set-up and Wine's clean prefix are made.
tests/with-wine --meanwhile ./scripts/build.sh --first ./scripts/setup.sh tests/run-all
