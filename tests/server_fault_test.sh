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
# The first refused (access denied, as for a file of another owner)
# sends the run to the old file itself, its text read back from the
# temporary file: a read that fails there (the file removed meanwhile)
# must not empty the old file.
#
# The server is the test's own, in a copy of the prefix, traced from its
# start to its end; only renames are stopped at (--seccomp-bpf), and
# strace counts them for each process on its own.  The copy is removed
# whatever happens.  WINEPREFIX in the environment wins over the
# argument, as it does for WINE_RUN.
set -u
. "$(dirname "$0")/prefix_copy.sh"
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
if ! copy_prefix "$prefix" "$dir/prefix"; then
  echo "FAIL: cannot copy the prefix $prefix"
  exit 1
fi
mkdir "$dir/run"
old='// the previous file, which must survive'
failed=0
# check WHAT INJECTION PATTERN [MEANWHILE]: a call of the server fails as
# INJECTION (strace's -e inject=) says while panewheel.exe replaces
# ring.inc; PATTERN matches the line of strace's log that shows the
# injected call, so that the row tests what it names.  MEANWHILE, a
# command, runs beside the run.
check() {
  what=$1 injection=$2 pattern=$3 meanwhile=${4:-:}
  printf '%s\r\n' "$old" >"$dir/run/ring.inc"
  rm -f "$dir/status" "$dir/err" "$dir/log"
  (cd "$dir/run" && WINEPREFIX="$dir/prefix" strace -f --seccomp-bpf -o "$dir/log" -e trace="${injection%%:*}" \
    -e inject="$injection" sh -c '
      SOURCE_DATE_EPOCH=0 "$1" "$2/panewheel.exe" ring.inc W 3 300 </dev/null >/dev/null 2>"$3/err"
      echo $? >"$3/status"
      "$1" --stop' sh "$wine_run" "$build" "$dir") &
  $meanwhile
  wait $!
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
check "the new file's move, after the old file's to the backup name" rename:error=EIO:when=2 \
  '\.tmp", ".*/ring\.inc")'
# remove_temp_when_stopped: once the server is held at the old file's move
# (strace logs the call as it holds it), the temporary file goes, so that
# reading it back fails.
remove_temp_when_stopped() {
  i=0
  while ! grep -q 'rename(".*/ring\.inc", ' "$dir/log" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 600 ]; then
      return
    fi
    sleep 0.1
  done
  backup=$(sed -n 's|.*rename(".*/ring\.inc", ".*/\(ring\.inc\.[^/"]*\.tmp\)".*|\1|p' "$dir/log" | head -n 1)
  for f in "$dir/run/"*.tmp; do
    [ -e "$f" ] && [ "${f##*/}" != "$backup" ] && rm -f "$f"
  done
}
check "the old file's move refused, the temporary file gone before it is read back" \
  rename:error=EACCES:delay_enter=3000000:when=1 '/ring\.inc", ".*\.tmp")' remove_temp_when_stopped
[ $failed -eq 0 ] || exit 1
echo "a failed call of wine's server, and a temporary file that cannot be read back: status 1, one line, the old file whole and nothing beside it"
