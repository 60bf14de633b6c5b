# What the system offers the file replacement beyond POSIX.1-2008, found by
# compiling against it.  Sets SCENEINC_PLATFORM_FILE (linux or posix: the
# hooks' file beside common/replace_file.cc) and SCENEINC_PLATFORM_DEFINITIONS.
include(CheckCXXSymbolExists)
include(CheckIncludeFileCXX)
include(CheckStructHasMember)

check_cxx_symbol_exists(O_PATH fcntl.h SCENEINC_HAVE_O_PATH)
check_include_file_cxx(sys/statfs.h SCENEINC_HAVE_SYS_STATFS_H)
check_include_file_cxx(sys/xattr.h SCENEINC_HAVE_SYS_XATTR_H)
include(${CMAKE_CURRENT_LIST_DIR}/platform_choice.cmake)
sceneinc_platform_file(default_platform_file "${SCENEINC_HAVE_O_PATH}"
  "${SCENEINC_HAVE_SYS_STATFS_H}" "${SCENEINC_HAVE_SYS_XATTR_H}")
set(SCENEINC_PLATFORM_FILE ${default_platform_file} CACHE STRING
  "How files are replaced: linux (O_PATH, procfs, statx, ACLs and user attributes) or posix (POSIX.1-2008 alone, as on macOS and the BSDs)")
set_property(CACHE SCENEINC_PLATFORM_FILE PROPERTY STRINGS linux posix)
if(NOT SCENEINC_PLATFORM_FILE MATCHES "^(linux|posix)$")
  message(FATAL_ERROR "SCENEINC_PLATFORM_FILE is linux or posix, not '${SCENEINC_PLATFORM_FILE}'")
endif()

check_include_file_cxx(sys/random.h SCENEINC_HAVE_SYS_RANDOM_H)
set(random_headers stdlib.h unistd.h)
if(SCENEINC_HAVE_SYS_RANDOM_H)
  list(APPEND random_headers sys/random.h)
endif()
check_cxx_symbol_exists(getrandom "${random_headers}" SCENEINC_HAVE_GETRANDOM)
check_cxx_symbol_exists(arc4random_buf "${random_headers}" SCENEINC_HAVE_ARC4RANDOM_BUF)
check_cxx_symbol_exists(getentropy "${random_headers}" SCENEINC_HAVE_GETENTROPY)
check_cxx_symbol_exists(statx sys/stat.h SCENEINC_HAVE_STATX)
check_struct_has_member("struct stat" st_flags sys/stat.h SCENEINC_HAVE_STAT_ST_FLAGS LANGUAGE CXX)
check_cxx_symbol_exists(acl_get_fd "sys/types.h;sys/acl.h" SCENEINC_HAVE_ACL_GET_FD)
check_cxx_symbol_exists(acl_is_trivial_np "sys/types.h;sys/acl.h" SCENEINC_HAVE_ACL_IS_TRIVIAL_NP)

set(SCENEINC_PLATFORM_DEFINITIONS)
foreach(found IN ITEMS SYS_RANDOM_H GETRANDOM ARC4RANDOM_BUF GETENTROPY STATX STAT_ST_FLAGS
    ACL_GET_FD ACL_IS_TRIVIAL_NP)
  if(SCENEINC_HAVE_${found})
    list(APPEND SCENEINC_PLATFORM_DEFINITIONS SCENEINC_HAVE_${found}=1)
  else()
    list(APPEND SCENEINC_PLATFORM_DEFINITIONS SCENEINC_HAVE_${found}=0)
  endif()
endforeach()
message(STATUS "Files are replaced with the ${SCENEINC_PLATFORM_FILE} platform file")
