#!/bin/sh
# readme_scene.sh README TOOL_DIR [EMULATOR...]: takes the shell commands and the scene of
# the README's "Using the files in a scene" out of the README itself, runs
# the commands in a fresh folder under /tmp with the built tools first on
# PATH, and fails on a non-zero status or on any warning or error the
# renderer prints.  Then makes the section's Makefile's include files
# (its "Reproducible scenes", the files named by INCLUDES) twice in fresh
# folders, once with no SOURCE_DATE_EPOCH and once with one value exported
# for the whole build, which the Makefile's own values must override: both
# runs must succeed without a word on standard error and write the same
# bytes, and no two of its window rings may share their angles.  The files
# are out of date once the Makefile is newer, and its default target
# renders the scene from them as the commands did.  A cross build's tools run under EMULATOR (qemu-user):
# then what is on PATH is a script for each tool that runs it there.
# Exits 77 (skipped) when povray is absent, unless
# SCENEINC_REQUIRE_POVRAY is set.
set -u
readme=$1 tools=$2
shift 2
case $readme in /*) ;; *) readme=$PWD/$readme ;; esac
case $tools in /*) ;; *) tools=$PWD/$tools ;; esac

. "$(dirname "$0")/povray_env.sh"
require_povray

dir=$(mktemp -d /tmp/sceneinc-readme-XXXXXX) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
if [ $# -gt 0 ]; then
  mkdir emulated || exit 1
  for tool in rigloom panewheel lampscatter; do
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$tools/$tool" >"emulated/$tool"
    chmod +x "emulated/$tool"
  done
  tools=$dir/emulated
fi

# The first block of the given language in the section.
block() {
  awk -v lang="$1" '
    /^## / { inside = ($0 == "## Using the files in a scene") }
    inside && !done && $0 == "```" lang { copying = 1; next }
    copying && $0 == "```" { copying = 0; done = 1 }
    copying { print }
  ' "$readme"
}
block sh >commands.sh
block pov >scene.pov
block make >Makefile
[ -s commands.sh ] && [ -s scene.pov ] && [ -s Makefile ] ||
  { echo "FAIL: no sh, pov and make blocks in the README's scene section"; exit 1; }

povray_home "$dir"
HOME=$dir/home PATH=$tools:$PATH sh -e commands.sh >log 2>&1
status=$?
problems=$(grep -i -E 'warning|error' log | grep -v 'Stream to console')
if [ $status -ne 0 ] || [ -n "$problems" ] || [ ! -s scene.png ]; then
  echo "FAIL: the README's commands exited with status $status"
  cat commands.sh log
  exit 1
fi
echo "the README's scene renders without warnings"

fail() { echo "FAIL: $*"; exit 1; }
includes=$(sed -n 's/^INCLUDES *= *//p' Makefile)
[ -n "$includes" ] || fail "the README's Makefile names no INCLUDES"
# make_in NAME [SOURCE_DATE_EPOCH]: the Makefile's include files made in a
# folder of its own.
make_in() {
  mkdir "$1" && cp Makefile "$1/" || exit 1
  if [ $# -gt 1 ]; then
    (cd "$1" && SOURCE_DATE_EPOCH=$2 PATH=$tools:$PATH make $includes) >"$1.out" 2>"$1.err"
  else
    (cd "$1" && unset SOURCE_DATE_EPOCH && PATH=$tools:$PATH make $includes) >"$1.out" 2>"$1.err"
  fi || { cat Makefile "$1.out" "$1.err"; fail "the README's Makefile failed"; }
  [ ! -s "$1.err" ] || { cat "$1.err"; fail "the README's Makefile wrote on standard error"; }
}
make_in plain
make_in exported 7
files=$(cd plain && ls ./*.inc) || fail "the README's Makefile wrote no include files"
[ "$(cd exported && ls ./*.inc)" = "$files" ] || fail "the two runs of the Makefile wrote different files"
rings=0
for f in $files; do
  cmp "plain/$f" "exported/$f" || fail "$f differs between the two runs of the Makefile"
  grep -q 'box {' "plain/$f" || continue
  grep 'rotate' "plain/$f" >"angles.$rings"
  i=0
  while [ $i -lt $rings ]; do
    ! cmp -s "angles.$i" "angles.$rings" || fail "two rings of the Makefile, one of them $f, have the same angles"
    i=$((i + 1))
  done
  rings=$((rings + 1))
done
[ $rings -ge 2 ] || fail "the README's Makefile writes fewer than two window rings"

# A changed Makefile (a count, a seed) makes every file out of date.
(cd plain && touch -t 200001010000 $includes && make -q $includes)
[ $? -eq 1 ] || fail "the README's Makefile does not write its files again when it changes"
# Its default target renders the scene from the files it made.
cp scene.pov plain/ || exit 1
(cd plain && HOME=$dir/home PATH=$tools:$PATH make) >render.log 2>&1 ||
  { cat render.log; fail "the README's Makefile does not render the scene"; }
problems=$(grep -i -E 'warning|error' render.log | grep -v 'Stream to console')
[ -z "$problems" ] && [ -s plain/scene.png ] ||
  { cat render.log; fail "the README's Makefile renders with warnings or no picture"; }
echo "the README's Makefile writes the same $(echo $files | wc -w) files with and without an exported SOURCE_DATE_EPOCH, its $rings rings differ, a change to it writes them again, and it renders the scene"
