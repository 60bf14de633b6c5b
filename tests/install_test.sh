#!/bin/sh
# install_test.sh CMAKE BUILD_DIR TOOL...: installs into a fresh prefix and
# checks that the programs, man pages and docs land where GNUInstallDirs
# puts them.
set -eu
cmake=$1 build=$2
shift 2
prefix=$(mktemp -d /tmp/sceneinc-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for tool in "$@"; do
  [ -x "$prefix/bin/$tool" ] || { echo "missing bin/$tool"; exit 1; }
  [ -f "$prefix/share/man/man1/$tool.1.gz" ] || { echo "missing share/man/man1/$tool.1.gz"; exit 1; }
  "$prefix/bin/$tool" --version | grep -q "^$tool " || { echo "$tool --version"; exit 1; }
done
for doc in copyright changelog.gz README.md demo.pov; do
  [ -f "$prefix/share/doc/sceneinc/$doc" ] || { echo "missing share/doc/sceneinc/$doc"; exit 1; }
done
echo "installed programs, man pages and docs under bin, share/man/man1 and share/doc/sceneinc"
