#!/usr/bin/env bash
# Configures and builds both targets: x86 (the 32-bit product) and x64 (the
# build that runs here under Wine). With --launch only what a sandbox launch
# needs: the product and the sandbox; the tests and benchmarks build in the
# test command.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
if [ "${1:-}" = "--launch" ]; then
  step "Configuring the 32-bit product" cmake --preset x86
  step "Building the 32-bit product and its stand-ins" cmake --build --preset x86 --target Pennant sandbox
  step "Configuring the x86_64 build" cmake --preset x64
  step "Building the launcher and the sandbox (x86_64)" cmake --build --preset x64 --target Pennant sandbox
else
  for preset in x86 x64; do
    step "Configuring $preset" cmake --preset "$preset"
    step "Building $preset (product, sandbox, tests, benchmarks)" cmake --build --preset "$preset"
  done
fi
