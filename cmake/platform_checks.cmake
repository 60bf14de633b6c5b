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

# What the tests probe beyond POSIX, each behind the check for its own
# interface: the kernels differ in how a folder keeps its entries (Linux's
# inode flags, the BSDs' and macOS's chflags), how a file is watched
# (inotify, kqueue), how a run is traced step by step (ptrace's options) and a
# device node made (makedev's header), and only Linux has ACLs and user
# attributes as extended attributes, and private mount namespaces.  Sets
# SCENEINC_TEST_DEFINITIONS.
check_include_file_cxx(sys/sysmacros.h SCENEINC_HAVE_SYS_SYSMACROS_H)
check_cxx_symbol_exists(FS_IOC_GETFLAGS "sys/ioctl.h;linux/fs.h" SCENEINC_HAVE_FS_IOC_GETFLAGS)
check_cxx_symbol_exists(fchflags "sys/stat.h;unistd.h" SCENEINC_HAVE_FCHFLAGS)
check_cxx_symbol_exists(inotify_init1 sys/inotify.h SCENEINC_HAVE_INOTIFY)
check_cxx_symbol_exists(kqueue "sys/types.h;sys/event.h;sys/time.h" SCENEINC_HAVE_KQUEUE)
check_cxx_symbol_exists(lgetxattr sys/xattr.h SCENEINC_HAVE_LGETXATTR)
check_cxx_symbol_exists(MS_PRIVATE sys/mount.h SCENEINC_HAVE_MS_PRIVATE)
check_cxx_symbol_exists(CLONE_NEWNS sched.h SCENEINC_HAVE_CLONE_NEWNS)
# glibc declares ptrace's requests and options as enumerators, which
# check_cxx_symbol_exists cannot see.
check_cxx_source_compiles("#include <sys/ptrace.h>
#include <sys/types.h>
int main() { return ptrace(PTRACE_SETOPTIONS, pid_t{0}, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) > 0; }"
  SCENEINC_HAVE_PTRACE_SETOPTIONS)
set(SCENEINC_TEST_DEFINITIONS)
sceneinc_add_found(SCENEINC_TEST_DEFINITIONS SYS_SYSMACROS_H FS_IOC_GETFLAGS FCHFLAGS INOTIFY
  KQUEUE LGETXATTR PTRACE_SETOPTIONS)
# Whether the platform file sees a file's ACL: the Linux one always, the
# POSIX one where the C library has acl_get_fd (not glibc: libacl has it).
if(SCENEINC_FILE_SYSTEM STREQUAL "linux" OR SCENEINC_HAVE_ACL_GET_FD)
  list(APPEND SCENEINC_TEST_DEFINITIONS SCENEINC_PLATFORM_SEES_ACLS=1)
else()
  list(APPEND SCENEINC_TEST_DEFINITIONS SCENEINC_PLATFORM_SEES_ACLS=0)
endif()
# Whether it sees that a folder keeps its entries: the Linux one always,
# the POSIX one where struct stat has st_flags.
if(SCENEINC_FILE_SYSTEM STREQUAL "linux" OR SCENEINC_HAVE_STAT_ST_FLAGS)
  list(APPEND SCENEINC_TEST_DEFINITIONS SCENEINC_PLATFORM_SEES_FOLDER_FLAGS=1)
else()
  list(APPEND SCENEINC_TEST_DEFINITIONS SCENEINC_PLATFORM_SEES_FOLDER_FLAGS=0)
endif()
if(SCENEINC_HAVE_MS_PRIVATE AND SCENEINC_HAVE_CLONE_NEWNS)
  list(APPEND SCENEINC_TEST_DEFINITIONS SCENEINC_HAVE_MOUNT_NAMESPACES=1)
else()
  list(APPEND SCENEINC_TEST_DEFINITIONS SCENEINC_HAVE_MOUNT_NAMESPACES=0)
endif()
