#!/bin/sh
# skip_summary.sh BUILD_DIR: run by ctest after the tests (CTestCustom.cmake),
# one closing line that says how many tests skipped and why, grouped by
# reason, the biggest group first.  A test says why it skips on the line after
# GoogleTest's "file:line: Skipped", or on a line "SKIPPED: reason" before
# its script exits 77.  ctest lists the skipped tests in
# LastTestsDisabled.log and their output in LastTest.log.  Only a test
# with output in this run's log counts: the list outlives a run that skips
# nothing.  Nothing is printed when none skipped, and a missing log is no
# failure.
tmp=$1/Testing/Temporary
skipped=$tmp/LastTestsDisabled.log
[ -s "$skipped" ] || exit 0
log=$tmp/LastTest.log.tmp
[ -f "$log" ] || log=$tmp/LastTest.log
awk '
  FNR == NR { sub(/^[0-9]+:/, ""); skipped[$0] = 1; next }
  /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; why = ""; after = 0; next }
  after { why = $0; after = 0; next }
  / Skipped$/ { after = 1; next }
  /^SKIPPED: / { why = substr($0, 10); next }
  /^<end of output>$/ && name in skipped {
    if (why == "") why = "no reason given"
    if (!(why in count)) order[++reasons] = why
    count[why]++; total++; delete skipped[name]
  }
  END {
    if (total == 0) exit
    for (i = 1; i <= reasons; i++)
      for (j = i + 1; j <= reasons; j++)
        if (count[order[j]] > count[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
    line = total (total == 1 ? " test" : " tests") " skipped:"
    for (i = 1; i <= reasons; i++)
      line = line (i > 1 ? ";" : "") " " order[i] " (" count[order[i]] ")"
    print line
  }
' "$skipped" "$log" 2>/dev/null
exit 0
