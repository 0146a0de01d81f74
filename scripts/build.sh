#!/usr/bin/env bash
# Configures and builds both targets: x86 (the 32-bit product) and x64 (the
# build that runs here under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in x86 x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
