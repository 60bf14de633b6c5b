# . prefix_copy.sh, then copy_prefix FROM TO: a copy of a wine prefix that
# other tests' servers use meanwhile.  A server saves the registry through
# a temporary file that it renames, so a file may go between cp's listing
# and its read: the copy is made again, three tries in all, and the last
# try's errors are shown.
copy_prefix() {
  for try in 1 2 3; do
    rm -rf "$2" && mkdir -p "$2" && cp -a "$1/." "$2/" 2>"$2.err" && rm -f "$2.err" && return 0
    sleep 1
  done
  cat "$2.err"
  rm -f "$2.err"
  return 1
}
