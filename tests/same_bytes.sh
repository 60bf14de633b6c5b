#!/bin/sh
# same_bytes.sh [--retry] SOURCE_DIR BUILD_DIR [RUN...]: the tools of a
# cross build (BUILD_DIR/rigloom, or rigloom.exe for Windows), started
# through RUN when given (wine, qemu-user), do what the same source built for
# this machine does (built here, in BUILD_DIR/host), case by case: the
# same files, byte for byte, the same exit status, the same text on
# standard output and error.  The cases are the tools' own edges: counts
# and radii at the 16-bit limits and past them, union and file names the
# renderer refuses or that are not ASCII, seeds up to the largest
# SOURCE_DATE_EPOCH and values refused, usage errors, --help and
# --version (Windows' help has a line of its own, for /?, and is left
# out there).  None of them ends in a message of the C library, whose words
# differ from one C library to another; console text on Windows ends its
# lines with CR LF, so the CRs of messages are not compared.
#
# With --retry a case that differs is run once more, with a note: wine now
# and then fails to start a program while many start at once.
set -eu
retry=
if [ "$1" = --retry ]; then
  retry=1
  shift
fi
source=$1 build=$2
shift 2
case $build in /*) ;; *) build=$PWD/$build ;; esac
# The words of RUN, each quoted for the shell.
run=
for word in "$@"; do
  run="$run '$(printf '%s' "$word" | sed "s/'/'\\\\''/g")'"
done
host=$build/host
out=$(mktemp -d /tmp/sceneinc-same-XXXXXX)
trap 'rm -rf "$out"' EXIT
# Names outside ASCII reach a Windows program under wine as UTF-8.
export LC_ALL=C.UTF-8

env -u CMAKE_TOOLCHAIN_FILE cmake -S "$source" -B "$host" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >"$out/log" 2>&1 &&
  cmake --build "$host" -j 4 --target rigloom panewheel lampscatter >>"$out/log" 2>&1 ||
  { cat "$out/log"; echo "FAIL: the host build failed"; exit 1; }
suffix=
[ -f "$build/rigloom.exe" ] && suffix=.exe

# side WHICH EPOCH TOOL [ARG...]: the case run by the host's tool or the
# build's, in a folder of its own, with its status and messages beside it.
side() {
  at=$out/$1/$cases side_epoch=$2 side_tool=$3
  shift 3
  mkdir -p "$at"
  code=0
  if [ "$at" = "$out/host/$cases" ]; then
    (cd "$at" && SOURCE_DATE_EPOCH=$side_epoch exec "$host/$side_tool" "$@") \
      >"$at.out" 2>"$at.err" || code=$?
  else
    (cd "$at" && export SOURCE_DATE_EPOCH="$side_epoch" &&
      eval "exec $run \"\$build/\$side_tool\$suffix\" \"\$@\"") >"$at.out" 2>"$at.err" ||
      code=$?
  fi
  echo $code >"$at.status"
  for f in "$at.out" "$at.err"; do
    tr -d '\r' <"$f" >"$f.text" && mv "$f.text" "$f"
  done
}

# same: the two sides of the case agree.
same() {
  for f in status out err; do
    cmp -s "$out/host/$cases.$f" "$out/build/$cases.$f" || return 1
  done
  diff -r "$out/host/$cases" "$out/build/$cases" >/dev/null 2>&1
}

cases=0 failed=0
# compare EPOCH TOOL [ARG...]
compare() {
  cases=$((cases + 1))
  side host "$@"
  side build "$@"
  if [ -n "$retry" ] && ! same; then
    echo "note: $* differs, status $(cat "$out/build/$cases.status"); trying it once more"
    rm -rf "$out/build/$cases"
    side build "$@"
  fi
  if ! same; then
    echo "FAIL: differs: SOURCE_DATE_EPOCH=$*"
    for f in status out err; do
      diff "$out/host/$cases.$f" "$out/build/$cases.$f" || true
    done
    diff -r "$out/host/$cases" "$out/build/$cases" | head -20 || true
    failed=$((failed + 1))
  fi
}

epoch=1766400000
compare $epoch rigloom
compare $epoch rigloom extra -x
for count in -32768 -1 0 1 2 12 255 256 1000 32767 32768 40000 65536 65547 abc 12abc ' 7' +9 -0; do
  compare $epoch panewheel ring.inc Window_Ring "$count" 300
  compare $epoch lampscatter "$count"
done
for radius in -32768 -32759 -10 -1 0 1 9 10 11 300 32757 32758 32767 32768 40000 65535 abc 5x; do
  compare $epoch panewheel ring.inc Window_Ring 7 "$radius"
done
for name in W _ring ring2 Box box union 2ring 'My Ring' ring-2 'Ünïcode' 'Fenêtres_été'; do
  compare $epoch panewheel w.inc "$name" 3 300
done
for file in ring.inc - 'été.inc' 'a b.inc'; do
  compare $epoch panewheel "$file" W 2 300
done
for seed in 0 1 5 32767 32768 65535 65536 65541 4102444800 9223372036854775807; do
  compare $seed panewheel ring.inc Window_Ring 32767 300
  compare $seed lampscatter 32767
done
for seed in -1 +1 ' 1' 1.5 12abc 9223372036854775808 18446744073709551616; do
  compare "$seed" lampscatter 3
done
compare $epoch panewheel ring.inc Window_Ring 3 300 extra
compare $epoch lampscatter 3 -o towers.inc
for args in '' 'ring.inc' 'ring.inc W 3'; do
  # shellcheck disable=SC2086
  compare $epoch panewheel $args
done
compare $epoch lampscatter
# Windows' help has a line of its own, for /?.
options='--help -h --version'
[ -z "$suffix" ] || options=--version
for tool in rigloom panewheel lampscatter; do
  for option in $options; do
    compare $epoch $tool $option
  done
done

if [ $failed -ne 0 ]; then
  echo "FAIL: $failed of $cases cases differ"
  exit 1
fi
echo "$cases cases: the same files, statuses and messages from both builds"
