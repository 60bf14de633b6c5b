#!/bin/sh
# wine_run_test.sh WINE_RUN: the build's wine-run, against a stand-in for
# wine that starts nothing the first N times it is asked.  A test program
# that wine did not start (a failed run with no output) is tried again, at
# most three runs in all, with a note on standard error; a test program
# that ran and failed, and any program run without --test (a tool, whose
# silent failure may be what a test looks for), run once.
set -eu
wine_run=$1
dir=$(mktemp -d /tmp/sceneinc-wine-run-XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin" "$dir/prefix"
: >"$dir/prefix/system.reg"
# The stand-in: silent, status 1, while the count of runs is below $FAILS;
# then "ran" and status $STATUS.
cat >"$dir/bin/wine" <<'EOF'
#!/bin/sh
n=$(($(cat "$RUNS" 2>/dev/null || echo 0) + 1))
echo $n >"$RUNS"
[ "$n" -le "$FAILS" ] && exit 1
echo ran
exit "$STATUS"
EOF
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/wineserver"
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
[ $failed -eq 0 ] || exit 1
echo "wine-run tries a test program again only when wine started none, at most three runs"
