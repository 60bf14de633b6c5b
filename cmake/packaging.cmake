# What `cmake --install` puts where (and `uninstall` removes), and the
# packages CPack makes of it: on Linux the GNU layout and a Debian package,
# on Windows a zip with the programs and their documents side by side.
set(SCENEINC_MAN_PAGES)
if(WIN32)
  install(TARGETS ${SCENEINC_TOOLS} RUNTIME DESTINATION .)
  install(FILES ${SCENEINC_WINDOWS_TEXT_FILES} DESTINATION .)
else()
  # Man pages, the changelog and the README are installed compressed, as
  # Debian wants them: gzip -9n, so that the bytes do not depend on the
  # build's time.  The README is the installed files' own
  # (packaging/doc/README.md): it speaks of nothing the install lacks.
  find_program(GZIP_EXECUTABLE gzip REQUIRED)
  function(add_gzipped source out)
    add_custom_command(OUTPUT ${out}
      COMMAND ${GZIP_EXECUTABLE} -9nc ${source} > ${out}
      DEPENDS ${source}
      VERBATIM)
  endfunction()

  # The built pages in man/man1, where man finds them for a build folder
  # on PATH.  Their NOTES are one text, with this build's line of what a
  # replaced file keeps.
  include(cmake/man_notes.cmake)
  sceneinc_man_notes(SCENEINC_MAN_NOTES ${PROJECT_SOURCE_DIR} "${SCENEINC_PLATFORM_FILE}"
    "${SCENEINC_HAVE_FCOPYFILE}" "${SCENEINC_HAVE_ACL_GET_FD}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS doc/man_notes.roff)
  set(SCENEINC_GZIPPED)
  foreach(tool IN LISTS SCENEINC_TOOLS)
    set(page ${PROJECT_BINARY_DIR}/man/man1/${tool}.1)
    configure_file(${tool}/${tool}.1 ${page} @ONLY)
    list(APPEND SCENEINC_MAN_PAGES ${page})
    add_gzipped(${page} ${page}.gz)
    list(APPEND SCENEINC_GZIPPED ${page}.gz)
  endforeach()
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog
    COMMAND ${CMAKE_COMMAND}
      -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md
      -DOUT=${PROJECT_BINARY_DIR}/changelog
      -DPACKAGE=sceneinc
      "-DMAINTAINER=${SCENEINC_MAINTAINER}"
      -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
    DEPENDS CHANGELOG.md cmake/debian_changelog.cmake cmake/release_time.cmake
    VERBATIM)
  add_gzipped(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
  add_gzipped(${PROJECT_SOURCE_DIR}/packaging/doc/README.md ${PROJECT_BINARY_DIR}/README.md.gz)
  add_custom_target(compressed_docs ALL
    DEPENDS ${SCENEINC_GZIPPED} ${PROJECT_BINARY_DIR}/changelog.gz ${PROJECT_BINARY_DIR}/README.md.gz)
  # The copyright names the package's maintainer as its contact.
  configure_file(packaging/copyright copyright @ONLY)

  install(TARGETS ${SCENEINC_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${SCENEINC_GZIPPED} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES
      ${PROJECT_BINARY_DIR}/README.md.gz
      ${PROJECT_BINARY_DIR}/changelog.gz
      ${PROJECT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/demo.pov DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND}
    -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
    -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

set(CPACK_PACKAGE_NAME sceneinc)
set(CPACK_PACKAGE_VENDOR "Sceneinc developers")
set(CPACK_PACKAGE_CONTACT "${SCENEINC_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description as Debian shows it: lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "rigloom, panewheel and lampscatter write include files for POV-Ray 3.7
scenes, each declaring one named union: a fixed lattice of stays with
brass balls, a ring of randomly turned window boxes, and copies of a
scene's light tower scattered around the vertical axis.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "povray, povray-includes")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "sceneinc-${PROJECT_VERSION}-win64")
endif()
# A release archive for a Linux (TXZ): the static tools, man pages and
# docs in the installed layout, in a folder named after the version and
# the platform, so that its bin and share unpack into a prefix with
# `tar --strip-components=1`; at its top, the download's own README
# (packaging/archive/README) and the licence, which a user who unpacks it
# reads first and an install does not put in a prefix.  The presets that
# make one name the platform.
set(SCENEINC_ARCHIVE_PLATFORM "" CACHE STRING
  "The platform in a release archive's name (linux-aarch64); empty where the build makes none")
if(NOT WIN32 AND SCENEINC_ARCHIVE_PLATFORM)
  if(NOT SCENEINC_STATIC)
    message(FATAL_ERROR "a release archive holds static tools, and this build links them dynamically")
  endif()
  set(CPACK_PACKAGE_FILE_NAME "sceneinc-${PROJECT_VERSION}-${SCENEINC_ARCHIVE_PLATFORM}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  configure_file(packaging/archive/README archive/README @ONLY)
  set(CPACK_SCENEINC_ARCHIVE_TOP ${PROJECT_BINARY_DIR}/archive/README ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/archive_top.cmake)
endif()
# A package's bytes are the same whatever the builder's umask: its folders
# 0755, its files 0644 or 0755, a .deb's members 0644.
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_modes.cmake)
# Every file of a package is dated with the release time unless the
# builder sets SOURCE_DATE_EPOCH for cpack: see cmake/release_time.cmake.
set(CPACK_SCENEINC_RELEASE_TIME ${SCENEINC_RELEASE_TIME})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_release_time.cmake)
include(CPack)
