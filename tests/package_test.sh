#!/bin/sh
# package_test.sh BUILD_DIR VERSION: builds the Debian package and checks
# its name, version, maintainer and contents.
set -eu
build=$1 version=$2
command -v dpkg-deb >/dev/null || { echo "SKIPPED: dpkg-deb is not installed"; exit 77; }
out=$(mktemp -d /tmp/sceneinc-package-XXXXXX)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/sceneinc_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = sceneinc ]
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
dpkg-deb -f "$deb" Maintainer | grep -q '@' || { echo "no maintainer address"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for tool in rigloom panewheel lampscatter; do
  echo "$contents" | grep -q "/usr/bin/$tool\$" || { echo "no /usr/bin/$tool"; exit 1; }
  echo "$contents" | grep -q "/usr/share/man/man1/$tool.1\$" || { echo "no man page $tool.1"; exit 1; }
done
echo "$(basename "$deb") holds the programs and man pages"
