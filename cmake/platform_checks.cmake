# What the system offers the file replacement beyond POSIX.1-2008, found by
# compiling against it.  Sets SCENEINC_PLATFORM_FILE (the cache entry:
# linux, or portable, also spelt posix), SCENEINC_FILE_SYSTEM (linux or
# portable: the file system's hooks in common/file_system_linux.cc or
# common/file_system_portable.cc) and SCENEINC_PLATFORM_DEFINITIONS.
include(CheckCXXSourceCompiles)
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
  "How files are replaced: linux (O_PATH, procfs, statx, ACLs and user attributes) or portable, also spelt posix (POSIX.1-2008 and what the checks below find: random bytes, st_flags, posix_fallocate, acl_get_fd, fcopyfile; as on macOS and the BSDs)")
set_property(CACHE SCENEINC_PLATFORM_FILE PROPERTY STRINGS linux portable)
sceneinc_platform_file_named(SCENEINC_FILE_SYSTEM "${SCENEINC_PLATFORM_FILE}")
if(NOT SCENEINC_FILE_SYSTEM)
  message(FATAL_ERROR "SCENEINC_PLATFORM_FILE is linux or portable (or posix, the same), not '${SCENEINC_PLATFORM_FILE}'")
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
# A C library without the statx wrapper (musl before 1.2.5): the kernel's
# own call, with the kernel headers' struct.
check_cxx_source_compiles("#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/stat.h>
int main() { struct statx x {}; return static_cast<int>(syscall(SYS_statx, AT_FDCWD, \"\", AT_EMPTY_PATH, 0u, &x)) + static_cast<int>(x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT); }"
  SCENEINC_HAVE_STATX_SYSCALL)
check_cxx_symbol_exists(posix_fallocate fcntl.h SCENEINC_HAVE_POSIX_FALLOCATE)
check_cxx_symbol_exists(MADV_POPULATE_WRITE sys/mman.h SCENEINC_HAVE_MADV_POPULATE_WRITE)
check_struct_has_member("struct stat" st_flags sys/stat.h SCENEINC_HAVE_STAT_ST_FLAGS LANGUAGE CXX)
check_cxx_symbol_exists(acl_get_fd "sys/types.h;sys/acl.h" SCENEINC_HAVE_ACL_GET_FD)
check_cxx_symbol_exists(acl_is_trivial_np "sys/types.h;sys/acl.h" SCENEINC_HAVE_ACL_IS_TRIVIAL_NP)

# Appends NAME=1 to the list `var` where `value` is true, else NAME=0: the
# code tests each with #if, so that a missing one is an error (-Wundef).
function(sceneinc_add_flag var name value)
  if(value)
    set(${var} ${${var}} ${name}=1 PARENT_SCOPE)
  else()
    set(${var} ${${var}} ${name}=0 PARENT_SCOPE)
  endif()
endfunction()
# SCENEINC_HAVE_<check>, for each check named.
function(sceneinc_add_found var)
  set(flags ${${var}})
  foreach(found IN LISTS ARGN)
    sceneinc_add_flag(flags SCENEINC_HAVE_${found} "${SCENEINC_HAVE_${found}}")
  endforeach()
  set(${var} ${flags} PARENT_SCOPE)
endfunction()

set(SCENEINC_PLATFORM_DEFINITIONS)
sceneinc_add_found(SCENEINC_PLATFORM_DEFINITIONS SYS_RANDOM_H GETRANDOM ARC4RANDOM_BUF GETENTROPY
  STATX STATX_SYSCALL STAT_ST_FLAGS ACL_GET_FD ACL_IS_TRIVIAL_NP POSIX_FALLOCATE
  MADV_POPULATE_WRITE)
message(STATUS "Files are replaced with the ${SCENEINC_FILE_SYSTEM} platform file")

# The system's own copy of a file's ACL and extended attributes (macOS's
# fcopyfile: Finder tags, quarantine, resource forks), which the POSIX
# platform file uses where it is found.
check_cxx_symbol_exists(fcopyfile copyfile.h SCENEINC_HAVE_FCOPYFILE)
sceneinc_add_found(SCENEINC_PLATFORM_DEFINITIONS FCOPYFILE)
