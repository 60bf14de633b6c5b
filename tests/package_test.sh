#!/bin/sh
# package_test.sh SOURCE_DIR VERSION TOOL...: builds the Debian package the way
# `cmake --workflow --preset package` does, in a folder of its own, and
# checks its name, version, contents and linking, and that lintian at its
# most searching (-EvIL +pedantic) reports no tag at all.
set -eu
source=$1 version=$2
shift 2
tools=$*
command -v dpkg-deb >/dev/null || { echo "SKIPPED: dpkg-deb is not installed"; exit 77; }
out=$(mktemp -d /tmp/sceneinc-package-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$source" && cmake --preset package -B "$out/build" >"$out/log" 2>&1 &&
  cmake --build "$out/build" -j 4 >>"$out/log" 2>&1 &&
  cd "$out/build" && cpack -G DEB >>"$out/log" 2>&1) || { cat "$out/log"; fail "the package did not build"; }
deb=$(ls "$out"/build/sceneinc_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = sceneinc ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
dpkg-deb -f "$deb" Maintainer | grep -q '@' || fail "no maintainer address"
! dpkg-deb -f "$deb" | grep -i 'example\.org/' || fail "a placeholder address in the control file"

contents=$(dpkg-deb -c "$deb")
has() { echo "$contents" | grep -q " \./$1\$" || fail "no /$1 in the package"; }
for tool in $tools; do
  has "usr/bin/$tool"
  has "usr/share/man/man1/$tool.1.gz"
done
for doc in copyright changelog.gz README.md.gz examples/demo.pov; do
  has "usr/share/doc/sceneinc/$doc"
done

# The tools need the C library and nothing more: no C++ runtime.
dpkg-deb -x "$deb" "$out/root"
for tool in $tools; do
  needed=$(readelf -d "$out/root/usr/bin/$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo "$needed" | grep -q '^libc\.so' || fail "$tool is not linked against the C library"
  for lib in $needed; do
    case $lib in
      libc.so.* | libm.so.* | ld-linux*) ;;
      *) fail "$tool needs $lib" ;;
    esac
  done
  "$out/root/usr/bin/$tool" --version | grep -q "^$tool $version\$" || fail "$tool --version"
done
gzip -t "$out"/root/usr/share/man/man1/*.gz "$out"/root/usr/share/doc/sceneinc/*.gz || fail "not gzip"
! grep -i 'example\.org/' "$out/root/usr/share/doc/sceneinc/copyright" || fail "a placeholder address in the copyright"

if command -v lintian >/dev/null; then
  # Any tag fails, whatever its level; tags the package overrides, each
  # with its reason, are not shown.
  lintian -EvIL +pedantic --no-tag-display-limit "$deb" >"$out/lintian" 2>&1 ||
    { cat "$out/lintian"; fail "lintian failed"; }
  if grep -E '^[A-Z]: ' "$out/lintian" | grep -v '^N: '; then
    fail "lintian reports the tags above"
  fi
  echo "lintian -EvIL +pedantic: no tag"
else
  echo "lintian is not installed: the package's policy checks were not run"
fi
echo "$(basename "$deb") holds the programs, compressed man pages and docs"
