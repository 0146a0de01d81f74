#!/usr/bin/env bash
# Sets everything up and runs the main job: a launch of a catalogue game, as
# from its desktop shortcut, in a sandbox world.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh --launch
echo "Making the world and launching (a minute or so) ..."
exec sandbox/pennant-sandbox demo "$@"
