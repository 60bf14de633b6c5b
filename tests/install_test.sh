#!/bin/sh
# install_test.sh CMAKE BUILD_DIR: installs into a fresh prefix and checks
# that the programs and man pages land where GNUInstallDirs puts them.
set -eu
cmake=$1 build=$2
prefix=$(mktemp -d /tmp/sceneinc-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for tool in rigloom panewheel lampscatter; do
  [ -x "$prefix/bin/$tool" ] || { echo "missing bin/$tool"; exit 1; }
  [ -f "$prefix/share/man/man1/$tool.1" ] || { echo "missing share/man/man1/$tool.1"; exit 1; }
  "$prefix/bin/$tool" --version | grep -q "^$tool " || { echo "$tool --version"; exit 1; }
done
echo "installed programs and man pages under bin and share/man/man1"
