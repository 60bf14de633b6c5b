#!/bin/sh
# warnings_test.sh SOURCE_DIR MAN: every warning the tools print is in the
# README's list and in a man page's DIAGNOSTICS; one that a tool's own
# main prints, in that tool's page.  The warnings are the format strings
# passed to warn() in the sources; each must appear with the text between
# its conversions (%s, %d) in order, as the page renders it.
set -u
source=$1 man=$2
status=0

# The format strings passed to warn() in FILE, one a line.
warnings() {
  awk '
    /[^a-z_]warn\(/ && !/^void / { text = ""; on = 1 }
    on { text = text $0 "\n"; if ($0 ~ /;[ \t]*$/) { print_format(text); on = 0 } }
    function print_format(t,    i, c, out, inside, seen) {
      t = substr(t, index(t, "warn(") + 5)
      for (i = 1; i <= length(t); i++) {
        c = substr(t, i, 1)
        if (inside) {
          if (c == "\\") { out = out substr(t, i, 2); i++ }
          else if (c == "\"") inside = 0
          else out = out c
        } else if (c == "\"") { inside = 1; seen = 1 }
        else if (seen && (c == "," || c == ")")) break
      }
      print out
    }' "$1"
}

# TEXT with its runs of white space made one space.
flat() { tr -s ' \t\n' '   '; }

# Whether the flat text on standard input holds FORMAT's literal parts, in
# order: those with a letter in them, trimmed of blanks and quotes.
holds() {
  awk -v format="$1" '
    { text = text $0 " " }
    END {
      n = split(format, parts, /%[-0-9.]*[a-z]/)
      at = 1
      for (i = 1; i <= n; i++) {
        p = parts[i]
        gsub(/^[ '\'']+|[ '\'']+$/, "", p)
        if (p !~ /[a-zA-Z]/) continue
        k = index(substr(text, at), p)
        if (k == 0) exit 1
        at += k + length(p) - 1
      }
    }'
}

# The DIAGNOSTICS section of a man page, as it renders in plain ASCII.
diagnostics() {
  LC_ALL=C MANWIDTH=1000 "$man" --nh --nj -l "$1" 2>/dev/null |
    awk '/^DIAGNOSTICS/ { on = 1; next } /^[A-Z]/ { on = 0 } on' | flat
}

readme=$(tr -d '`' <"$source/README.md" | flat)
pages=
for tool in rigloom panewheel lampscatter; do
  pages="$pages$(diagnostics "$source/$tool/$tool.1") "
done
found=0
for file in "$source"/*/*.cc; do
  case $file in *_test.cc | */tests/* | */bench/*) continue ;; esac
  own=
  tool=$(basename "$(dirname "$file")")
  [ -f "$source/$tool/$tool.1" ] && own=$(diagnostics "$source/$tool/$tool.1")
  while IFS= read -r format; do
    [ -n "$format" ] || continue
    found=$((found + 1))
    printf '%s\n' "$readme" | holds "$format" ||
      { echo "FAIL: README.md does not list the warning '$format' ($file)"; status=1; }
    if [ -n "$own" ]; then
      printf '%s\n' "$own" | holds "$format" ||
        { echo "FAIL: $tool.1's DIAGNOSTICS do not list the warning '$format'"; status=1; }
    else
      printf '%s\n' "$pages" | holds "$format" ||
        { echo "FAIL: no man page's DIAGNOSTICS list the warning '$format' ($file)"; status=1; }
    fi
  done <<FORMATS
$(warnings "$file")
FORMATS
done
[ "$found" -gt 0 ] || { echo "FAIL: no warning found in the sources"; exit 1; }
[ $status -eq 0 ] && echo "the $found warnings of the sources are in the README and the man pages"
exit $status
