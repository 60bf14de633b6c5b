#!/bin/sh
# tiny_drive_test.sh WINE_RUN BUILD_DIR WINEPREFIX: under wine, a drive too
# small for the file gets "No space left on device", status 1, and keeps
# its old file, with no temporary file beside it: lampscatter.exe run in
# the drive's root, and panewheel.exe given a path on the drive, and one
# that writes the file in place.
#
# The drive is a free letter of the prefix's dosdevices linked to a 64 KiB
# tmpfs, which only root may mount, and only in a mount namespace of the
# test's own, so that the machine's mounts never change.  The wine server
# that sees the mount must start in that namespace too: the test runs in a
# copy of the prefix, whose server is its own, stopped at the end.  The
# copy, the link and the mount are removed whatever happens.  WINEPREFIX
# in the environment wins over the argument, as it does for WINE_RUN.
set -u
. "$(dirname "$0")/prefix_copy.sh"
wine_run=$1 build=$2 prefix=${WINEPREFIX:-$3}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: a tiny drive needs a tmpfs mounted, which only root may do; run as root to test a full drive"
  exit 77
fi
if [ -z "${SCENEINC_OWN_MOUNTS-}" ]; then
  "$wine_run" "$build/rigloom.exe" --version </dev/null >/dev/null 2>&1 # the prefix, made on first use
  if ! why=$(unshare --mount --propagation private true 2>&1); then
    echo "SKIPPED: no mount namespace of the test's own here: $why"
    exit 77
  fi
  copy=$(mktemp -d "$build/tiny-drive-prefix-XXXXXX")
  status=0
  if copy_prefix "$prefix" "$copy"; then
    WINEPREFIX=$copy SCENEINC_OWN_MOUNTS=1 unshare --mount --propagation private \
      sh "$0" "$wine_run" "$build" "$copy" || status=$?
  else
    echo "FAIL: cannot copy the prefix $prefix"
    status=1
  fi
  rm -rf "$copy"
  exit $status
fi
letter=
for l in t u v w x y s r q p; do
  if [ ! -e "$prefix/dosdevices/$l:" ] && [ ! -L "$prefix/dosdevices/$l:" ]; then
    letter=$l
    break
  fi
done
if [ -z "$letter" ]; then
  echo "SKIPPED: no free drive letter in $prefix/dosdevices"
  exit 77
fi
mnt=$(mktemp -d /tmp/sceneinc-tiny-XXXXXX)
mounted=
cleanup() {
  "$wine_run" --stop >/dev/null 2>&1
  rm -f "$prefix/dosdevices/$letter:"
  if [ -n "$mounted" ]; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt"
  fi
  rmdir "$mnt"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
if ! mount -t tmpfs -o size=64k,mode=0755 sceneinc-tiny "$mnt" 2>"$mnt.err"; then
  echo "SKIPPED: cannot mount a tmpfs here: $(cat "$mnt.err")"
  rm -f "$mnt.err"
  exit 77
fi
rm -f "$mnt.err"
mounted=1
ln -s "$mnt" "$prefix/dosdevices/$letter:"
drive=$(echo "$letter" | tr a-z A-Z):

old='// the previous file, which must survive'
failed=0
# check NAME FILE TOOL [ARG...]: the run fails for want of space, its
# message naming NAME, and the drive holds FILE, old, alone.
check() {
  name=$1 file=$2 tool=$3
  shift 3
  printf '%s\r\n' "$old" >"$mnt/$file"
  status=0
  (cd "$mnt" && SOURCE_DATE_EPOCH=0 "$wine_run" "$build/$tool.exe" "$@" </dev/null >/dev/null 2>"$mnt.err") ||
    status=$?
  printf "%s: cannot write '%s': No space left on device\r\n" "$tool" "$name" >"$mnt.want"
  if [ $status -ne 1 ] || ! cmp -s "$mnt.err" "$mnt.want"; then
    printf 'FAIL: %s %s on a full drive: status %s, said:\n' "$tool" "$*" "$status"
    cat "$mnt.err"
    failed=1
  fi
  if [ "$(cat "$mnt/$file")" != "$(printf '%s\r' "$old")" ] || [ "$(ls -A "$mnt")" != "$file" ]; then
    printf 'FAIL: %s %s: the drive holds: %s\n' "$tool" "$*" "$(ls -A "$mnt" | tr '\n' ' ')"
    failed=1
  fi
  rm -f "$mnt.err" "$mnt.want" "$mnt/$file"
}
check lgtpos.inc lgtpos.inc lampscatter 5000
# The message shows the path as typed.
check "$drive\\ring.inc" ring.inc panewheel "$drive\\ring.inc" W 5000 300
# Written in place (a \\.\ name): the write that finds the drive full is
# undone, the old bytes put back with the old length.
check "\\\\.\\$drive\\ring.inc" ring.inc panewheel "\\\\.\\$drive\\ring.inc" W 5000 300
# A name relative to the drive's own current folder (X:ring.inc), from a
# working folder on another drive: written there, the drive's root, as the
# system's open writes it, with its temporary file beside it, since a move
# between two drives fails.
cwd=$(mktemp -d /tmp/sceneinc-tiny-cwd-XXXXXX)
printf '%s\r\n' "$old" >"$mnt/ring.inc"
status=0
(cd "$cwd" && SOURCE_DATE_EPOCH=0 "$wine_run" "$build/panewheel.exe" "${drive}ring.inc" W 3 300 </dev/null >/dev/null 2>"$mnt.err") ||
  status=$?
if [ $status -ne 0 ] || [ "$(head -n 1 "$mnt/ring.inc")" != "$(printf '// %sring.inc\r' "$drive")" ] ||
  [ "$(ls -A "$mnt")" != ring.inc ] || [ -n "$(ls -A "$cwd")" ]; then
  printf 'FAIL: panewheel %sring.inc from another drive: status %s, the drive holds: %s, the working folder: %s; said:\n' \
    "$drive" "$status" "$(ls -A "$mnt" | tr '\n' ' ')" "$(ls -A "$cwd" | tr '\n' ' ')"
  cat "$mnt.err"
  failed=1
fi
rm -rf "$cwd" "$mnt.err" "$mnt/ring.inc"
[ $failed -eq 0 ] || exit 1
echo "a full drive ($drive, 64 KiB) says so and keeps the old files, with no temporary file left; a name relative to its current folder is written there"
