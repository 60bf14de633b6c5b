# cmake -DSOURCE=SOURCE_DIR -P credit_test.cmake: the credit that a
# configure takes, and the maintainer it makes of it; every other credit
# stops the configure with a message that shows the form.
set(taken
  "Sceneinc developers (sceneinc@example.org)" "Sceneinc developers <sceneinc@example.org>"
  "Ada Lovelace (ada@example.org)" "Ada Lovelace <ada@example.org>"
  "A (a@b)" "A <a@b>"
  "J. O'Neil-Smith, Jr. (j.o+scenes@ex-ample.org)" "J. O'Neil-Smith, Jr. <j.o+scenes@ex-ample.org>")
set(refused
  "Ada Lovelace"                     # no address
  "ada@example.org"
  "(ada@example.org)"                # no name
  "Ada Lovelace(ada@example.org)"    # no space
  "Ada Lovelace  (ada@example.org)"  # a space at the name's end
  " Ada (ada@example.org)"
  "Ada Lovelace (ada)"               # no e-mail address
  "Ada Lovelace (ada@)"
  "Ada Lovelace (a@b@c)"
  "Ada Lovelace (ada @example.org)"
  "Ada Lovelace (ada@example.org) x"
  "Ada Lovelace ((ada@example.org))"
  "Ada <ada@example.org>"
  "Ada <x> (ada@example.org)"
  "Ada\tLovelace (ada@example.org)"
  "Ada Lövelace (ada@example.org)"   # outside 7-bit ASCII
  "Ada Lovelace (ada@exämple.org)")

set(failures 0)
function(fail what)
  message("FAIL: ${what}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

function(configure credit result out)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DCREDIT=${credit}" -P ${SOURCE}/cmake/credit.cmake
    RESULT_VARIABLE status ERROR_VARIABLE err)
  set(${result} ${status} PARENT_SCOPE)
  set(${out} "${err}" PARENT_SCOPE)
endfunction()

list(LENGTH taken n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET taken ${i} credit)
  list(GET taken ${j} maintainer)
  configure("${credit}" status err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "${maintainer}\n")
    fail("'${credit}' gave status ${status} and '${err}', not the maintainer '${maintainer}'")
  endif()
endforeach()

foreach(credit IN LISTS refused)
  configure("${credit}" status err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(status EQUAL 0)
    fail("'${credit}' was taken: ${err}")
  elseif(NOT err MATCHES "it must be a name, a space and an e-mail address in parentheses, in 7-bit ASCII, such as 'Ada Lovelace \\(ada@example.org\\)'")
    fail("'${credit}' was refused without the form: ${err}")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} credits were judged wrongly")
endif()
math(EXPR n "${n} / 2")
list(LENGTH refused r)
message("${n} credits taken, each with its maintainer; ${r} refused with the form")
