# Turns CHANGELOG.md into the Debian changelog that the package ships:
#
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DPACKAGE=sceneinc
#         -DMAINTAINER="Name <address>" -P debian_changelog.cmake
#
# Each "## VERSION (YYYY-MM-DD HH:MM)" heading (the time in UTC, optional)
# becomes an entry, each "- " item a "  * " line with its continuation
# lines, and the date a signature line.
foreach(var IN ITEMS IN OUT PACKAGE MAINTAINER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "debian_changelog.cmake needs -D${var}=...")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/release_time.cmake)

# RFC 2822 date of the day YYYY MM DD at HH:MM UTC; the weekday by
# Zeller's congruence.
function(rfc2822 y mm dd time out)
  math(EXPR m "1${mm} - 100")
  math(EXPR d "1${dd} - 100")
  set(zy ${y})
  set(zm ${m})
  if(m LESS 3)
    math(EXPR zm "${m} + 12")
    math(EXPR zy "${y} - 1")
  endif()
  math(EXPR h "(${d} + (13 * (${zm} + 1)) / 5 + ${zy} % 100 + (${zy} % 100) / 4 + (${zy} / 100) / 4 + 5 * (${zy} / 100)) % 7")
  set(days Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${h} day)
  math(EXPR mi "${m} - 1")
  list(GET months ${mi} month)
  set(${out} "${day}, ${dd} ${month} ${y} ${time}:00 +0000" PARENT_SCOPE)
endfunction()

file(STRINGS "${IN}" lines)
set(text "")
set(open_entry "")
foreach(line IN LISTS lines)
  if(line MATCHES "${SCENEINC_CHANGELOG_HEADING}")
    if(open_entry)
      string(APPEND text "\n -- ${MAINTAINER}  ${open_entry}\n\n")
    endif()
    set(version "${CMAKE_MATCH_1}")
    set(time "00:00")
    if(CMAKE_MATCH_5)
      set(time "${CMAKE_MATCH_6}:${CMAKE_MATCH_7}")
    endif()
    rfc2822("${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}" "${time}" when)
    set(open_entry "${when}")
    string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
  elseif(open_entry AND line MATCHES "^- (.*)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(open_entry AND line MATCHES "^  +(.*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT open_entry)
  message(FATAL_ERROR "${IN} has no '## VERSION (YYYY-MM-DD HH:MM)' heading")
endif()
string(APPEND text "\n -- ${MAINTAINER}  ${open_entry}\n")
file(WRITE "${OUT}" "${text}")
