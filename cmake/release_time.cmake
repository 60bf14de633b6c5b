# The release time that the packages' files carry: the top entry of
# CHANGELOG.md, "## VERSION (YYYY-MM-DD HH:MM)" in UTC (the time may be
# left out: midnight), as seconds since 1970-01-01.  Debian takes
# SOURCE_DATE_EPOCH from its changelog's latest entry by the same rule, so
# two builds of one commit give the same bytes wherever and whenever they
# run; a builder's own SOURCE_DATE_EPOCH still wins.
#
#   sceneinc_release_time(CHANGELOG OUT_VAR)
#
# tests/release_time_test.cmake checks the conversion against a table.

# One heading, as debian_changelog.cmake reads it too: the version, the
# year, month and day, and the optional hour and minute.
set(SCENEINC_CHANGELOG_HEADING
  "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])( ([0-9][0-9]):([0-9][0-9]))?\\)$")

function(sceneinc_release_time changelog out)
  file(STRINGS "${changelog}" headings REGEX "^## ")
  list(GET headings 0 top)
  if(NOT top MATCHES "${SCENEINC_CHANGELOG_HEADING}")
    message(FATAL_ERROR "${changelog}: the top entry '${top}' is not '## VERSION (YYYY-MM-DD HH:MM)'")
  endif()
  set(hour 00)
  set(minute 00)
  if(CMAKE_MATCH_5)
    set(hour ${CMAKE_MATCH_6})
    set(minute ${CMAKE_MATCH_7})
  endif()
  sceneinc_epoch(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${hour} ${minute} seconds)
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# Seconds since 1970-01-01 00:00 UTC of a time in UTC, each part as the
# heading writes it, with its leading zeros.
#
#   sceneinc_epoch(YYYY MM DD HH MM OUT_VAR)
function(sceneinc_epoch year month day hour minute out)
  math(EXPR y "1${year} - 10000")
  math(EXPR m "1${month} - 100")
  math(EXPR d "1${day} - 100")
  math(EXPR h "1${hour} - 100")
  math(EXPR mi "1${minute} - 100")
  # Days since 1970-01-01 of a proleptic Gregorian date, counted in
  # 400-year eras of years that start in March, so that a leap day ends
  # its year.
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR shifted "${m} + 9")
  else()
    math(EXPR shifted "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR year_of_era "${y} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${d} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR seconds "${days} * 86400 + ${h} * 3600 + ${mi} * 60")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()
