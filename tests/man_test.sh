#!/bin/sh
# man_test.sh MAN PAGE: the page renders without a warning, and its NAME
# line is one that `apropos povray` finds.
set -u
man=$1 page=$2
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 "$man" --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$out" ]; then
  echo "FAIL: $page renders with warnings:"
  echo "$out"
  exit 1
fi
if command -v lexgrog >/dev/null 2>&1; then
  whatis=$(lexgrog "$page")
  case $whatis in
    *povray*) ;;
    *) echo "FAIL: apropos povray will not find $whatis"; exit 1 ;;
  esac
fi
echo "$page renders cleanly"
