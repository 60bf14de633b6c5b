# The tests' own configure probes, which the tests and the benchmark
# include after the product's checks (cmake/platform_checks.cmake), whose
# results and helpers they read.  None on Windows.
if(WIN32)
  set(SCENEINC_TEST_DEFINITIONS)
  return()
endif()
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckIncludeFileCXX)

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
