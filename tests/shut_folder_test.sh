#!/bin/sh
# shut_folder_test.sh WINE_RUN BUILD_DIR: under wine, a folder where no new
# file can be made (mode 0555, for a user other than root): a name that is
# not there is refused, status 1, and no file is left; a file that is
# there and may be written is written in place, the same file (its inode)
# with the whole new text, and nothing beside it.  Root may make files in
# any folder of mode 0555: for root the folder is made immutable as well
# (chattr +i), which no one may make a file in; where the file system has
# no such flag, the test is skipped.
set -eu
wine_run=$1 build=$2
dir=$(mktemp -d /tmp/sceneinc-shut-XXXXXX)
trap 'chattr -i "$dir/shut" 2>/dev/null || true; chmod 0755 "$dir/shut" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir "$dir/shut"
printf 'old text\r\n' >"$dir/shut/old.inc"
chmod 0555 "$dir/shut"
if (: >"$dir/shut/probe") 2>/dev/null; then
  rm -f "$dir/shut/probe"
  if ! chattr +i "$dir/shut" 2>/dev/null || (: >"$dir/shut/probe") 2>/dev/null; then
    echo "SKIPPED: this user (root) may make files in a folder of mode 0555, and the folder cannot be made immutable here (chattr +i); run the test as another user"
    exit 77
  fi
fi
status=0
(cd "$dir" && SOURCE_DATE_EPOCH=0 "$wine_run" "$build/panewheel.exe" 'shut\ring.inc' W 3 300 \
  </dev/null >/dev/null 2>"$dir/err") || status=$?
want="panewheel: cannot create 'shut\\ring.inc': $(printf 'Permission denied\r')"
if [ $status -ne 1 ] || [ "$(cat "$dir/err")" != "$want" ] || [ -e "$dir/shut/ring.inc" ]; then
  cat "$dir/err"
  echo "FAIL: a new name in a folder that makes no file: status $status (expected 1, '$want', no file)"
  exit 1
fi
inode=$(stat -c %i "$dir/shut/old.inc")
status=0
(cd "$dir" && SOURCE_DATE_EPOCH=0 "$wine_run" "$build/panewheel.exe" 'shut\old.inc' W 3 300 \
  </dev/null >/dev/null 2>"$dir/err") || status=$?
text=$(tr -d '\r' <"$dir/shut/old.inc")
first=$(printf '%s\n' "$text" | head -n 1)
boxes=$(printf '%s\n' "$text" | grep -c 'box {' || true)
if [ $status -ne 0 ] || [ -s "$dir/err" ] || [ "$(stat -c %i "$dir/shut/old.inc")" != "$inode" ] ||
  [ "$first" != '// shut\old.inc' ] || [ "$boxes" -ne 3 ] || [ "$(printf '%s\n' "$text" | tail -n 1)" != "}" ] ||
  [ "$(ls -A "$dir/shut")" != old.inc ]; then
  cat "$dir/err"
  echo "FAIL: a file in a folder that makes no file: status $status, inode $(stat -c %i "$dir/shut/old.inc") (was $inode), first line '$first', $boxes boxes, folder: $(ls -A "$dir/shut")"
  exit 1
fi
echo "a folder that makes no file: a new name refused with no file left, a file there written in place, whole"
