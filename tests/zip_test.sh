#!/bin/sh
# zip_test.sh CPACK BUILD_DIR WINE_RUN SOURCE_DIR: the Windows zip, packed as
# the package step packs it, holds one folder with the programs, README.txt,
# LICENSE.txt and the demo, its text files in CR LF; unpacked as Explorer's
# "Extract All" unpacks it, into a folder named like the zip, whose path
# has spaces and accents, as README.txt says, its make-demo.cmd, run by
# wine's cmd from elsewhere, another drive too, writes the demo's three
# include files beside demo.pov, and the renderer renders demo.pov from them.  Run as a
# double-click runs it, make-demo.cmd waits for a key at the end, whether
# it wrote the files or stopped; run in cmd, it does not.
#
# Without unzip the test is skipped (77).  The render needs povray: without
# it the test is skipped after the rest has passed, unless
# SCENEINC_REQUIRE_POVRAY is set.
set -eu
cpack=$1 build=$2 wine_run=$3 source=$4
command -v unzip >/dev/null 2>&1 ||
  { echo "SKIPPED: unzip is not installed to unpack the zip as a user would (apt-get install unzip)"; exit 77; }
dir=$(mktemp -d /tmp/sceneinc-zip-XXXXXX)
trap 'rm -rf "$dir"' EXIT

"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$dir/pack" >"$dir/cpack.log" 2>&1 ||
  { cat "$dir/cpack.log"; echo "FAIL: cpack could not pack the zip"; exit 1; }
