# cmake -DSOURCE=... -DPAGES=... -DPLATFORM_FILE=... -DDEFINITIONS=...
#   -DCXX=... -P platform_facts_test.cmake: what the man pages' NOTES say a
# replaced file keeps, held against the code the configure checks choose.
#
# The code's choice is the body of copy_extended_metadata in the platform
# file, run through the preprocessor with the check results: what that
# body copies, or refuses, is what a replaced file keeps.  The pages'
# claims are read from their text.  Checked are this build's pages, and
# the NOTES that cmake/man_notes.cmake makes for every set of check
# results the choice reads.  DEFINITIONS and CXX are lists joined by
# commas.
cmake_policy(VERSION 3.25)
include(${SOURCE}/cmake/man_notes.cmake)
string(REPLACE "," ";" DEFINITIONS "${DEFINITIONS}")
string(REPLACE "," ";" CXX "${CXX}")
set(failures 0)
function(fail text)
  message("FAIL: ${text}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

# The facts, each a name the code and the text are read for.
set(facts acl_kept user_attributes_kept extended_attributes_kept acl_written_in_place
  acls_compared acl_not_seen)

# code_facts(PREFIX PLATFORM_FILE DEFINITIONS...): PREFIX_<fact> is 1 or 0,
# read from the body of copy_extended_metadata that the definitions leave.
function(code_facts prefix platform_file)
  set(file ${SOURCE}/common/file_system_portable.cc)
  if(platform_file STREQUAL "linux")
    set(file ${SOURCE}/common/file_system_linux.cc)
  endif()
  file(READ ${file} text)
  string(FIND "${text}" "\nint copy_extended_metadata(" at)
  if(at LESS 0)
    message(FATAL_ERROR "no copy_extended_metadata in ${file}: the test reads what a replaced file keeps there")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n}\n" end)
  string(SUBSTRING "${text}" 0 ${end} body)
  set(lines)
  foreach(definition IN LISTS ARGN)
    string(REPLACE "=" " " definition "${definition}")
    string(APPEND lines "#define ${definition}\n")
  endforeach()
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/platform_facts_probe.cc)
  file(WRITE ${probe} "${lines}${body}\n}\n")
  execute_process(COMMAND ${CXX} -E -P -x c++ ${probe}
    OUTPUT_VARIABLE live RESULT_VARIABLE status ERROR_VARIABLE error)
  file(REMOVE ${probe})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the preprocessor failed on copy_extended_metadata: ${error}")
  endif()
  set(acl 0)
  if(live MATCHES "kAccessAcl|COPYFILE_ACL")
    set(acl 1)
  endif()
  set(user 0)
  if(live MATCHES "\"user\\.\"")
    set(user 1)
  endif()
  set(all 0)
  if(live MATCHES "COPYFILE_XATTR")
    set(all 1)
  endif()
  # An ACL read but not carried: the file is written in place.
  set(in_place 0)
  if(live MATCHES "acl_get_fd" AND live MATCHES "ENOTSUP")
    set(in_place 1)
  endif()
  set(compared 0)
  if(live MATCHES "compare_acls")
    set(compared 1)
  endif()
  set(unseen 1)
  if(acl OR in_place)
    set(unseen 0)
  endif()
  set(${prefix}_acl_kept ${acl} PARENT_SCOPE)
  set(${prefix}_user_attributes_kept ${user} PARENT_SCOPE)
  set(${prefix}_extended_attributes_kept ${all} PARENT_SCOPE)
  set(${prefix}_acl_written_in_place ${in_place} PARENT_SCOPE)
  set(${prefix}_acls_compared ${compared} PARENT_SCOPE)
  set(${prefix}_acl_not_seen ${unseen} PARENT_SCOPE)
endfunction()

