#!/usr/bin/env bash
# Configures and builds both targets: x86 (the 32-bit product) and x64 (the
# build that runs here under Wine). With --launch only what a sandbox launch
# needs: the product and the sandbox; the tests build in the test command (the
# benchmarks when bench/run runs).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
if [ "${1:-}" = "--launch" ]; then
  step "Configuring the 32-bit product" cmake --preset x86
  step "Building the 32-bit product and its stand-ins" cmake --build --preset x86 --target Pennant sandbox
  step "Configuring the x86_64 build" cmake --preset x64
  wine32_env="${PENNANT_WINE32_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pennant/wine32}/wine32.env"
  if grep -q '^PENNANT_WINE32_ROOT=' "$wine32_env" 2>/dev/null; then
    # Of the x86_64 build only the world's own programs: a 64-bit Windows runs
    # its Parley, software manager and the runner's helper as x86_64 programs.
    step "Building the world's programs (x86_64)" cmake --build --preset x64 --target world_programs
  else
    # Without the 32-bit Wine the demo runs the x86_64 launcher.
    step "Building the launcher and the sandbox (x86_64)" cmake --build --preset x64 --target Pennant sandbox
  fi
else
  for preset in x86 x64; do
    step "Configuring $preset" cmake --preset "$preset"
    step "Building $preset (product, sandbox, tests)" cmake --build --preset "$preset"
  done
fi
