#!/bin/sh
# man_facts_test.sh SOURCE TOOL_DIR [RUNNER...]: what the man pages state
# as facts (argument counts, the range of counts, distances and turns,
# the exit statuses), read out of the pages themselves, against what the
# tools do at and beyond each stated bound.  The tools run under the
# runner, if any (an emulator's words, without spaces), with a fixed seed.
set -u
source=$1 tools=$2
shift 2
runner="$*"
work=$(mktemp -d "${TMPDIR:-/tmp}/sceneinc-man-facts-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A page as one line of text: roff's minus, fixed space and +- read as
# text, requests kept as words.
page() {
  sed -e 's/\\-/-/g' -e 's/\\~/ /g' -e 's/\\(+-/+-/g' -e 's/\\&//g' \
    "$source/$1/$1.1" | tr '\n' ' ' | tr -s ' '
}
# fact TEXT ERE GROUPS: the first match of ERE in TEXT, as GROUPS (\1...);
# empty where the page does not say it so.
fact() {
  printf '%s\n' "$1" | sed -En "s/.*$2.*/$3/p" | head -n 1
}
number() {
  case $1 in
    no | none) echo 0 ;; one | first) echo 1 ;; two | second) echo 2 ;;
    three | third) echo 3 ;; four | fourth) echo 4 ;; five | fifth) echo 5 ;;
    *) echo "'$1'" ;;
  esac
}
stated() {
  [ -n "$1" ] || fail "the page of $2 does not state $3 where the test reads it"
}

# run TOOL ARGS...: the tool in a fresh folder $dir, its status in
# $status, standard error in $dir/err; SOURCE_DATE_EPOCH is $epoch.
run() {
  name=$1
  shift
  dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && SOURCE_DATE_EPOCH=$epoch $runner "$tools/$name" "$@" >out 2>err) </dev/null
  status=$?
}
epoch=0
# range FILE ERE LO HI WHAT: the number ERE's first group takes on each
# line of FILE lies from LO to HI, and both ends occur (the seed is fixed
# and the sample large).
range() {
  sed -En "s/$2/\\1/p" "$1" | awk -v lo="$3" -v hi="$4" -v what="$5" '
    { v = $1 + 0; n++
      if (n == 1 || v < min) min = v
      if (n == 1 || v > max) max = v }
    END { if (n == 0) { print "FAIL: " what ": none written"; exit 1 }
          if (min != lo + 0 || max != hi + 0) {
            print "FAIL: " what " run from " min " to " max ", the page says " lo " to " hi
            exit 1 } }' || failures=$((failures + 1))
}
# elements FILE: the union's elements in FILE.
elements() {
  grep -c '^   [a-z]* {' "$1"
}

