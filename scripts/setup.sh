#!/usr/bin/env bash
# Installs the Debian packages that building and testing Pennant need, then
# sets up the 32-bit Wine that runs the shipped file (scripts/setup-wine32.sh:
# unpacked privately, never installed). Quick when everything is there
# already. Never adds the i386 architecture.
#
#   setup.sh               everything
#   setup.sh --build-only  only what the build needs, so that the build can
#                          start while the rest is set up (the test command)
set -euo pipefail
. "$(dirname "$0")/lib.sh"

# What the build needs: the compilers, CMake, GoogleTest's sources, and Wine's
# own libraries (the stand-in iphlpapi forwards what Wine's iphlpapi exports,
# read from it at build time).
build_packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  libz-mingw-w64-dev googletest
  wine wine64
  python3 zip
)
# What the tests and the demo need besides.
run_packages=(
  xvfb xauth
  clang libclang-rt-14-dev zlib1g-dev
  unzip g++
  p7zip-full libarchive-tools
  fonts-wqy-microhei locales
  chromium openssl
  gcc-multilib
)

packages=("${build_packages[@]}")
[ "${1:-}" = "--build-only" ] || packages+=("${run_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  step "Updating the package lists" $sudo apt-get update
  step "Installing ${#missing[@]} packages (${missing[*]:0:4} ...)" \
    env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--build-only" ] && exit 0
# Never fails the set-up: without it the tests that need it fail, saying why,
# and the main job runs the x86_64 build. Its last line says which.
started=$SECONDS
outcome=$("$(dirname "$0")/setup-wine32.sh" 2>&1 | tail -n 1)
printf 'Setting up the 32-bit Wine (i386 Wine under qemu-i386) ... %s (%d s)\n' \
  "$outcome" $((SECONDS - started))
