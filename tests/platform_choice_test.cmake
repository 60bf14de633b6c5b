# cmake -DSOURCE=SOURCE_DIR -P platform_choice_test.cmake: the platform
# file that each set of check results chooses (cmake/platform_choice.cmake),
# against a table of every set: only all three of O_PATH, sys/statfs.h
# and sys/xattr.h choose the Linux file.  A check that found nothing
# leaves its variable empty, one that found it 1.  Then the file that each
# value a builder may give SCENEINC_PLATFORM_FILE names: posix is a second
# spelling of portable.
cmake_policy(VERSION 3.25)  # empty list elements kept
include(${SOURCE}/cmake/platform_choice.cmake)
set(table
  # O_PATH sys/statfs.h sys/xattr.h: the file
  "1 1 1 linux"
  "1 1 0 portable"
  "1 0 1 portable"
  "1 0 0 portable"
  "0 1 1 portable"
  "0 1 0 portable"
  "0 0 1 portable"  # Apple's SDK
  "0 0 0 portable"
  "- - - portable"  # no result at all
)
set(failures 0)
foreach(row IN LISTS table)
  string(REPLACE " " ";" fields "${row}")
  list(GET fields 3 want)
  # "-": a check that left no result.
  string(REPLACE "-" "" fields "${fields}")
  list(GET fields 0 o_path)
  list(GET fields 1 statfs)
  list(GET fields 2 xattr)
  sceneinc_platform_file(chosen "${o_path}" "${statfs}" "${xattr}")
  if(NOT chosen STREQUAL want)
    message("FAIL: checks '${row}' chose '${chosen}', not '${want}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
set(names
  # the value given: the file it names, or "-" for none
  "linux linux"
  "portable portable"
  "posix portable"
  "Linux -"
  "linuxx -"
  "xposix -"
  "bsd -"
)
foreach(row IN LISTS names)
  string(REPLACE " " ";" fields "${row}")
  list(GET fields 0 value)
  list(GET fields 1 want)
  string(REPLACE "-" "" want "${want}")
  sceneinc_platform_file_named(named "${value}")
  if(NOT named STREQUAL want)
    message("FAIL: '${value}' named '${named}', not '${want}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} platform choices were wrong")
endif()
list(LENGTH table n)
list(LENGTH names m)
message("${n} sets of check results chose the platform file the table gives, and ${m} values named the file it gives")
