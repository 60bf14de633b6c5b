#!/bin/sh
# same_bytes.sh SOURCE_DIR BUILD_DIR WINE_RUN: the Windows tools, run under
# wine, write exactly the bytes of the same source built for this Linux
# host (built here, in BUILD_DIR/host): rigloom, and the random tools at
# seeds 0, 1 and 65535 with counts 12 and 32767.
set -eu
source=$1 build=$2 wine_run=$3
host=$build/host
out=$(mktemp -d /tmp/sceneinc-same-XXXXXX)
trap 'rm -rf "$out"' EXIT

env -u CMAKE_TOOLCHAIN_FILE cmake -S "$source" -B "$host" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >"$out/log" 2>&1 &&
  cmake --build "$host" -j 4 --target rigloom panewheel lampscatter >>"$out/log" 2>&1 ||
  { cat "$out/log"; echo "FAIL: the host build failed"; exit 1; }

# wine now and then fails to start a program while many start at once: a
# failed run under wine is tried once more, and the note says so.
windows_run() {
  status=0
  "$wine_run" "$@" || status=$?
  [ $status -eq 0 ] && return 0
  echo "note: $* ended with status $status under wine; trying it once more"
  "$wine_run" "$@"
}

compared=0
# compare NAME FILE EPOCH TOOL [ARG...]
compare() {
  name=$1 file=$2 epoch=$3 tool=$4
  shift 4
  mkdir "$out/linux-$name" "$out/windows-$name"
  (cd "$out/linux-$name" && SOURCE_DATE_EPOCH=$epoch "$host/$tool" "$@") ||
    { echo "FAIL: $tool $* (SOURCE_DATE_EPOCH=$epoch) failed on Linux"; exit 1; }
  (cd "$out/windows-$name" && SOURCE_DATE_EPOCH=$epoch windows_run "$build/$tool.exe" "$@") ||
    { echo "FAIL: $tool.exe $* (SOURCE_DATE_EPOCH=$epoch) failed under wine"; exit 1; }
  cmp "$out/linux-$name/$file" "$out/windows-$name/$file" ||
    { echo "FAIL: $tool $* (SOURCE_DATE_EPOCH=$epoch) differs"; exit 1; }
  compared=$((compared + 1))
}

compare stays stays.inc 0 rigloom
for seed in 0 1 65535; do
  for count in 12 32767; do
    compare "ring-$seed-$count" ring.inc $seed panewheel ring.inc Window_Ring $count 300
    compare "towers-$seed-$count" lgtpos.inc $seed lampscatter $count
  done
done
echo "$compared files byte for byte the same from both builds"
