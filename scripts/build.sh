#!/usr/bin/env bash
# Configures and builds both targets: x86 (the 32-bit product) and x64 (the
# build that runs here under Wine). With --launch only what a sandbox launch
# needs: the 32-bit product with its stand-ins and, of the x86_64 build, the
# world's own programs (a 64-bit Windows runs its Parley, software manager and
# the runner's helper as x86_64 programs); the tests build in the test
# command, the benchmarks when bench/run runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
if [ "${1:-}" = "--launch" ]; then
  step "Configuring the 32-bit product" cmake --preset x86
  step "Building the 32-bit product and its stand-ins" cmake --build --preset x86 --target Pennant sandbox
  step "Configuring the x86_64 build" cmake --preset x64
  step "Building the world's programs (x86_64)" cmake --build --preset x64 --target world_programs
else
  for preset in x86 x64; do
    step "Configuring $preset" cmake --preset "$preset"
    step "Building $preset (product, sandbox, tests)" cmake --build --preset "$preset"
  done
fi
