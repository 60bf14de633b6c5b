#!/bin/sh
# package_test.sh CMAKE SOURCE_DIR VERSION TOOL...: the package route,
# `cmake --workflow --preset package`, run in three fresh copies of the
# source in folders of different names, one after the other, with no
# SOURCE_DATE_EPOCH, each copied and built under its own umask (0022, 0002,
# 077): the three .deb files must be the same bytes, every member and file
# dated with the top CHANGELOG.md entry's time (UTC), its folders 0755 and
# its files 0644 or 0755.  A builder's own SOURCE_DATE_EPOCH must still
# win.  Then checks the package's name, version, contents and linking, and
# that lintian at its most searching (-EvIL +pedantic) reports no tag at
# all (for one of them: the others are the same bytes).
set -eu
cmake=$1 source=$2 version=$3
shift 3
tools=$*
command -v dpkg-deb >/dev/null || { echo "SKIPPED: dpkg-deb is not installed"; exit 77; }
. "$(dirname "$0")/source_copy.sh"
out=$(mktemp -d /tmp/sceneinc-package-XXXXXX)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset SOURCE_DATE_EPOCH

# build DIR UMASK: the workflow in a fresh copy of the source in DIR, the
# copy and the build under UMASK.
build() {
  (umask "$2" && copy_source "$source" "$1") || fail "cannot copy the source"
  (umask "$2" && cd "$1" && "$cmake" --workflow --preset package) >"$out/log" 2>&1 ||
    { cat "$out/log"; fail "the package did not build in $1 under umask $2"; }
}
build "$out/first" 0022
build "$out/the-second-copy" 0002
build "$out/a-private-copy" 077
name=sceneinc_${version}_$(dpkg --print-architecture).deb
deb=$out/first/build/package/$name
[ -f "$deb" ] || fail "no build/package/$name"
cmp "$deb" "$out/the-second-copy/build/package/$name" ||
  fail "builds under umasks 0022 and 0002 made different packages"
cmp "$deb" "$out/a-private-copy/build/package/$name" ||
  fail "builds under umasks 0022 and 077 made different packages"

# dated DEB SECONDS: the archive's members, and every file and folder in
# the package, are dated SECONDS (ar shows minutes, tar seconds).
dated() {
  ar tv "$1" | awk '{ print $4 " " $5 " " $7 " " $6, $8 }' >"$out/times"
  while read -r month day year time member; do
    [ "$(date -d "$month $day $year $time" +%s)" = "$2" ] ||
      fail "$member of $1 is dated $month $day $year $time"
  done <"$out/times"
  dpkg-deb --ctrl-tarfile "$1" >"$out/control.tar"
  dpkg-deb --fsys-tarfile "$1" >"$out/data.tar"
  for member in control.tar data.tar; do
    tar --list --verbose --full-time --file "$out/$member" |
      awk -v want="$(date -d "@$2" '+%Y-%m-%d %H:%M:%S')" '
        $4 " " $5 != want { print "dated " $4 " " $5 ": " $6; bad = 1 }
        END { exit bad }' || fail "files of $member in $1 are not dated $2"
  done
}
# The checks read and write times in UTC, as the changelog gives them.
TZ=UTC0
export TZ
release=$(grep -m 1 '^## ' "$source/CHANGELOG.md" | sed -n 's/^## [^ ]* (\([0-9: -]*\))$/\1/p')
[ -n "$release" ] || fail "the top entry of CHANGELOG.md is not '## VERSION (YYYY-MM-DD HH:MM)'"
dated "$deb" "$(date -d "$release" +%s)"
rebuilt=$out/the-second-copy/build/package/$name
(cd "$out/the-second-copy" && SOURCE_DATE_EPOCH=86400 cpack --preset package) >"$out/log" 2>&1 ||
  { cat "$out/log"; fail "cpack with the builder's SOURCE_DATE_EPOCH"; }
dated "$rebuilt" 86400

[ "$(dpkg-deb -f "$deb" Package)" = sceneinc ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
# The maintainer is the build's credit, "Name (address)", as Debian
# writes it: "Name <address>", in the control file, the copyright and
# every changelog entry.
credit=$(sed -n 's/^set(SCENEINC_CREDIT "\([^"]*\)" CACHE.*/\1/p' "$source/CMakeLists.txt")
maintainer=$(printf '%s\n' "$credit" | sed 's/^\(.*\) (\(.*\))$/\1 <\2>/')
case $maintainer in *' <'*@*'>') ;; *) fail "no credit 'Name (address)' in CMakeLists.txt: '$credit'" ;; esac
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "the maintainer is not '$maintainer'"
! dpkg-deb -f "$deb" | grep -i 'example\.org/' || fail "a placeholder address in the control file"

contents=$(dpkg-deb -c "$deb")
# Folders 0755, files 0644 or 0755, whoever built it; the archive's
# members 0644.
echo "$contents" | awk '
  /^d/ && $1 != "drwxr-xr-x" { print; bad = 1 }
  /^-/ && $1 != "-rw-r--r--" && $1 != "-rwxr-xr-x" { print; bad = 1 }
  END { exit bad }' || fail "the modes above"
ar tv "$deb" | awk '$1 != "rw-r--r--" { print; bad = 1 } END { exit bad }' ||
  fail "archive members not 0644"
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
grep -qxF "Upstream-Contact: $maintainer" "$out/root/usr/share/doc/sceneinc/copyright" ||
  fail "the copyright's contact is not '$maintainer'"
signed=$(gzip -dc "$out/root/usr/share/doc/sceneinc/changelog.gz" | grep -c '^ -- ')
[ "$signed" -gt 0 ] && [ "$(gzip -dc "$out/root/usr/share/doc/sceneinc/changelog.gz" |
  grep -cF " -- $maintainer  ")" = "$signed" ] || fail "a changelog entry not signed by '$maintainer'"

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
echo "two builds made the same $name, dated with the release, holding the programs, compressed man pages and docs"
