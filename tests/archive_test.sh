#!/bin/sh
# archive_test.sh ARCHIVE SOURCE_DIR [RUN...]: a release archive as a user
# unpacks it: one folder named as the archive, holding the three tools
# (bin/), their man pages, the README and the licence; its tools, started
# through RUN when given (qemu-user), write what the same source built
# for this machine writes (same_bytes.sh, case by case).
set -eu
archive=$1 source=$2
shift 2
out=$(mktemp -d /tmp/sceneinc-archive-XXXXXX)
trap 'rm -rf "$out"' EXIT
name=$(basename "$archive" .tar.xz)
tar -C "$out" -xf "$archive"
[ "$(ls "$out")" = "$name" ] || { ls "$out"; echo "FAIL: $archive holds more than the folder $name"; exit 1; }
top=$out/$name
for f in bin/rigloom bin/panewheel bin/lampscatter \
  share/man/man1/rigloom.1.gz share/man/man1/panewheel.1.gz share/man/man1/lampscatter.1.gz \
  share/doc/sceneinc/README.md.gz share/doc/sceneinc/copyright; do
  [ -f "$top/$f" ] || { echo "FAIL: $archive lacks $f"; exit 1; }
done
for tool in rigloom panewheel lampscatter; do
  [ -x "$top/bin/$tool" ] || { echo "FAIL: $archive: bin/$tool is not executable"; exit 1; }
done
grep -q "Permission is hereby granted" "$top/share/doc/sceneinc/copyright" ||
  { echo "FAIL: $archive: the copyright holds no licence"; exit 1; }
sh "$(dirname "$0")/same_bytes.sh" "$source" "$top/bin" "$@"
echo "$archive: unpacked, its tools write what this machine's build writes"
