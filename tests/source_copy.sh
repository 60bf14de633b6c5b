# Sourced by the route checks, which start as a new user would, from a
# fresh clone: copy_source SOURCE DEST copies the files a commit of SOURCE
# would hold (tracked ones and new ones git does not ignore, as they are
# in the working tree; without git, all but build/ and .git/) into DEST,
# each with the time of the copy, as a checkout gives them.
#
#   . source_copy.sh; copy_source SOURCE DEST
copy_source() {
  mkdir -p "$2" || return 1
  if git -C "$1" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$1" ls-files -z --cached --others --exclude-standard |
      tar -C "$1" --null --files-from=- --ignore-failed-read -cf - 2>/dev/null
  else
    tar -C "$1" --exclude=./build --exclude=./.git -cf - .
  fi | tar -C "$2" -xmf -
}
