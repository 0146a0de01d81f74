#!/usr/bin/env bash
# Sets everything up and runs all tests: the 32-bit build's image checks and
# unit tests (under the i386 Wine) beside the x86_64 build's unit tests and the
# end-to-end scenarios, which run the shipped 32-bit file (tests/run-all).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Wine makes the tests' clean prefix while the build runs.
tests/with-wine --meanwhile ./scripts/build.sh tests/run-all
