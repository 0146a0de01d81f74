#!/usr/bin/env bash
# Sets everything up and runs all tests: the 32-bit build's image checks and
# unit tests (under the i386 Wine), then the x86_64 build's unit tests and the
# end-to-end scenarios, which run the shipped 32-bit file.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
tests/with-wine ctest --preset x86
tests/with-wine ctest --preset x64
