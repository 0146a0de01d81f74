#!/usr/bin/env bash
# Configures and builds both targets: x86 (the 32-bit product) and x64 (the
# build that runs here under Wine). With --launch only what a sandbox launch
# needs: the product and the sandbox; the tests and benchmarks build in the
# test command.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# Configures (both configure) or builds (both build [X86_TARGETS [X64_TARGETS]],
# all targets when none are given) x86 and x64 side by side; fails if either
# does. Each build's single-threaded stretches (configuring, the last links)
# leave the other's compiles a core to use.
both() {
  local x86_args=(--preset x86) x64_args=(--preset x64) status=0
  if [ "$1" = build ]; then
    # Word splitting meant: a list of targets.
    # shellcheck disable=SC2206
    x86_args=(--build --preset x86 ${2:+--target $2})
    # shellcheck disable=SC2206
    x64_args=(--build --preset x64 ${3:+--target $3})
  fi
  cmake "${x86_args[@]}" &
  local x86=$!
  cmake "${x64_args[@]}" || status=$?
  wait "$x86" || status=$?
  return "$status"
}

if [ "${1:-}" = "--launch" ]; then
  step "Configuring x86 and x64" both configure
  wine32_env="${PENNANT_WINE32_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pennant/wine32}/wine32.env"
  if grep -q '^PENNANT_WINE32_ROOT=' "$wine32_env" 2>/dev/null; then
    # Of the x86_64 build only the world's own programs: a 64-bit Windows runs
    # its Parley, software manager and the runner's helper as x86_64 programs.
    step "Building the 32-bit product, its stand-ins and the world's programs (x86_64)" \
      both build "Pennant sandbox" world_programs
  else
    # Without the 32-bit Wine the demo runs the x86_64 launcher.
    step "Building the launcher and the sandbox (x86 and x86_64)" \
      both build "Pennant sandbox" "Pennant sandbox"
  fi
else
  step "Configuring x86 and x64" both configure
  step "Building x86 and x64 (product, sandbox, tests, benchmarks)" both build
fi
