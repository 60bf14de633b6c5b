#!/bin/sh
# Renders one generated include in a tiny scene with the real renderer.
#
#   render.sh [--allow WARNING] [--warned | --refused] INCLUDE UNION TOOL [ARG...]
#
# Runs TOOL with its arguments in a fresh folder under /tmp (the only place
# besides the current folder where Debian's povray.conf lets the renderer
# read), includes INCLUDE, shows UNION, and fails on a non-zero status, on
# anything the tool prints on standard error, or on any warning or error
# the renderer prints, but for WARNING if given.
#
# With --warned the tool must warn, and the file still render cleanly (a
# wrapped number is odd, not broken); with --refused the tool must warn,
# and the renderer refuse the file with a parse error: the warning was
# right.
#
# Exits 77 (skipped) when povray is absent, unless SCENEINC_REQUIRE_POVRAY
# is set.
set -u

allow= warned= refused=
while :; do
  case ${1-} in
    --allow) allow=$2; shift 2 ;;
    --warned) warned=1; shift ;;
    --refused) warned=1 refused=1; shift ;;
    *) break ;;
  esac
done
include=$1 union=$2 tool=$3
shift 3
case $tool in
  /*) ;;
  */*) tool=$PWD/$tool ;;
esac

. "$(dirname "$0")/povray_env.sh"
require_povray

dir=$(mktemp -d /tmp/sceneinc-render-XXXXXX) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

SOURCE_DATE_EPOCH=1766400000 "$tool" "$@" 2>tool.err
status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: $tool $* exited with status $status"
  cat tool.err
  exit 1
fi
if [ -n "$warned" ] && ! grep -q ': warning: ' tool.err; then
  echo "FAIL: $tool $* gave no warning"
  exit 1
fi
if [ -z "$warned" ] && [ -s tool.err ]; then
  echo "FAIL: $tool $* printed on standard error:"
  cat tool.err
  exit 1
fi

cat >scene.pov <<SCENE
#version 3.7;
global_settings { assumed_gamma 1.0 }
#include "metals.inc"
#declare Light_Tower = union {
  cylinder { <0, 0, 0>, <0, 150, 0>, 3 }
  sphere { <0, 158, 0>, 9 }
}
#include "$include"
object { $union pigment { rgb 1 } }
camera { location <0, 900, -1800> look_at <0, 100, 0> }
light_source { <-2000, 3000, -2000> rgb 1 }
SCENE

povray_home "$dir"
HOME=$dir/home povray +Iscene.pov +Oscene.png +W64 +H48 -D >log 2>&1
status=$?

if [ -n "$refused" ]; then
  if [ $status -ne 0 ] && grep -q 'Parse Error' log; then
    echo "the renderer refuses $include ($union), as the tool warned"
    exit 0
  fi
  echo "FAIL: the renderer accepted $include ($union), which the tool warned about"
  cat tool.err log
  exit 1
fi

problems=$(grep -i -E 'warning|error' log | grep -v 'Stream to console')
if [ -n "$allow" ]; then
  problems=$(printf '%s\n' "$problems" | grep -v -F "$allow")
fi
if [ $status -ne 0 ] || [ -n "$problems" ] || [ ! -s scene.png ]; then
  echo "FAIL: povray exited with status $status on $include"
  cat log
  exit 1
fi
echo "rendered $include ($union) without warnings"
