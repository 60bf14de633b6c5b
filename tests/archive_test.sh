#!/bin/sh
# archive_test.sh ARCHIVE SOURCE_DIR [RUN...]: a release archive as a user
# unpacks it: one folder named as the archive, holding at its top the
# download's README and the licence, then the three tools (bin/), their
# man pages and the docs; the README's steps work as written: man finds
# the pages beside bin on PATH, and its home install, for a user with no
# ~/.local yet, puts the tools and pages there and nothing else, which
# its removal takes away again; its tools, started through RUN when given
# (qemu-user), write what the same source built for this machine writes
# (same_bytes.sh, case by case).
set -eu
archive=$1 source=$2
shift 2
out=$(mktemp -d /tmp/sceneinc-archive-XXXXXX)
trap 'rm -rf "$out"' EXIT
name=$(basename "$archive" .tar.xz)
tar -C "$out" -xf "$archive"
[ "$(ls "$out")" = "$name" ] || { ls "$out"; echo "FAIL: $archive holds more than the folder $name"; exit 1; }
top=$out/$name
for f in README LICENSE bin/rigloom bin/panewheel bin/lampscatter \
  share/man/man1/rigloom.1.gz share/man/man1/panewheel.1.gz share/man/man1/lampscatter.1.gz \
  share/doc/sceneinc/README.md.gz share/doc/sceneinc/copyright; do
  [ -f "$top/$f" ] || { echo "FAIL: $archive lacks $f"; exit 1; }
done
for tool in rigloom panewheel lampscatter; do
  [ -x "$top/bin/$tool" ] || { echo "FAIL: $archive: bin/$tool is not executable"; exit 1; }
done
grep -q "Permission is hereby granted" "$top/share/doc/sceneinc/copyright" ||
  { echo "FAIL: $archive: the copyright holds no licence"; exit 1; }
grep -q "Permission is hereby granted" "$top/LICENSE" ||
  { echo "FAIL: $archive: LICENSE holds no licence"; exit 1; }
grep -q "^sceneinc .* for Linux" "$top/README" ||
  { echo "FAIL: $archive: the README at its top is not the download's"; exit 1; }

# The commands of the README's section that starts with a line matching
# START: its lines indented by two spaces, up to a line matching END.
commands() {
  awk -v start="$1" -v end="$2" '$0 ~ start { on = 1; next } on && $0 ~ end { exit } on && /^  /' "$top/README"
}
# files DIR: the files under DIR, one a line, sorted.
files() { (cd "$1" && find . -type f | sort); }

# As the README says: man finds the pages beside bin on PATH, here and
# in ~/.local.
found_page() {
  command -v man >/dev/null || return 0
  page=$(env -u MANPATH PATH="$1/bin:$PATH" HOME="$home" man -w panewheel 2>/dev/null) || true
  [ "$page" = "$1/share/man/man1/panewheel.1.gz" ] ||
    { echo "FAIL: $archive: with $1/bin on PATH, man finds '$page'"; exit 1; }
}
home=$out/home
mkdir "$home"
found_page "$top"
# The home install, for a user with no ~/.local yet, in the folder that
# holds the archive; then the removal.
install=$(commands '^Install in your home folder' '^Add the export line')
(cd "$(dirname "$archive")" && HOME=$home sh -eu -c "$install") ||
  { printf '%s\n' "$install"; echo "FAIL: $archive: the README's home install"; exit 1; }
want=$(cd "$top" && find bin share -type f | sed 's|^|./|' | sort)
[ "$(files "$home/.local")" = "$want" ] ||
  { files "$home/.local"; echo "FAIL: $archive: the home install put other files than bin and share in ~/.local"; exit 1; }
found_page "$home/.local"
remove=$(commands 'To remove them:$' '^[A-Z]')
HOME=$home sh -eu -c "$remove" ||
  { printf '%s\n' "$remove"; echo "FAIL: $archive: the README's removal"; exit 1; }
[ -z "$(files "$home/.local")" ] ||
  { files "$home/.local"; echo "FAIL: $archive: the README's removal left files"; exit 1; }
[ -z "$(ls -A "$home" | grep -vx .local)" ] ||
  { ls -A "$home"; echo "FAIL: $archive: the README's steps left files in the home folder"; exit 1; }
sh "$(dirname "$0")/same_bytes.sh" "$source" "$top/bin" "$@"
echo "$archive: unpacked, its README's steps work as written and its tools write what this machine's build writes"
