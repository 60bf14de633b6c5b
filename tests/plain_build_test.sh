#!/bin/sh
# plain_build_test.sh CMAKE CTEST SOURCE_DIR: the route without presets, in
# a fresh copy of the source: `cmake -B b && cmake --build b &&
# ctest --test-dir b -LE 'route|long'`, with no build type given (none in
# the environment either), which must give a Release build.  Of the tests,
# it runs all but the routes, which build the project again themselves
# (label route), the long ones (label long), which CI runs on the
# sanitized builds, and the renderer's (render), which those builds run
# too: what this adds is the unit and end-to-end tests of the optimised
# programs.
set -eu
cmake=$1 ctest=$2 source=$3
. "$(dirname "$0")/source_copy.sh"
out=$(mktemp -d /tmp/sceneinc-plain-XXXXXX)
trap 'rm -rf "$out"' EXIT
# Some tests run the programs as another user, who must reach them.
chmod 755 "$out"
fail() { echo "FAIL: $*"; exit 1; }

copy_source "$source" "$out/clone" || fail "cannot copy the source"
cd "$out/clone"
unset CMAKE_BUILD_TYPE
"$cmake" -B b >"$out/log" 2>&1 || { cat "$out/log"; fail "cmake -B b"; }
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' b/CMakeCache.txt ||
  { grep CMAKE_BUILD_TYPE b/CMakeCache.txt; fail "the build type is not Release"; }
# The builder's choice of parallel jobs; the command stays the README's.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} "$cmake" --build b >"$out/log" 2>&1 ||
  { cat "$out/log"; fail "cmake --build b"; }
"$ctest" --test-dir b -j 4 --no-tests=error -LE 'route|render|long' >"$out/log" 2>&1 ||
  { cat "$out/log"; fail "ctest --test-dir b"; }
grep 'tests passed' "$out/log"

# A type the builder names is kept.
"$cmake" -B debug -DCMAKE_BUILD_TYPE=Debug >"$out/log" 2>&1 || { cat "$out/log"; fail "cmake -B debug"; }
grep -qx 'CMAKE_BUILD_TYPE:STRING=Debug' debug/CMakeCache.txt || fail "a Debug build became another type"
echo "a plain configure builds Release, and its tests pass; a named build type is kept"
