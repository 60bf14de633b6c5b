# cmake -DSOURCE=SOURCE_DIR -P release_time_test.cmake: the release time
# that a changelog heading gives (cmake/release_time.cmake), and the day
# of the week that the Debian changelog signs it with
# (cmake/debian_changelog.cmake), against a table: the first of every
# month of a common year and of a leap year, leap days (a century that is
# none, and one that is), and the year's ends.
set(table
  # "YYYY-MM-DD HH:MM weekday seconds", as `date -u` gives them
  "1970-01-01 00:00 Thu 0"
  "2023-01-01 00:00 Sun 1672531200"
  "2023-02-01 00:00 Wed 1675209600"
  "2023-03-01 00:00 Wed 1677628800"
  "2023-04-01 00:00 Sat 1680307200"
  "2023-05-01 00:00 Mon 1682899200"
  "2023-06-01 00:00 Thu 1685577600"
  "2023-07-01 00:00 Sat 1688169600"
  "2023-08-01 00:00 Tue 1690848000"
  "2023-09-01 00:00 Fri 1693526400"
  "2023-10-01 00:00 Sun 1696118400"
  "2023-11-01 00:00 Wed 1698796800"
  "2023-12-01 00:00 Fri 1701388800"
  "2024-01-01 00:00 Mon 1704067200"
  "2024-02-01 00:00 Thu 1706745600"
  "2024-03-01 00:00 Fri 1709251200"
  "2024-04-01 00:00 Mon 1711929600"
  "2024-05-01 00:00 Wed 1714521600"
  "2024-06-01 00:00 Sat 1717200000"
  "2024-07-01 00:00 Mon 1719792000"
  "2024-08-01 00:00 Thu 1722470400"
  "2024-09-01 00:00 Sun 1725148800"
  "2024-10-01 00:00 Tue 1727740800"
  "2024-11-01 00:00 Fri 1730419200"
  "2024-12-01 00:00 Sun 1733011200"
  "2025-01-01 00:00 Wed 1735689600"
  "2024-01-31 23:59 Wed 1706745540"
  "2023-02-28 23:59 Tue 1677628740"
  "2024-02-28 12:00 Wed 1709121600"
  "2024-02-29 00:00 Thu 1709164800"
  "2024-02-29 23:59 Thu 1709251140"
  "1972-02-29 00:00 Tue 68169600"
  "2000-02-29 00:00 Tue 951782400"
  "2000-03-01 00:00 Wed 951868800"
  "2100-02-28 23:59 Sun 4107542340"
  "2100-03-01 00:00 Mon 4107542400"
  "2400-02-29 00:00 Tue 13574563200"
  "1999-12-31 23:59 Fri 946684740"
  "2000-01-01 00:00 Sat 946684800"
  "2023-12-31 23:59 Sun 1704067140"
  "2024-12-31 23:59 Tue 1735689540"
  "2038-01-19 03:14 Tue 2147483640"
  "2026-12-24 09:00 Thu 1798102800")

include(${SOURCE}/cmake/release_time.cmake)
set(work ${CMAKE_CURRENT_BINARY_DIR}/release_time_test)
file(MAKE_DIRECTORY ${work})
set(failures 0)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
foreach(row IN LISTS table)
  string(REGEX MATCH "^(([0-9]+)-([0-9]+)-([0-9]+)) (([0-9]+):([0-9]+)) ([A-Za-z]+) ([0-9]+)$" _ "${row}")
  set(date ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_2})
  set(month ${CMAKE_MATCH_3})
  set(day ${CMAKE_MATCH_4})
  set(time ${CMAKE_MATCH_5})
  set(weekday ${CMAKE_MATCH_8})
  set(seconds ${CMAKE_MATCH_9})

  # The heading with its time, and without one where the time is
  # midnight.
  set(headings "## 1.0.0 (${date} ${time})")
  if(time STREQUAL "00:00")
    list(APPEND headings "## 1.0.0 (${date})")
  endif()
  foreach(heading IN LISTS headings)
    file(WRITE ${work}/CHANGELOG.md "# Changes\n\n${heading}\n\n- An entry.\n")
    sceneinc_release_time(${work}/CHANGELOG.md got)
    if(NOT got EQUAL seconds)
      message("FAIL: '${heading}' gives ${got}, not ${seconds}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()

  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${work}/CHANGELOG.md -DOUT=${work}/changelog
      -DPACKAGE=sceneinc "-DMAINTAINER=A <a@b>" -P ${SOURCE}/cmake/debian_changelog.cmake
    RESULT_VARIABLE status)
  math(EXPR m "1${month} - 101")
  list(GET months ${m} month_name)
  set(want " -- A <a@b>  ${weekday}, ${day} ${month_name} ${year} ${time}:00 +0000")
  file(STRINGS ${work}/changelog signed REGEX "^ -- ")
  if(NOT status EQUAL 0 OR NOT signed STREQUAL want)
    message("FAIL: ${date} ${time} is signed '${signed}', not '${want}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} release times were wrong")
endif()
list(LENGTH table n)
message("${n} release times and their weekdays as the table gives them")
