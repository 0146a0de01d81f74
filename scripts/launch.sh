#!/usr/bin/env bash
# Sets everything up and runs the main job: a launch of a catalogue game, as
# from its desktop shortcut, in a sandbox world.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
# Steps run side by side below: each prints its line whole as it ends.
export PENNANT_STEP_LINES=whole
./scripts/setup.sh --build-only
# The build runs while the rest is set up and the demo's clean Windows prefix
# is made (once on a machine).
./scripts/build.sh --launch &
build=$!
status=0
./scripts/setup.sh && sandbox/pennant-sandbox demo --prepare || status=$?
wait "$build" || status=$?
[ "$status" -eq 0 ] || exit "$status"
wine32_env="${PENNANT_WINE32_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pennant/wine32}/wine32.env"
if ! grep -q '^PENNANT_WINE32_ROOT=' "$wine32_env" 2>/dev/null; then
  # Without the 32-bit Wine the demo runs the x86_64 launcher.
  step "Building the launcher and the sandbox (x86_64)" cmake --build --preset x64 --target Pennant sandbox
fi
echo "Making the world and launching (a minute or so) ..."
exec sandbox/pennant-sandbox demo "$@"
