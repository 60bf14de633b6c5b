# Run by cpack twice, so that a package's bytes do not depend on who built
# it, whatever their umask: before it packs the staged files
# (CPACK_PRE_BUILD_SCRIPTS), every folder becomes 0755, the files keeping
# the 0644 or 0755 that install gave them; once it has made the packages
# (CPACK_POST_BUILD_SCRIPTS), the members of a .deb's ar archive, which
# carry the modes of the files cpack made them from, become 0644, as
# dpkg-deb writes them, and a release archive is made again as GNU tar
# writes one reproducibly.  An ar member's header is 60 bytes of text: its
# name (16), time (12), owner (6), group (6), mode in octal (8) and size
# (10), then "`\n"; its bytes follow, padded to an even count.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(folder IN LISTS folders ITEMS "${CPACK_TEMPORARY_DIRECTORY}")
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
      file(CHMOD "${folder}" DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.tar\\.xz$")
    # CPack's tar gives its members the builder's user and group, in the
    # order the file system lists them: the archive is made again from the
    # same staged folder by GNU tar, its members owned by root, sorted by
    # name and dated with SOURCE_DATE_EPOCH, and by xz on one thread.
    get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
    get_filename_component(parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
    execute_process(
      COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner
        "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --format=gnu -C "${parent}" -cf - "${top}"
      COMMAND xz -6 -T1 -c
      OUTPUT_FILE "${package}"
      RESULTS_VARIABLE statuses)
    if(NOT statuses STREQUAL "0;0")
      message(FATAL_ERROR "${package}: GNU tar and xz could not make the archive (${statuses})")
    endif()
    continue()
  endif()
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  set(at 8)  # past "!<arch>\n"
  while(at LESS size)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 bytes)
    string(STRIP "${bytes}" bytes)
    if(NOT bytes MATCHES "^[0-9]+$" OR NOT mode MATCHES "^100[0-7][0-7][0-7] *$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${at}")
    endif()
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${at} + 40")
      execute_process(
        COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc status=none"
          sh "${package}" ${mode_at}
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "${package}: cannot set the mode of the ar member at byte ${at}")
      endif()
    endif()
    math(EXPR at "${at} + 60 + ${bytes} + ${bytes} % 2")
  endwhile()
endforeach()
