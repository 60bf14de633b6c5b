# Generates the three include files into OUT and, when povray is
# installed, renders the demo scene there.  Run by the `demo` target.
foreach(var RIGLOOM PANEWHEEL LAMPSCATTER SCENE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "demo.cmake needs -D${var}=...")
  endif()
endforeach()

# A fixed seed unless the caller chose one, so the picture is the same on
# every run.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch 0)
endif()

file(MAKE_DIRECTORY "${OUT}")
function(generate)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} ${ARGN}
    WORKING_DIRECTORY "${OUT}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "demo: '${ARGN}' failed (${rc})")
  endif()
endfunction()
generate("${RIGLOOM}")
generate("${PANEWHEEL}" windows.inc Window_Ring 48 300)
generate("${LAMPSCATTER}" 14)
configure_file("${SCENE}" "${OUT}/demo.pov" COPYONLY)
message(STATUS "demo: wrote stays.inc, windows.inc and lgtpos.inc in ${OUT}")

find_program(POVRAY povray)
if(NOT POVRAY)
  message(STATUS "demo: povray is not installed; install povray and povray-includes to render ${OUT}/demo.pov")
  return()
endif()
# An empty user configuration of the demo's own keeps the renderer from
# complaining about a missing one; the system's security settings apply.
file(WRITE "${OUT}/home/.povray/3.7/povray.conf" "")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "HOME=${OUT}/home"
    "${POVRAY}" +Idemo.pov +Odemo.png +W640 +H480 +A0.2 +AM2 -D
  WORKING_DIRECTORY "${OUT}"
  RESULT_VARIABLE rc OUTPUT_FILE povray.log ERROR_FILE povray.log)
if(NOT rc EQUAL 0)
  file(READ "${OUT}/povray.log" log)
  message(FATAL_ERROR "demo: povray failed (${rc}):\n${log}")
endif()
message(STATUS "demo: rendered ${OUT}/demo.png (renderer output in ${OUT}/povray.log)")