# The statuses every page states: 0 written, 1 not created, and for the
# random tools 2 for an invalid SOURCE_DATE_EPOCH.
statuses() {
  text=$1 name=$2
  shift 2
  written=$(fact "$text" '\.TP \.B ([0-9]+) The file was written' '\1')
  refused=$(fact "$text" '\.TP \.B ([0-9]+) The file could not be created' '\1')
  stated "$written" "$name" "the status of a written file"
  stated "$refused" "$name" "the status of a file not created"
  run "$name" "$@"
  [ "$status" = "$written" ] || fail "$name $*: status $status, its page says $written"
  if [ "$name" = lampscatter ] || [ "$name" = rigloom ]; then
    # The superuser writes any folder: a folder in the file's place as
    # well, made before the folder is shut, while its owner still may.
    (cd "$dir" && rm -f ./*.inc && mkdir -p lgtpos.inc stays.inc)
    chmod 0555 "$dir"
    (cd "$dir" && SOURCE_DATE_EPOCH=$epoch $runner "$tools/$name" "$@" >out 2>err) </dev/null
    status=$?
    chmod 0755 "$dir"
  else
    first=$1
    shift
    run "$name" none/x.inc "$@"
    set -- "$first" "$@"
  fi
  [ "$status" = "$refused" ] && [ "$(wc -l <"$dir/err")" = 1 ] ||
    fail "$name, no file can be made: status $status and $(wc -l <"$dir/err") lines, its page says $refused and one line"
  if [ "$name" != rigloom ]; then
    bad=$(fact "$text" '\.TP \.B ([0-9]+) [^.]* or an invalid \.BR SOURCE_DATE_EPOCH' '\1')
    stated "$bad" "$name" "the status of an invalid SOURCE_DATE_EPOCH"
    epoch=soon
    run "$name" "$@"
    epoch=0
    [ "$status" = "$bad" ] || fail "$name, SOURCE_DATE_EPOCH=soon: status $status, its page says $bad"
  fi
}

check_args() {
  name=$1 wanted=$2 short=$3 file=$4 count=$5
  shift 5
  run "$name" "$@"
  if [ "$count" -lt "$wanted" ]; then
    [ "$status" = "$short" ] && [ ! -e "$dir/$file" ] ||
      fail "$name with $count arguments: status $status, its page says $short and no file"
  else
    [ "$status" = 0 ] && [ -e "$dir/$file" ] ||
      fail "$name with $count arguments: status $status, its page says 0 and the file"
    if [ "$count" -gt "$wanted" ]; then
      grep -q ': warning: ' "$dir/err" || fail "$name ignored argument $count without a warning"
    fi
  fi
}
# count_at NAME FILE WANT WARNED ARGS...: the run writes WANT elements,
# and a warning if WARNED is yes.
count_at() {
  name=$1 file=$2 want=$3 warned=$4
  shift 4
  run "$name" "$@"
  got=$(elements "$dir/$file")
  [ "$status" = 0 ] && [ "$got" = "$want" ] ||
    fail "$name $*: status $status and $got elements, the page's range gives $want"
  if [ "$warned" = yes ]; then
    grep -q ': warning: ' "$dir/err" || fail "$name $*: no warning"
  fi
}

# ---------------------------------------------------------------- panewheel
text=$(page panewheel)
short=$(fact "$text" '\.TP \.B ([0-9]+) Fewer than ([a-z]+) arguments' '\1')
wanted=$(number "$(fact "$text" '\.TP \.B ([0-9]+) Fewer than ([a-z]+) arguments' '\2')")
after=$(number "$(fact "$text" 'Arguments after the ([a-z]+) are ignored' '\1')")
stated "$short" panewheel "the status of too few arguments"
[ "$after" = "$wanted" ] || fail "panewheel's page: fewer than $wanted arguments fail, those after the $after are ignored"
check_args panewheel "$wanted" "$short" r.inc 0
check_args panewheel "$wanted" "$short" r.inc 1 r.inc
check_args panewheel "$wanted" "$short" r.inc 2 r.inc W
check_args panewheel "$wanted" "$short" r.inc 3 r.inc W 3
check_args panewheel "$wanted" "$short" r.inc 4 r.inc W 3 300
check_args panewheel "$wanted" "$short" r.inc 5 r.inc W 3 300 x
statuses "$text" panewheel r.inc W 3 300

near=$(fact "$text" '\.IR radius - ([0-9]+) to \.IR radius \+ ([0-9]+) in z' '\1')
far=$(fact "$text" '\.IR radius - ([0-9]+) to \.IR radius \+ ([0-9]+) in z' '\2')
stated "$near" panewheel "the boxes' depth"
run panewheel r.inc W 100 300
range "$dir/r.inc" '^      < -4, -5, (-?[0-9]+) >,.*' $((300 - near)) $((300 - near)) "panewheel's near sides at radius 300"
range "$dir/r.inc" '^      <  4,  5, (-?[0-9]+) >.*' $((300 + far)) $((300 + far)) "panewheel's far sides at radius 300"
low=$(fact "$text" 'a degree from ([0-9.]+) to ([0-9.]+)\.' '\1')
high=$(fact "$text" 'a degree from ([0-9.]+) to ([0-9.]+)\.' '\2')
stated "$low" panewheel "the range of the turns"
lo16=$(fact "$text" 'values wrap into (-[0-9]+) to ([0-9]+)\.' '\1')
hi16=$(fact "$text" 'values wrap into (-[0-9]+) to ([0-9]+)\.' '\2')
stated "$lo16" panewheel "the range of its numbers"
run panewheel r.inc W "$hi16" 300
range "$dir/r.inc" '^      rotate < 0, ([0-9.]+), 0 >.*' "$low" "$high" "panewheel's turns"
count_at panewheel r.inc "$hi16" no r.inc W "$hi16" 300
count_at panewheel r.inc 0 yes r.inc W $((hi16 + 1)) 300
count_at panewheel r.inc 0 yes r.inc W "$lo16" 300
count_at panewheel r.inc "$hi16" yes r.inc W $((lo16 - 1)) 300
count_at panewheel r.inc 0 yes r.inc W 0 300
count_at panewheel r.inc 1 no r.inc W 1 300

# -------------------------------------------------------------- lampscatter
text=$(page lampscatter)
short=$(fact "$text" '\.TP \.B ([0-9]+) No count' '\1')
after=$(number "$(fact "$text" 'Arguments after the ([a-z]+) are ignored' '\1')")
stated "$short" lampscatter "the status of no count"
[ "$after" = 1 ] || fail "lampscatter's page: it takes a count, and ignores those after the $after"
check_args lampscatter 1 "$short" lgtpos.inc 0
check_args lampscatter 1 "$short" lgtpos.inc 1 3
check_args lampscatter 1 "$short" lgtpos.inc 2 3 x
statuses "$text" lampscatter 3

low=$(fact "$text" 'random whole distance from ([0-9]+) to ([0-9]+), down to y = (-[0-9]+),' '\1')
high=$(fact "$text" 'random whole distance from ([0-9]+) to ([0-9]+), down to y = (-[0-9]+),' '\2')
y=$(fact "$text" 'random whole distance from ([0-9]+) to ([0-9]+), down to y = (-[0-9]+),' '\3')
stated "$low" lampscatter "the range of the distances"
first=$(fact "$text" 'random whole number of degrees from ([0-9]+) to ([0-9]+)\.' '\1')
last=$(fact "$text" 'random whole number of degrees from ([0-9]+) to ([0-9]+)\.' '\2')
stated "$first" lampscatter "the range of the turns"
lo16=$(fact "$text" 'outside (-[0-9]+)\.\.([0-9]+),? (where it |and )?wraps' '\1')
hi16=$(fact "$text" 'outside (-[0-9]+)\.\.([0-9]+),? (where it |and )?wraps' '\2')
stated "$lo16" lampscatter "the range of its count"
run lampscatter "$hi16"
range "$dir/lgtpos.inc" '^      translate < (-?[0-9]+), -?[0-9]+, 0 >.*' "$low" "$high" "lampscatter's distances"
range "$dir/lgtpos.inc" '^      translate < -?[0-9]+, (-?[0-9]+), 0 >.*' "$y" "$y" "lampscatter's heights"
range "$dir/lgtpos.inc" '^      rotate < 0, (-?[0-9]+), 0 >.*' "$first" "$last" "lampscatter's turns"
count_at lampscatter lgtpos.inc "$hi16" no "$hi16"
count_at lampscatter lgtpos.inc 0 yes $((hi16 + 1))
count_at lampscatter lgtpos.inc 0 yes "$lo16"
count_at lampscatter lgtpos.inc "$hi16" yes $((lo16 - 1))
count_at lampscatter lgtpos.inc 0 yes 0

# ------------------------------------------------------------------ rigloom
text=$(page rigloom)
cylinders=$(fact "$text" ' ([0-9]+) cylinders strung' '\1')
balls=$(fact "$text" ' and ([0-9]+) balls of radius ([0-9]+) textured' '\1')
stated "$cylinders" rigloom "its cylinders and balls"
statuses "$text" rigloom
run rigloom
got=$(grep -c '^   cylinder {' "$dir/stays.inc")
[ "$got" = "$cylinders" ] || fail "rigloom writes $got cylinders, its page says $cylinders"
got=$(grep -c '^   sphere {' "$dir/stays.inc")
[ "$got" = "$balls" ] || fail "rigloom writes $got balls, its page says $balls"
run rigloom x
[ "$status" = 0 ] && grep -q ': warning: ' "$dir/err" ||
  fail "rigloom with an argument: status $status, its page says 0 and a warning"

if [ "$failures" -gt 0 ]; then
  echo "$failures of the man pages' facts do not hold"
  exit 1
fi
echo "the man pages' argument counts, ranges and statuses hold"
