// The file replacement's hooks on Linux: O_PATH folders, procfs, statx's
// mount and append-only attributes, ACLs and user attributes.  Where statx
// cannot answer (a kernel before 4.11, a seccomp filter that refuses it, a
// want of memory), mount numbers come from name_to_handle_at and the inode
// flags through an ioctl; a C library without the statx wrapper (musl
// before 1.2.5) makes the call itself.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#if SCENEINC_HAVE_GETRANDOM
#include <sys/random.h>
#endif
#if !SCENEINC_HAVE_STATX && SCENEINC_HAVE_STATX_SYSCALL
#include <linux/stat.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "file_system.h"

namespace sceneinc::platform {

namespace {

// Fills `out` with what `call(data, size)` gives, however long: the size
// is asked for first, and asked again if it grew meanwhile (ERANGE).
template <typename Call>
int read_sized(std::string& out, Call call) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0)
      return errno;
    out.resize(static_cast<std::size_t>(size));
    const ssize_t n = call(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE)
      return errno;
  }
}

const char kAccessAcl[] = "system.posix_acl_access";

// The names of `fd`'s extended attributes, a NUL after each; none where
// the file system has no such thing.
int attribute_names(int fd, std::string& names) {
  const int err = read_sized(names, [fd](char* data, std::size_t size) {
    return flistxattr(fd, data, size);
  });
  return err == ENOTSUP ? 0 : err;
}

int copy_attribute(int from, int to, const char* name) {
  std::string value;
  const int err = read_sized(value, [from, name](char* data, std::size_t size) {
    return fgetxattr(from, name, data, size);
  });
  if (err == ENODATA)
    return 0;  // gone meanwhile
  if (err != 0)
    return err;
  return fsetxattr(to, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// What statx knows of `name` in `folder` (the folder itself for an empty
// name): whether it is a mount's root (`mount`), else whether it is
// append-only or immutable, in `set`.  False where statx cannot answer or
// does not know that attribute there.
bool statx_answers(int folder, const char* name, bool mount, bool& set) {
#if SCENEINC_HAVE_STATX || SCENEINC_HAVE_STATX_SYSCALL
  struct statx x {};
  const int flags = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
#if SCENEINC_HAVE_STATX
  if (statx(folder, name, flags, 0, &x) != 0)
    return false;
#else
  if (syscall(SYS_statx, folder, name, flags, 0u, &x) != 0)
    return false;
#endif
  const auto wanted = static_cast<std::uint64_t>(
      mount ? STATX_ATTR_MOUNT_ROOT : STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
  if ((x.stx_attributes_mask & wanted) != wanted)
    return false;
  set = (x.stx_attributes & wanted) != 0;
  return true;
#else
  static_cast<void>(folder);
  static_cast<void>(name);
  static_cast<void>(mount);
  static_cast<void>(set);
  return false;
#endif
}

// The number of the mount `name` in `folder` is on (the folder itself for
// an empty name), or -1.
int mount_of(int folder, const char* name) {
  alignas(file_handle) unsigned char room[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* handle = new (room) file_handle{};
  handle->handle_bytes = MAX_HANDLE_SZ;
  int id = -1;
  const int flags = *name == '\0' ? AT_EMPTY_PATH : 0;
  return name_to_handle_at(folder, name, handle, &id, flags) == 0 ? id : -1;
}

// ioctl's request is an unsigned long in glibc and an int in musl.
template <typename Request>
int get_flags(int (*call)(int, Request, ...), int fd, int& flags) {
  return call(fd, static_cast<Request>(FS_IOC_GETFLAGS), &flags);
}

// An inode flags call that this file system does not have: it has no
// such flags, which is an answer.
bool has_no_flags(int err) {
#if EOPNOTSUPP != ENOTSUP
  if (err == EOPNOTSUPP)
    return true;
#endif
  return err == ENOTTY || err == ENOTSUP || err == EINVAL;
}

}  // namespace

bool random_bytes(void* data, std::size_t size) {
#if SCENEINC_HAVE_GETRANDOM
  return getrandom(data, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
#else
  static_cast<void>(data);
  static_cast<void>(size);
  return false;
#endif
}

int open_folder(int at, const char* path) {
  return openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool links_name_descriptors(int folder) {
  struct statfs fs {};
  return fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Where neither statx nor the mount numbers answer, the entry is taken
// for a mount point: written in place, it cannot fail at the rename.
bool is_mount_point(int folder, const char* name, const struct stat& st) {
  if (bool root = false; statx_answers(folder, name, true, root))
    return root;
  if (on_another_device(folder, st))
    return true;
  // A file mounted from its folder's own file system is on a mount of its
  // own.
  const int entry = mount_of(folder, name);
  const int own = entry >= 0 ? mount_of(folder, "") : -1;
  return entry < 0 || own < 0 || entry != own;
}

// Where neither statx nor the inode flags answer, the folder is taken to
// keep its entries: a file written in place leaves no temporary file that
// the folder might not let go.
bool keeps_its_entries(int folder) {
  if (bool kept = false; statx_answers(folder, "", false, kept))
    return kept;
  // The inode flags are read through a descriptor opened for reading.
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return true;
  int flags = 0;
  const int err = get_flags(ioctl, fd, flags) == 0 ? 0 : errno;
  close(fd);
  if (err != 0)
    return !has_no_flags(err);
  return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// fallocate itself: glibc's posix_fallocate, where the file system cannot
// reserve, writes a zero into each block instead, which needs a read right
// the judged descriptor lacks, and changes the file before its old bytes
// are kept.  The length is kept, so that a run killed before its write
// leaves the old text as it was, not padded with zeros; a file system that
// reserves only by growing the file (a FUSE one) is let grow.
int reserve_space(int fd, off_t size, bool& grown) {
  grown = false;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
    return 0;
  if (errno != EOPNOTSUPP)
    return errno;
  if (fallocate(fd, 0, 0, size) != 0)
    return errno;
  grown = true;
  return 0;
}

int copy_extended_metadata(int from, int to) {
  std::string names;
  int err = attribute_names(from, names);
  bool acl = false;
  for (std::size_t at = 0; err == 0 && at < names.size();
       at = names.find('\0', at) + 1)
    acl = acl || std::strcmp(names.c_str() + at, kAccessAcl) == 0;
  // A new file in a folder with a default ACL gets an ACL of its own,
  // which goes when the old file had none.
  if (err == 0 && acl)
    err = copy_attribute(from, to, kAccessAcl);
  else if (err == 0 && fgetxattr(to, kAccessAcl, nullptr, 0) >= 0 &&
           fremovexattr(to, kAccessAcl) != 0)
    err = errno;
  for (std::size_t at = 0; err == 0 && at < names.size();
       at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    if (std::strncmp(name, "user.", 5) == 0)
      err = copy_attribute(from, to, name);
  }
  return err;
}

}  // namespace sceneinc::platform
