// The file replacement's hooks for any POSIX system: macOS, the BSDs and
// the rest.  Folders are opened for search, no link names a descriptor
// (/dev/fd entries there are devices), a mount point is an entry on
// another device than its folder, and no extended metadata is carried:
// a replaced file there keeps its owner, group and mode, not its extended
// attributes, and a file with an ACL (seen where the C library has
// acl_get_fd) is written in place.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#if SCENEINC_HAVE_SYS_RANDOM_H
#include <sys/random.h>
#endif
#if SCENEINC_HAVE_ACL_GET_FD
#include <sys/acl.h>
#include <sys/types.h>
#endif

#include <cerrno>

#include "replace_file_platform.h"

namespace sceneinc::platform {

bool random_bytes(void* data, std::size_t size) {
#if SCENEINC_HAVE_ARC4RANDOM_BUF
  arc4random_buf(data, size);
  return true;
#elif SCENEINC_HAVE_GETENTROPY
  return size <= 256 && getentropy(data, size) == 0;
#else
  static_cast<void>(data);
  static_cast<void>(size);
  return false;
#endif
}

int open_folder(int at, const char* path) {
#ifdef O_SEARCH
  const int search = O_SEARCH;
#else
  const int search = O_RDONLY;
#endif
  return openat(at, path, search | O_DIRECTORY | O_CLOEXEC);
}

bool links_name_descriptors(int /*folder*/) { return false; }

bool is_mount_point(int folder, const char* /*name*/, const struct stat& st) {
  return on_another_device(folder, st);
}

bool keeps_its_entries(int folder) {
#if SCENEINC_HAVE_STAT_ST_FLAGS
  struct stat st {};
  unsigned long kept = 0;
#ifdef UF_APPEND
  kept |= UF_APPEND | UF_IMMUTABLE;
#endif
#ifdef SF_APPEND
  kept |= SF_APPEND | SF_IMMUTABLE;
#endif
  return fstat(folder, &st) == 0 && (st.st_flags & kept) != 0;
#else
  static_cast<void>(folder);
  return false;
#endif
}

int reserve_space(int fd, off_t size) {
#if SCENEINC_HAVE_POSIX_FALLOCATE
  // glibc, where the file system cannot reserve, writes into each block
  // instead, which fails on a descriptor open for writing alone (EBADF)
  // or on a kernel's pseudo-file (ESPIPE): neither can reserve.
  const int err = posix_fallocate(fd, 0, size);
  return err == EBADF || err == ESPIPE ? EOPNOTSUPP : err;
#else
  // macOS has no posix_fallocate.
  static_cast<void>(fd);
  static_cast<void>(size);
  return EOPNOTSUPP;
#endif
}

int copy_extended_metadata(int from, int /*to*/) {
#if SCENEINC_HAVE_ACL_GET_FD
  // An ACL cannot be carried here, and the group bits of a file that has
  // one may be its mask, wider than the group's own entry: such a file is
  // written in place.  macOS gives no ACL where a file has none; FreeBSD
  // gives one that only restates the mode.
  acl_t acl = acl_get_fd(from);
  if (acl == nullptr)
    return 0;
  int trivial = 0;
#if SCENEINC_HAVE_ACL_IS_TRIVIAL_NP
  if (acl_is_trivial_np(acl, &trivial) != 0)
    trivial = 0;
#endif
  acl_free(acl);
  return trivial != 0 ? 0 : ENOTSUP;
#else
  static_cast<void>(from);
  return 0;
#endif
}

}  // namespace sceneinc::platform
