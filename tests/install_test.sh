#!/bin/sh
# install_test.sh CMAKE SOURCE_DIR TOOL...: the README's install route, in a
# fresh copy of the source: the quick start's first command
# (`cmake --workflow --preset demo`), then
# `cmake --install build/release --prefix DIR` into a prefix that already
# holds another program's files.  Checks that the programs, man pages and
# docs land where GNUInstallDirs puts them, and that man finds the pages
# through PATH alone, as the README says, writing nothing in the home
# folder; then that the `uninstall` target removes all of them, with the
# package's doc folder, and nothing else, and man finds no page after it;
# and the same for an install staged under DESTDIR.
set -eu
cmake=$1 source=$2
shift 2
. "$(dirname "$0")/source_copy.sh"
out=$(mktemp -d /tmp/sceneinc-install-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

copy_source "$source" "$out/clone" || fail "cannot copy the source"
cd "$out/clone"
"$cmake" --workflow --preset demo >"$out/log" 2>&1 || { cat "$out/log"; fail "the demo workflow failed"; }

prefix=$out/prefix
mkdir -p "$prefix/bin" "$prefix/share/doc/other"
echo other >"$prefix/bin/other"
echo other >"$prefix/share/doc/other/README"
theirs=$(cd "$prefix" && find . -type f | sort)

"$cmake" --install build/release --prefix "$prefix" >"$out/log" 2>&1 ||
  { cat "$out/log"; fail "cmake --install after the demo workflow"; }
for tool in "$@"; do
  [ -x "$prefix/bin/$tool" ] || fail "missing bin/$tool"
  [ -f "$prefix/share/man/man1/$tool.1.gz" ] || fail "missing share/man/man1/$tool.1.gz"
  "$prefix/bin/$tool" --version | grep -q "^$tool " || fail "$tool --version"
done
for doc in copyright changelog.gz README.md.gz examples/demo.pov; do
  [ -f "$prefix/share/doc/sceneinc/$doc" ] || fail "missing share/doc/sceneinc/$doc"
done
gzip -t "$prefix"/share/man/man1/*.gz "$prefix"/share/doc/sceneinc/*.gz || fail "not gzip"
installed=$(cd "$prefix" && find . -type f | sort)
[ "$(printf '%s\n' "$installed" | wc -l)" -eq $(($# * 2 + 4 + 2)) ] ||
  { printf '%s\n' "$installed"; fail "other files than the programs, pages and docs"; }

# man, as a user runs it with the prefix's bin on PATH and no MANPATH, in
# a home folder of the test's own.
home=$out/home
mkdir "$home"
as_user_man() { env -u MANPATH HOME="$home" PATH="$prefix/bin:$PATH" MANPAGER=cat man "$@"; }
if command -v man >/dev/null; then
  for tool in "$@"; do
    [ "$(as_user_man -w "$tool" 2>/dev/null)" = "$prefix/share/man/man1/$tool.1.gz" ] ||
      fail "man does not find $tool's page through PATH"
    as_user_man "$tool" 2>/dev/null | grep -q "^NAME" || fail "man $tool shows no page"
  done
fi

"$cmake" --build build/release --target uninstall >"$out/log" 2>&1 ||
  { cat "$out/log"; fail "the uninstall target"; }
left=$(cd "$prefix" && find . -type f | sort)
[ "$left" = "$theirs" ] || { printf '%s\n' "$left"; fail "uninstall left other files than the prefix held before"; }
[ ! -e "$prefix/share/doc/sceneinc" ] || fail "uninstall left share/doc/sceneinc"
[ -d "$prefix/bin" ] && [ -d "$prefix/share/doc/other" ] || fail "uninstall removed a shared folder"
if command -v man >/dev/null; then
  for tool in "$@"; do
    ! as_user_man -w "$tool" >/dev/null 2>&1 || fail "man still finds a page of $tool after the uninstall"
  done
  [ -z "$(ls -A "$home")" ] || { ls -A "$home"; fail "man wrote into the home folder"; }
fi

# A staged install (DESTDIR, as packagers make them) is removed from the
# stage.  Its prefix exists nowhere else, so that a removal that missed
# the stage could touch nothing.
stage=$out/stage staged=$out/prefix-in-the-stage-only
DESTDIR=$stage "$cmake" --install build/release --prefix "$staged" >"$out/log" 2>&1 ||
  { cat "$out/log"; fail "cmake --install with DESTDIR"; }
[ -x "$stage$staged/bin/$1" ] || fail "no bin/$1 in the stage"
DESTDIR=$stage "$cmake" --build build/release --target uninstall >"$out/log" 2>&1 ||
  { cat "$out/log"; fail "the uninstall target with DESTDIR"; }
left=$(find "$stage" -type f)
[ -z "$left" ] || { printf '%s\n' "$left"; fail "uninstall left files in the stage"; }

echo "the demo build installs programs, man pages and docs under bin, share/man/man1 and share/doc/sceneinc, man finds the pages through PATH; uninstall removes them and nothing else, staged or not, and man finds none after it"
