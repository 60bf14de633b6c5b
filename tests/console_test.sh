#!/bin/sh
# console_test.sh WINE_RUN BUILD_DIR: under wine, on a terminal (the
# program's console), a message naming a file outside ASCII shows the
# name as typed, and "/?" shows the help; the same message sent to a file
# is the UTF-8 bytes, lines ended by CR LF.
#
# The terminal is a pseudo-terminal of script(1).  Wine's console draws
# the text with cursor movements (a space is often a move to the right),
# so the screen is compared with its control sequences and spaces taken
# out.
set -eu
wine_run=$1 build=$2
if ! command -v script >/dev/null 2>&1; then
  echo "SKIPPED: script(1) is not installed (Debian: bsdutils), so there is no terminal to run on"
  exit 77
fi
dir=$(mktemp -d /tmp/sceneinc-console-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# A message shows the Windows path as typed, its backslashes single.
message="panewheel: cannot create 'C:\\nowhere\\été.inc': No such file or directory"
cat >run.sh <<RUN
"$wine_run" "$build/panewheel.exe" 'C:\\nowhere\\été.inc' Ring 3 300
echo "status \$?"
"$wine_run" "$build/lampscatter.exe" '/?'
RUN
# The screen as text, without control sequences, CRs and spaces.
screen() {
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[()][0-9A-Za-z]//g' |
    tr -d '\r '
}
LANG=C.UTF-8 script -qec "sh run.sh" /dev/null </dev/null >typescript 2>&1 || true
screen <typescript >shown
for want in "$message" "status 1" "Usage: lampscatter count" "Writes lgtpos.inc in the current folder"; do
  flat=$(printf '%s' "$want" | tr -d ' ')
  if ! grep -q -F -- "$flat" shown; then
    printf "FAIL: the console does not show: %s\n" "$want"
    echo "it shows (without spaces):"
    cat shown
    exit 1
  fi
done

status=0
"$wine_run" "$build/panewheel.exe" 'C:\nowhere\été.inc' Ring 3 300 2>err </dev/null || status=$?
printf '%s\r\n' "$message" >expected
if [ $status -ne 1 ] || ! cmp -s err expected; then
  echo "FAIL: redirected, the message is not the UTF-8 line (status $status):"
  od -c err | head -20
  exit 1
fi
echo "the console shows the name as typed and the help for /?; redirected, the message is UTF-8"
