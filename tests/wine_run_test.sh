#!/bin/sh
# wine_run_test.sh WINE_RUN: the build's wine-run, against a stand-in for
# wine that starts nothing the first N times it is asked.  A test program
# that wine did not start (a failed run with no output) is tried again, at
# most three runs in all, with a note on standard error; a test program
# that ran and failed, and any program run without --test (a tool, whose
# silent failure may be what a test looks for), run once.  Programs that
# start together in a new prefix set it up once between them; wine gets a
# UTF-8 locale where the caller has none; --stop ends the prefix's server.
set -eu
wine_run=$1
dir=$(mktemp -d /tmp/sceneinc-wine-run-XXXXXX)
export DAEMONS="$dir/daemons"
trap 'for pid in $(cat "$DAEMONS" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done; rm -rf "$dir"' EXIT
mkdir "$dir/bin" "$dir/prefix"
: >"$dir/prefix/.sceneinc-ready"
# The stand-in: silent, status 1, while the count of runs is below $FAILS;
# then "ran" and status $STATUS.
cat >"$dir/bin/wine" <<'EOF'
#!/bin/sh
if [ "$1" = wineboot ]; then
  echo boot >>"$WINEPREFIX/boots"
  sleep 1
  : >"$WINEPREFIX/system.reg"
  exit 0
fi
[ "$1" = cmd ] && exit 0 # the services of a server just started
[ -z "${LOCALE-}" ] || echo "${LC_ALL-}${LC_CTYPE-}${LANG-}" >"$LOCALE"
n=$(($(cat "$RUNS" 2>/dev/null || echo 0) + 1))
echo $n >"$RUNS"
[ "$n" -le "$FAILS" ] && exit 1
echo ran
exit "$STATUS"
EOF
# The stand-in server: its arguments noted; asked to start, it leaves a
# program behind, as the real one does, with the descriptors it was given.
cat >"$dir/bin/wineserver" <<'EOF'
#!/bin/sh
echo "$*" >>"$WINEPREFIX/server"
if [ "$1" = -p60 ]; then
  sleep 5 </dev/null >/dev/null 2>&1 &
  echo $! >>"$DAEMONS"
fi
EOF
chmod +x "$dir/bin/wine" "$dir/bin/wineserver"

failed=0
# check WHAT FAILS STATUS RUNS OUT NOTES WANT_STATUS [--test]
check() {
  what=$1 fails=$2 status=$3 runs=$4 out=$5 notes=$6 want=$7
  shift 7
  rm -f "$dir/runs"
  got=0
  PATH="$dir/bin:$PATH" WINEPREFIX="$dir/prefix" RUNS="$dir/runs" FAILS=$fails STATUS=$status \
    "$wine_run" "$@" tools_test.exe >"$dir/out" 2>"$dir/err" || got=$?
  got_runs=$(cat "$dir/runs")
  got_notes=$(grep -c "^wine-run: note: wine started no tools_test.exe (status 1, no output); trying it again\$" "$dir/err" || true)
  if [ "$got" != "$want" ] || [ "$got_runs" != "$runs" ] || [ "$(cat "$dir/out")" != "$out" ] ||
    [ "$got_notes" != "$notes" ]; then
    echo "FAIL: $what: status $got, $got_runs runs, $got_notes notes, output '$(cat "$dir/out")' (expected $want, $runs, $notes, '$out')"
    cat "$dir/err"
    failed=1
  fi
}
check "a test program started at the second try" 1 0 2 ran 1 0 --test
check "a test program started at the third try" 2 0 3 ran 2 0 --test
check "a test program never started" 5 0 3 "" 2 1 --test
check "a test program that ran and failed" 0 1 1 ran 0 1 --test
check "a program that is not a test" 1 0 1 "" 0 1

# Eight programs at once in a prefix that is not there yet.
PATH="$dir/bin:$PATH" WINEPREFIX="$dir/new" RUNS="$dir/runs" FAILS=0 STATUS=0 sh -c '
  for i in 1 2 3 4 5 6 7 8; do "$1" tool.exe >/dev/null & done
  wait' sh "$wine_run"
boots=$(cat "$dir/new/boots" 2>/dev/null | wc -l)
[ "$boots" -eq 1 ] || { echo "FAIL: eight programs started at once set up a new prefix $boots times"; failed=1; }
[ -f "$dir/new/.sceneinc-ready" ] || { echo "FAIL: the new prefix is not marked as made"; failed=1; }
# The server outlives wine-run, but not its lock: the next run need not
# wait for the server to end.
flock -n "$dir/new/.sceneinc-lock" true ||
  { echo "FAIL: the prefix's lock is still held once wine-run has ended"; failed=1; }

# The locale: the caller's kept, C.UTF-8 where none is set.
for case in "LANG=fr_FR.UTF-8:fr_FR.UTF-8" "LC_ALL=de_DE.UTF-8:de_DE.UTF-8" ":C.UTF-8"; do
  set_it=${case%:*} want=${case##*:}
  env -u LANG -u LC_ALL -u LC_CTYPE $set_it PATH="$dir/bin:$PATH" WINEPREFIX="$dir/prefix" \
    RUNS="$dir/runs" FAILS=0 STATUS=0 LOCALE="$dir/locale" "$wine_run" tool.exe >/dev/null
  got=$(cat "$dir/locale")
  [ "$got" = "$want" ] || { echo "FAIL: with '$set_it' wine ran in the locale '$got', not '$want'"; failed=1; }
done

rm -f "$dir/prefix/server"
PATH="$dir/bin:$PATH" WINEPREFIX="$dir/prefix" "$wine_run" --stop ||
  { echo "FAIL: wine-run --stop failed"; failed=1; }
[ "$(cat "$dir/prefix/server")" = "-k" ] || { echo "FAIL: wine-run --stop did not end the server"; failed=1; }

[ $failed -eq 0 ] || exit 1
echo "wine-run tries a test program again only when wine started none, at most three runs;"
echo "it sets up a new prefix once for programs started together, gives wine a UTF-8 locale and ends the server"