# text_facts(PREFIX TEXT): PREFIX_<fact> is 1 where the roff TEXT says
# so, and PREFIX_contradicted lists the facts it says both ways.
function(text_facts prefix text)
  # As it reads: requests and fonts dropped, one line.
  string(REGEX REPLACE "\n\\.[A-Z]+ " " " text "\n${text}")
  string(REPLACE "\\&" "" text "${text}")
  string(REPLACE "\"" "" text "${text}")
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  # Each fact as the text says it, and as it denies it.
  set(says_acl_kept "keeps its ACL|ACL (is|are) kept|keeps? [^.]*, ACL")
  set(denies_acl_kept "keeps no ACL|ACL is not kept|ACL is lost")
  set(says_user_attributes_kept "user\\.\\* attributes")
  set(says_extended_attributes_kept
    "keeps its ACL and its extended attributes|extended attributes (is|are) kept")
  set(denies_extended_attributes_kept
    "no extended attributes|neither are extended attributes|extended attributes are not kept")
  set(says_acl_written_in_place "a file with an ACL[^.]* is written in place")
  set(says_acls_compared "new ACL would differ")
  set(says_acl_not_seen "cannot see an ACL|an ACL is not seen")
  set(contradicted)
  foreach(fact IN LISTS facts)
    set(value 0)
    if(text MATCHES "${says_${fact}}")
      set(value 1)
      if(DEFINED denies_${fact} AND text MATCHES "${denies_${fact}}")
        list(APPEND contradicted ${fact})
      endif()
    endif()
    set(${prefix}_${fact} ${value} PARENT_SCOPE)
  endforeach()
  set(${prefix}_contradicted "${contradicted}" PARENT_SCOPE)
endfunction()

# check(WHAT TEXT PLATFORM_FILE DEFINITIONS...): the text's facts are the
# code's.
function(check what text platform_file)
  code_facts(code "${platform_file}" ${ARGN})
  text_facts(page "${text}")
  foreach(fact IN LISTS page_contradicted)
    fail("${what} says both ways whether ${fact}")
  endforeach()
  foreach(fact IN LISTS facts)
    if(NOT code_${fact} EQUAL page_${fact})
      if(code_${fact})
        fail("${what}: the code has ${fact}, the text does not say it")
      else()
        fail("${what}: the text says ${fact}, the code has it not")
      endif()
    endif()
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# This build's pages, as installed.
foreach(page IN LISTS PAGES)
  file(READ ${page} text)
  if(NOT text MATCHES "\n\\.SH NOTES\n(.*)\n\\.SH ")
    fail("${page} has no NOTES")
    continue()
  endif()
  check("${page}'s NOTES (a ${PLATFORM_FILE} file build)" "${CMAKE_MATCH_1}"
    "${PLATFORM_FILE}" ${DEFINITIONS})
endforeach()

# Every set of check results the NOTES and the code read: the platform
# file, fcopyfile, acl_get_fd.  macOS has both of those, FreeBSD the
# second, glibc neither.
set(table
  "linux 0 0" "linux 1 1"
  "portable 1 1"  # macOS
  "portable 0 1"  # FreeBSD
  "portable 1 0"
  "portable 0 0"  # glibc
)
foreach(row IN LISTS table)
  string(REPLACE " " ";" fields "${row}")
  list(GET fields 0 platform_file)
  list(GET fields 1 fcopyfile)
  list(GET fields 2 acl_get_fd)
  sceneinc_man_notes(notes ${SOURCE} ${platform_file} ${fcopyfile} ${acl_get_fd})
  check("the NOTES of a ${platform_file} file build, fcopyfile ${fcopyfile}, acl_get_fd ${acl_get_fd}"
    "${notes}" ${platform_file} SCENEINC_HAVE_FCOPYFILE=${fcopyfile}
    SCENEINC_HAVE_ACL_GET_FD=${acl_get_fd} SCENEINC_HAVE_ACL_IS_TRIVIAL_NP=${acl_get_fd})
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the man pages' platform facts are not the code's")
endif()
list(LENGTH PAGES n)
list(LENGTH table rows)
message("the platform facts of ${n} pages and of ${rows} sets of check results are the code's")
