#!/usr/bin/env bash
# Configures and builds both targets: x86 (the 32-bit product) and x64 (the
# build that runs here under Wine). With --launch only what a sandbox launch
# needs: the 32-bit product with the stand-in libraries it loads and, of the
# x86_64 build, the world's own programs (a 64-bit Windows runs its Parley,
# software manager and the runner's helper as x86_64 programs); the tests
# build in the test command, the benchmarks when bench/run runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
# Each half with --launch: what the demo runs of it.
launch_half() {
  if [ "$1" = x86 ]; then
    step "Configuring the 32-bit product" cmake --preset x86
    step "Building the 32-bit product and its stand-in libraries" \
      cmake --build --preset x86 --target Pennant launcher_libraries
  else
    step "Configuring the x86_64 build" cmake --preset x64
    step "Building the world's programs (x86_64)" cmake --build --preset x64 --target world_programs
  fi
}
# Each half without: product, stand-ins and tests.
whole_half() {
  step "Configuring $1" cmake --preset "$1"
  step "Building $1 (product, sandbox, tests)" cmake --build --preset "$1"
}
half=whole_half
[ "${1:-}" = "--launch" ] && half=launch_half
# Both halves at once: a configure and the last links of a build use one
# core, and the other half's compiles take the other. Three jobs each keep
# two cores busy without a crowd of compilers.
export PENNANT_STEP_LINES=whole CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
"$half" x86 &
x86=$!
"$half" x64 &
x64=$!
status=0
wait "$x86" || status=$?
wait "$x64" || status=$?
exit "$status"
