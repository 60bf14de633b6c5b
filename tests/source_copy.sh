# Sourced by the route checks, which start as a new user would, from a
# fresh clone: copy_source SOURCE DEST copies the files a commit of SOURCE
# would hold (tracked ones and new ones git does not ignore, as they are
# in the working tree; without git, all but .git/) into DEST, each with the
# time of the copy, as a checkout gives them.  No build folder is copied,
# whatever its name (`cmake -B b`, a packager's obj-x86_64-linux-gnu):
# every folder that holds a CMakeCache.txt is left out.
#
#   . source_copy.sh; copy_source SOURCE DEST
copy_source() {
  mkdir -p "$2" || return 1
  (
    dest=$(cd "$2" && pwd) && cd "$1" || exit 1
    git rev-parse --is-inside-work-tree >/dev/null 2>&1 && git=yes || git=
    set --
    while IFS= read -r folder; do
      [ -n "$folder" ] || continue
      if [ -n "$git" ]; then
        set -- "$@" ":(exclude,literal)$folder"
      else
        set -- "$@" "--exclude=./$folder"
      fi
    done <<FOLDERS
$(find . -path ./.git -prune -o -name CMakeCache.txt -print |
      sed -n 's|^\./\(.*\)/CMakeCache\.txt$|\1|p')
FOLDERS
    if [ -n "$git" ]; then
      git ls-files -z --cached --others --exclude-standard -- . "$@" |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null
    else
      tar --exclude=./.git "$@" -cf - .
    fi | tar -C "$dest" -xmf -
  )
}
