// The file replacement's hooks for any POSIX system: macOS, the BSDs and
// the rest.  Folders are opened for search, no link names a descriptor
// (/dev/fd entries there are devices), and a mount point is an entry on
// another device than its folder.  A replaced file keeps its owner, group
// and mode; where the system copies a file's ACL and extended attributes
// itself (macOS's fcopyfile) it keeps those too, and elsewhere a file
// with an ACL (seen where the C library has acl_get_fd) is written in
// place.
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

#if SCENEINC_HAVE_FCOPYFILE
#include <copyfile.h>
#endif

#include <cerrno>
#include <cstring>

#include "file_system.h"

namespace sceneinc::platform {

// getentropy first: it says when it has no bytes, where glibc's
// arc4random_buf ends the process instead.
bool random_bytes(void* data, std::size_t size) {
#if SCENEINC_HAVE_GETENTROPY
  return size <= 256 && getentropy(data, size) == 0;
#elif SCENEINC_HAVE_ARC4RANDOM_BUF
  arc4random_buf(data, size);
  return true;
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

int reserve_space(int fd, off_t size, bool& grown) {
#if SCENEINC_HAVE_POSIX_FALLOCATE
  // glibc, where the file system cannot reserve, writes into each block
  // instead, which fails on a descriptor open for writing alone (EBADF)
  // or on a kernel's pseudo-file (ESPIPE): neither can reserve.  POSIX
  // has no call that reserves and keeps the length: the file grows.
  const int err = posix_fallocate(fd, 0, size);
  grown = err == 0;
  return err == EBADF || err == ESPIPE ? EOPNOTSUPP : err;
#else
  // macOS has no posix_fallocate.
  static_cast<void>(fd);
  static_cast<void>(size);
  grown = false;
  return EOPNOTSUPP;
#endif
}

#if SCENEINC_HAVE_FCOPYFILE && SCENEINC_HAVE_ACL_GET_FD
namespace {

// The ACL of the file open as `fd` as text, or null: with errno ENOENT
// where it has none.
char* acl_text(int fd) {
  acl_t acl = acl_get_fd(fd);
  if (acl == nullptr)
    return nullptr;
  char* text = acl_to_text(acl, nullptr);
  acl_free(acl);
  return text;
}

// 0 where the files open as `a` and `b` have the same ACL or none,
// ENOTSUP where they differ, or the errno value of what could not be
// read.
int compare_acls(int a, int b) {
  errno = 0;
  char* one = acl_text(a);
  int err = one == nullptr && errno != ENOENT ? errno : 0;
  char* other = nullptr;
  if (err == 0) {
    errno = 0;
    other = acl_text(b);
    err = other == nullptr && errno != ENOENT ? errno : 0;
  }
  if (err == 0 && ((one == nullptr) != (other == nullptr) ||
                   (one != nullptr && std::strcmp(one, other) != 0)))
    err = ENOTSUP;
  if (one != nullptr)
    acl_free(one);
  if (other != nullptr)
    acl_free(other);
  return err;
}

}  // namespace
#endif

int copy_extended_metadata(int from, int to) {
#if SCENEINC_HAVE_FCOPYFILE && SCENEINC_HAVE_ACL_GET_FD
  if (fcopyfile(from, to, nullptr, COPYFILE_ACL | COPYFILE_XATTR) != 0)
    return errno;
  // The new file may also hold entries it inherited from its folder,
  // which the old one lacks and fcopyfile may keep beside the old ACL: it
  // must have the old file's ACL exactly, or the file is written in place.
  return compare_acls(from, to);
#elif SCENEINC_HAVE_ACL_GET_FD
  static_cast<void>(to);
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
  static_cast<void>(to);
  return 0;
#endif
}

}  // namespace sceneinc::platform
