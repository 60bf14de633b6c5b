# The release time that the packages' files carry: the top entry of
# CHANGELOG.md, "## VERSION (YYYY-MM-DD HH:MM)" in UTC (the time may be
# left out: midnight), as seconds since 1970-01-01.  Debian takes
# SOURCE_DATE_EPOCH from its changelog's latest entry by the same rule, so
# two builds of one commit give the same bytes wherever and whenever they
# run; a builder's own SOURCE_DATE_EPOCH still wins.
#
#   sceneinc_release_time(CHANGELOG OUT_VAR)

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
  math(EXPR y "${CMAKE_MATCH_2}")
  math(EXPR m "1${CMAKE_MATCH_3} - 100")
  math(EXPR d "1${CMAKE_MATCH_4} - 100")
  set(hour 0)
  set(minute 0)
  if(CMAKE_MATCH_5)
    math(EXPR hour "1${CMAKE_MATCH_6} - 100")
    math(EXPR minute "1${CMAKE_MATCH_7} - 100")
  endif()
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
  math(EXPR seconds "${days} * 86400 + ${hour} * 3600 + ${minute} * 60")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()
