#!/bin/sh
# readme_scene.sh README TOOL_DIR: takes the shell commands and the scene of
# the README's "Using the files in a scene" out of the README itself, runs
# the commands in a fresh folder under /tmp with the built tools first on
# PATH, and fails on a non-zero status or on any warning or error the
# renderer prints.  Exits 77 (skipped) when povray is absent, unless
# SCENEINC_REQUIRE_POVRAY is set.
set -u
readme=$1 tools=$2
case $readme in /*) ;; *) readme=$PWD/$readme ;; esac
case $tools in /*) ;; *) tools=$PWD/$tools ;; esac

. "$(dirname "$0")/povray_env.sh"
require_povray

dir=$(mktemp -d /tmp/sceneinc-readme-XXXXXX) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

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
[ -s commands.sh ] && [ -s scene.pov ] || { echo "FAIL: no sh and pov blocks in the README's scene section"; exit 1; }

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
