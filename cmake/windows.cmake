# What the Windows programs carry and what the zip holds beside them:
# each .exe's version resource and manifest, made from the project's
# version, and the zip's text files with CR LF line ends.
set(SCENEINC_DESCRIPTION_rigloom "rigloom: writes stays.inc, a lattice of stays for POV-Ray scenes")
set(SCENEINC_DESCRIPTION_panewheel "panewheel: writes a ring of window boxes for POV-Ray scenes")
set(SCENEINC_DESCRIPTION_lampscatter "lampscatter: writes lgtpos.inc, light towers scattered for POV-Ray scenes")

# The version resource and manifest of TOOL: the file and product version,
# a description naming the tool, the UTF-8 code page, long paths and the
# versions of Windows it runs on.
function(sceneinc_windows_resource tool)
  set(TOOL ${tool})
  set(TOOL_DESCRIPTION "${SCENEINC_DESCRIPTION_${tool}}")
  if(NOT TOOL_DESCRIPTION)
    message(FATAL_ERROR "no SCENEINC_DESCRIPTION_${tool} in cmake/windows.cmake")
  endif()
  set(TOOL_MANIFEST ${PROJECT_BINARY_DIR}/windows/${tool}.manifest)
  set(rc ${PROJECT_BINARY_DIR}/windows/${tool}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tool.manifest.in ${TOOL_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tool.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${TOOL_MANIFEST})
  target_sources(${tool} PRIVATE ${rc})
endfunction()

# The zip's text files, each NAME=SOURCE, written in CR LF.
set(SCENEINC_WINDOWS_TEXTS
  README.txt=packaging/windows/README.txt
  make-demo.cmd=packaging/windows/make-demo.cmd
  LICENSE.txt=LICENSE
  README.md=README.md
  CHANGELOG.md=CHANGELOG.md
  demo.pov=examples/demo.pov)
set(SCENEINC_WINDOWS_TEXT_FILES)
foreach(entry IN LISTS SCENEINC_WINDOWS_TEXTS)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 source)
  set(out ${PROJECT_BINARY_DIR}/windows/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${out}
      -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
    DEPENDS ${source} cmake/crlf.cmake
    VERBATIM)
  list(APPEND SCENEINC_WINDOWS_TEXT_FILES ${out})
endforeach()
add_custom_target(windows_texts ALL DEPENDS ${SCENEINC_WINDOWS_TEXT_FILES})
