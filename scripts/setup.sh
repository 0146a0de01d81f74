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
  libz-mingw-w64-dev googletest nlohmann-json3-dev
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
  python3-hypothesis python3-pefile
  gcc-multilib
)

# Installs whichever of the packages named are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Lists this set-up updated minutes ago (for the build's packages) serve again.
  local stamp=${XDG_CACHE_HOME:-$HOME/.cache}/pennant/apt-lists-updated
  if [ -z "$(find "$stamp" -mmin -10 2>/dev/null)" ]; then
    step "Updating the package lists" $sudo apt-get update
    mkdir -p "$(dirname "$stamp")" && touch "$stamp"
  fi
  step "Installing ${#missing[@]} packages (${missing[*]:0:4} ...)" \
    env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

install_missing "${build_packages[@]}"
[ "${1:-}" = "--build-only" ] && exit 0

# The 32-bit Wine's downloads and unpacking (its own apt folders, nothing
# installed) beside the install of the other packages; the rest of its
# set-up needs one of them (gcc-multilib). It never fails the set-up: without
# it the tests that need it fail, saying why, and the main job runs the
# x86_64 build. Its last line says which.
started=$SECONDS
"$(dirname "$0")/setup-wine32.sh" --fetch >/dev/null 2>&1 &
fetch=$!
status=0
install_missing "${run_packages[@]}" || status=$?
wait "$fetch"
[ "$status" -eq 0 ] || exit "$status"
outcome=$("$(dirname "$0")/setup-wine32.sh" 2>&1 | tail -n 1)
printf 'Setting up the 32-bit Wine (i386 Wine under qemu-i386) ... %s (%d s)\n' \
  "$outcome" $((SECONDS - started))