set -- "$dir"/pack/*.zip
[ -f "$1" ] || { echo "FAIL: cpack made no zip"; exit 1; }
zip=$1
name=$(basename "$zip" .zip)
scenes="$dir/Scènes d'été/mes démos/$name"
mkdir -p "$scenes"
(cd "$scenes" && unzip -q "$zip")
top=$(ls -A "$scenes")
[ "$top" = "$name" ] || { echo "FAIL: the zip's top is '$top', not the one folder $name"; exit 1; }
folder="$scenes/$name"

expected="CHANGELOG.md LICENSE.txt README.md README.txt demo.pov lampscatter.exe make-demo.cmd panewheel.exe rigloom.exe"
got=$(cd "$folder" && ls -A | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$expected" ] || { echo "FAIL: the zip holds: $got (expected $expected)"; exit 1; }

cr=$(printf '\r')
for f in README.txt LICENSE.txt README.md CHANGELOG.md demo.pov make-demo.cmd; do
  # Every line, the last one too, ends with CR LF.
  if [ "$(tail -c 2 "$folder/$f" | od -An -tx1 | tr -d ' \n')" != 0d0a ] ||
    LC_ALL=C grep -q -v "$cr\$" "$folder/$f"; then
    echo "FAIL: $f has a line that does not end with CR LF"
    exit 1
  fi
done
tr -d '\r' <"$folder/LICENSE.txt" | cmp -s - "$source/LICENSE" ||
  { echo "FAIL: LICENSE.txt is not the licence"; exit 1; }
tr -d '\r' <"$folder/demo.pov" | cmp -s - "$source/examples/demo.pov" ||
  { echo "FAIL: demo.pov is not the demo scene"; exit 1; }
grep -q "make-demo.cmd" "$folder/README.txt" ||
  { echo "FAIL: README.txt does not say to run make-demo.cmd"; exit 1; }
grep -q -F "$name\\$name" "$folder/README.txt" ||
  { echo "FAIL: README.txt does not name the folder that Extract All makes, $name\\$name"; exit 1; }

# As README.txt says: run make-demo.cmd.  From another folder, so that the
# files must land beside the script, not in the current folder.  The
# command line that cmd names (CMDCMDLINE) is set as a console's cmd has
# it, or as a double-click from Explorer makes it; a key is waiting on
# standard input.
win_script=$(cd "$dir" && LANG=C.UTF-8 "$wine_run" winepath -w "$folder/make-demo.cmd" 2>/dev/null | tr -d '\r')
console='"C:\windows\system32\cmd.exe" '
explorer="C:\windows\system32\cmd.exe /c \"\"$win_script\" \""
# make_demo COMMAND_LINE EXPECTED_STATUS WAITS [FOLDER]: started in
# FOLDER, by default the test's own (on the drive of the zip's folder).
make_demo() {
  status=0
  (cd "${4:-$dir}" && printf '\r\n' | env -u SOURCE_DATE_EPOCH LANG=C.UTF-8 cmdcmdline="$1" \
    "$wine_run" cmd /c "$win_script" >"$dir/cmd.out" 2>&1) || status=$?
  last=$(tail -n 1 "$dir/cmd.out" | tr -d '\r')
  waited=no
  [ "$last" = "Press a key to close this window." ] && waited=yes
  if [ $status -ne "$2" ] || [ $waited != "$3" ]; then
    cat "$dir/cmd.out"
    echo "FAIL: make-demo.cmd started by '$1' exited with status $status, waited for a key: $waited (expected $2, $3)"
    exit 1
  fi
}
make_demo "$console" 0 no
for f in stays.inc windows.inc lgtpos.inc; do
  [ -s "$folder/$f" ] || { cat "$dir/cmd.out"; echo "FAIL: make-demo.cmd did not write $f beside demo.pov"; exit 1; }
done
head -n 5 "$folder/windows.inc" | tr -d '\r' | grep -q -x '#declare Window_Ring = union {' ||
  { echo "FAIL: windows.inc does not declare Window_Ring"; exit 1; }
[ "$(grep -c 'box {' "$folder/windows.inc")" -eq 48 ] ||
  { echo "FAIL: windows.inc does not hold 48 boxes"; exit 1; }
[ "$(grep -c '^      Light_Tower' "$folder/lgtpos.inc")" -eq 14 ] ||
  { echo "FAIL: lgtpos.inc does not hold 14 towers"; exit 1; }
[ "$(cd "$dir" && ls -A | LC_ALL=C sort | tr '\n' ' ')" = "Scènes d'été cmd.out cpack.log pack " ] ||
  { echo "FAIL: make-demo.cmd wrote into the folder it was run from"; exit 1; }
make_demo "$explorer" 0 yes
# Started from a folder on another drive (C:, the prefix's own, while the
# zip's folder is on Z:), the files land beside demo.pov all the same.
drive_c=$(cd "$dir" && "$wine_run" winepath -u 'C:\' 2>/dev/null | tr -d '\r')
[ -d "$drive_c" ] || { echo "FAIL: wine names no folder for drive C: ('$drive_c')"; exit 1; }
rm "$folder/stays.inc" "$folder/windows.inc" "$folder/lgtpos.inc"
before=$(ls -A "$drive_c" | LC_ALL=C sort | tr '\n' ' ')
make_demo "$console" 0 no "$drive_c"
for f in stays.inc windows.inc lgtpos.inc; do
  [ -s "$folder/$f" ] || { cat "$dir/cmd.out"; echo "FAIL: make-demo.cmd started on drive C: did not write $f beside demo.pov"; exit 1; }
done
[ "$(ls -A "$drive_c" | LC_ALL=C sort | tr '\n' ' ')" = "$before" ] ||
  { echo "FAIL: make-demo.cmd started on drive C: wrote into the folder it was run from"; exit 1; }
# Stopped by a file it may not replace, it says so, and a double-click
# waits for a key all the same.
chmod 0444 "$folder/windows.inc"
make_demo "$explorer" 1 yes
grep -q "make-demo: stopped; the line above says why" "$dir/cmd.out" ||
  { cat "$dir/cmd.out"; echo "FAIL: make-demo.cmd stopped without saying so"; exit 1; }
chmod 0644 "$folder/windows.inc"

. "$(dirname "$0")/povray_env.sh"
if ! command -v povray >/dev/null 2>&1 && [ -z "${SCENEINC_REQUIRE_POVRAY-}" ]; then
  echo "SKIPPED: the zip and make-demo.cmd are right, but povray is not installed to render demo.pov (apt-get install povray povray-includes)"
  exit 77
fi
require_povray
povray_home "$dir"
(cd "$folder" && HOME=$dir/home povray +Idemo.pov +Odemo.png +W160 +H120 -D >"$dir/povray.log" 2>&1) ||
  { cat "$dir/povray.log"; echo "FAIL: povray could not render demo.pov"; exit 1; }
problems=$(grep -i -E 'warning|error' "$dir/povray.log" | grep -v 'Stream to console' || true)
if [ -n "$problems" ] || [ ! -s "$folder/demo.png" ]; then
  cat "$dir/povray.log"
  echo "FAIL: povray warned, failed or wrote no picture"
  exit 1
fi
echo "unzipped into '$folder', make-demo.cmd wrote the three files beside demo.pov and povray rendered it"
