#!/usr/bin/env bash
# Installs the Debian packages that building and testing Pennant need, then
# sets up the 32-bit Wine that runs the shipped file (scripts/setup-wine32.sh:
# unpacked privately, never installed). Quick when everything is there
# already. Never adds the i386 architecture.
set -euo pipefail

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  libz-mingw-w64-dev
  wine wine64
  xvfb xauth
  clang libclang-rt-14-dev zlib1g-dev
  python3 zip unzip g++
  p7zip-full libarchive-tools
  fonts-wqy-microhei locales
  chromium openssl
  gcc-multilib
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  . "$(dirname "$0")/lib.sh"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  step "Updating the package lists" $sudo apt-get update
  step "Installing ${#missing[@]} packages (${missing[*]:0:4} ...)" \
    env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Never fails the set-up: without it the tests that need it fail, saying why,
# and the main job runs the x86_64 build.
printf 'Setting up the 32-bit Wine (i386 Wine under qemu-i386) ... '
"$(dirname "$0")/setup-wine32.sh"
