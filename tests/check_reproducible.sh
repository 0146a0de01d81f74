#!/usr/bin/env bash
# Builds the 32-bit product twice, from the same sources in two build folders
# of different names, and compares the stripped image and its symbol file
# byte for byte.
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/pennant-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
for build in first second-build-folder; do
  cmake -S "$source_dir" -B "$work/$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-i686.cmake" -DPENNANT_SPLIT_DEBUG=ON \
    -DBUILD_TESTING=OFF >"$work/$build.log" 2>&1 || { cat "$work/$build.log"; exit 1; }
  cmake --build "$work/$build" --target Pennant >>"$work/$build.log" 2>&1 ||
    { cat "$work/$build.log"; exit 1; }
done
status=0
for file in Pennant.exe Pennant.exe.debug; do
  if cmp "$work/first/app/$file" "$work/second-build-folder/app/$file"; then
    echo "$file: the same in both builds ($(stat -c %s "$work/first/app/$file") bytes)"
  else
    echo "$file differs between the two builds" >&2
    status=1
  fi
done
if grep -q -a "$work" "$work/first/app/Pennant.exe" "$work/first/app/Pennant.exe.debug"; then
  echo "a build folder's path is inside the image or its symbols" >&2
  status=1
fi
exit $status
