# Removes what the last `cmake --install` of a build put in place, as its
# install_manifest.txt lists it, under the same DESTDIR as the install
# (the list leaves it out).  Run by the `uninstall` target:
#
#   cmake --build BUILD_DIR --target uninstall
#
# Folders left empty are removed only inside the package's own doc folder
# (DOCDIR, relative to the prefix): bin, share/man and the prefix itself
# are shared with other programs.
foreach(var IN ITEMS MANIFEST DOCDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "uninstall.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: no '${MANIFEST}': nothing was installed from this build")
endif()

# Whether DIR is the doc folder or inside it.
function(in_docdir dir out)
  set(${out} OFF PARENT_SCOPE)
  string(FIND "${dir}/" "/${DOCDIR}/" at)
  if(at GREATER_EQUAL 0)
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

file(STRINGS "${MANIFEST}" installed)
foreach(file IN LISTS installed)
  set(file "$ENV{DESTDIR}${file}")
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Already gone: ${file}")
    continue()
  endif()
  message(STATUS "Removing: ${file}")
  file(REMOVE "${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(FATAL_ERROR "uninstall: cannot remove '${file}'")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  in_docdir("${dir}" own)
  while(own)
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(left)
      break()
    endif()
    message(STATUS "Removing: ${dir}")
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
    in_docdir("${dir}" own)
  endwhile()
endforeach()
