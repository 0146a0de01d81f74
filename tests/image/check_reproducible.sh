#!/usr/bin/env bash
# Builds the 32-bit product once more, from the same sources in a build folder
# of another name and depth, and compares the stripped image and its symbol
# file byte for byte with the ones given (the preset's build).
set -euo pipefail
source_dir=$1
image=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pennant-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
build="$work/another/build-folder"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-i686.cmake" -DPENNANT_SPLIT_DEBUG=ON \
  -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cmake --build "$build" --target Pennant >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
status=0
for suffix in "" .debug; do
  if cmp "$image$suffix" "$build/app/Pennant.exe$suffix"; then
    echo "Pennant.exe$suffix: the same in both builds ($(stat -c %s "$image$suffix") bytes)"
  else
    echo "Pennant.exe$suffix differs between the two builds" >&2
    status=1
  fi
done
for folder in "$work" "$(cd "$(dirname "$image")/.." && pwd)"; do
  if grep -q -a "$folder" "$build/app/Pennant.exe" "$build/app/Pennant.exe.debug" "$image" "$image.debug"; then
    echo "a build folder's path ($folder) is inside an image or its symbols" >&2
    status=1
  fi
done
exit $status
