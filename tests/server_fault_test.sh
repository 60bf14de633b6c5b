#!/bin/sh
# server_fault_test.sh WINE_RUN BUILD_DIR WINEPREFIX: under wine, a call
# that wine's server makes for panewheel.exe fails once, injected by
# strace: the run ends with status 1 and one line, the old file whole and
# nothing beside it.
#
# Wine's server, not the program, renames files: ReplaceFileW is two
# renames there, the old file to the backup name, then the new file to
# the target's.  The second failing leaves the old file under the backup
# name (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), which the run puts back.
#
# The server is the test's own, in a copy of the prefix, traced from its
# start to its end; only renames are stopped at (--seccomp-bpf), and
# strace counts them for each process on its own.  The copy is removed
# whatever happens.  WINEPREFIX in the environment wins over the
# argument, as it does for WINE_RUN.
set -u
wine_run=$1 build=$2 prefix=${WINEPREFIX:-$3}
if ! command -v strace >/dev/null 2>&1; then
  echo "SKIPPED: strace is not installed (Debian: strace), so no call of wine's server can be made to fail"
  exit 77
fi
if ! why=$(strace -f --seccomp-bpf -e trace=rename -o /dev/null true 2>&1); then
  echo "SKIPPED: runs cannot be traced here: $why"
  exit 77
fi
"$wine_run" "$build/rigloom.exe" --version </dev/null >/dev/null 2>&1 # the prefix, made on first use
dir=$(mktemp -d "$build/server-fault-XXXXXX")
trap 'WINEPREFIX="$dir/prefix" "$wine_run" --stop; rm -rf "$dir"' EXIT
trap 'exit 1' HUP INT TERM
if ! cp -a "$prefix/." "$dir/prefix/"; then
  echo "FAIL: cannot copy the prefix $prefix"
  exit 1
fi
mkdir "$dir/run"
old='// the previous file, which must survive'
failed=0
# check WHAT CALL WHEN PATTERN: the WHEN-th CALL of the server fails with
# EIO while panewheel.exe replaces ring.inc; PATTERN matches the line of
# strace's log that shows the injected call, so that the row tests what it
# names.
check() {
  what=$1 call=$2 when=$3 pattern=$4
  printf '%s\r\n' "$old" >"$dir/run/ring.inc"
  rm -f "$dir/status" "$dir/err" "$dir/log"
  (cd "$dir/run" && WINEPREFIX="$dir/prefix" strace -f --seccomp-bpf -o "$dir/log" -e trace="$call" \
    -e inject="$call":error=EIO:when="$when" sh -c '
      SOURCE_DATE_EPOCH=0 "$1" "$2/panewheel.exe" ring.inc W 3 300 </dev/null >/dev/null 2>"$3/err"
      echo $? >"$3/status"
      "$1" --stop' sh "$wine_run" "$build" "$dir")
  status=$(cat "$dir/status" 2>/dev/null || echo none)
  lines=$(wc -l <"$dir/err")
  if ! grep "(INJECTED)" "$dir/log" | grep -q -- "$pattern"; then
    echo "FAIL: $what: the injected call is not the one named; strace's log:"
    cat "$dir/log"
    failed=1
  elif [ "$status" != 1 ] || [ "$lines" -ne 1 ] || ! grep -q "^panewheel: cannot write 'ring.inc': " "$dir/err"; then
    printf 'FAIL: %s: status %s (expected 1), said:\n' "$what" "$status"
    cat "$dir/err"
    failed=1
  fi
  if [ "$(cat "$dir/run/ring.inc" 2>/dev/null)" != "$(printf '%s\r' "$old")" ] ||
    [ "$(ls -A "$dir/run")" != ring.inc ]; then
    printf 'FAIL: %s: the folder holds: %s; ring.inc: %s\n' "$what" "$(ls -A "$dir/run" | tr '\n' ' ')" \
      "$(head -c 80 "$dir/run/ring.inc" 2>/dev/null)"
    failed=1
  fi
  rm -f "$dir/run/"*
}
check "the new file's move, after the old file's to the backup name" rename 2 '\.tmp", ".*/ring\.inc")'
[ $failed -eq 0 ] || exit 1
echo "a failed call of wine's server: status 1, one line, the old file whole and nothing beside it"
