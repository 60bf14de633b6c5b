#!/bin/sh
# ctrl_c_test.sh WINE_RUN BUILD_DIR: Ctrl-C while panewheel.exe writes, under
# wine, leaves the old file or the new one whole, and no temporary file;
# the run ends with the status of a Ctrl-C, 0xC000013A, of which a Unix
# parent sees the low byte, 58.
#
# Wine hands a program its terminal's Ctrl-C as SIGINT.  Each run is
# stopped once its temporary file exists and sent the Ctrl-C then, so
# that it lands while the file is being written; the run goes on from
# there, and may still finish first.  At least one run must be cut short
# with the old file left as it was, or the cleanup was never exercised.
set -eu
wine_run=$1 build=$2
dir=$(mktemp -d /tmp/sceneinc-ctrl-c-XXXXXX)
pid=
trap '[ -z "$pid" ] || kill -CONT "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
cd "$dir"

old='// the previous file, which must survive'
(cd "$dir" && mkdir fresh && cd fresh &&
  SOURCE_DATE_EPOCH=0 "$wine_run" "$build/panewheel.exe" big.inc W 32767 300 </dev/null)
mkdir run && cd run

rounds=0 cut=0
while [ $rounds -lt 20 ] && [ $cut -lt 3 ]; do
  rounds=$((rounds + 1))
  printf '%s\r\n' "$old" >big.inc
  SOURCE_DATE_EPOCH=0 "$wine_run" "$build/panewheel.exe" big.inc W 32767 300 </dev/null &
  pid=$!
  caught=
  i=0
  while [ $i -lt 200000 ] && kill -0 "$pid" 2>/dev/null; do
    set -- big.inc.*.tmp
    if [ -e "$1" ]; then
      kill -STOP "$pid" 2>/dev/null && kill -INT "$pid" 2>/dev/null &&
        kill -CONT "$pid" 2>/dev/null && caught=1
      break
    fi
    i=$((i + 1))
  done
  status=0
  wait "$pid" || status=$?
  pid=
  if cmp -s big.inc ../fresh/big.inc; then
    now=new
  elif [ "$(cat big.inc)" = "$(printf '%s\r' "$old")" ]; then
    now=old
  else
    echo "FAIL: round $rounds (status $status): big.inc is neither the old file nor the new one"
    exit 1
  fi
  left=$(ls -A)
  if [ "$left" != big.inc ]; then
    echo "FAIL: round $rounds (status $status): the folder holds:" $left
    exit 1
  fi
  case $status:$now in
    0:new | 58:new) ;;
    58:old) cut=$((cut + 1)) ;;
    *)
      echo "FAIL: round $rounds: status $status with the $now file"
      exit 1
      ;;
  esac
  [ -n "$caught" ] || echo "round $rounds: the run ended before its temporary file was seen"
done
if [ $cut -eq 0 ]; then
  echo "FAIL: no run of $rounds was cut short by its Ctrl-C"
  exit 1
fi
echo "$rounds runs: $cut cut short by Ctrl-C with the old file kept, the rest whole; no temporary file left"
