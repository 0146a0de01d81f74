#!/usr/bin/env bash
# Sets everything up and runs all tests: the 32-bit image check natively, the
# unit and end-to-end tests of the x86_64 build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
ctest --preset x86
tests/with-wine ctest --preset x64
