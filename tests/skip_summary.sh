#!/bin/sh
# skip_summary.sh BUILD_DIR: run by ctest after the tests (CTestCustom.cmake),
# one short closing line that says how many tests skipped and names the
# file that says why: Testing/Temporary/LastTestsSkipped.log, each reason
# with its count and its tests, the biggest group first.  A test says why
# it skips on the line after GoogleTest's "file:line: Skipped", or on a
# line "SKIPPED: reason" before its script exits 77.  ctest lists the
# skipped tests in LastTestsDisabled.log and their output in LastTest.log.
# Only a test with output in this run's log counts: the list outlives a
# run that skips nothing.  Nothing is printed, and no file is left, when
# none skipped, and a missing log is no failure.
tmp=$1/Testing/Temporary
why=$tmp/LastTestsSkipped.log
rm -f "$why"
skipped=$tmp/LastTestsDisabled.log
[ -s "$skipped" ] || exit 0
log=$tmp/LastTest.log.tmp
[ -f "$log" ] || log=$tmp/LastTest.log
awk -v why="$why" '
  FNR == NR { sub(/^[0-9]+:/, ""); skipped[$0] = 1; next }
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; reason = ""; after = 0; next }
  after { reason = $0; after = 0; next }
  / Skipped$/ { after = 1; next }
  /^SKIPPED: / { reason = substr($0, 10); next }
  /^<end of output>$/ && name in skipped {
    if (reason == "") reason = "no reason given"
    if (!(reason in count)) order[++reasons] = reason
    count[reason]++; tests[reason] = tests[reason] "  " name "\n"; total++
    delete skipped[name]
  }
  END {
    if (total == 0) exit
    for (i = 1; i <= reasons; i++)
      for (j = i + 1; j <= reasons; j++)
        if (count[order[j]] > count[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
    for (i = 1; i <= reasons; i++)
      printf "%s (%d)\n%s", order[i], count[order[i]], tests[order[i]] >why
    print total (total == 1 ? " test" : " tests") " skipped; why: " why
  }
' "$skipped" "$log" 2>/dev/null
exit 0
