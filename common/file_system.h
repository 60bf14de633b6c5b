// What the file replacement asks of the file system beyond POSIX.1-2008:
// the hooks below, which file_system_linux.cc answers with Linux's own
// calls and file_system_portable.cc with the portable forms that serve
// macOS, the BSDs and any other POSIX system; and on_another_device, the
// portable mount test that both files may use.
#ifndef SCENEINC_FILE_SYSTEM_H_
#define SCENEINC_FILE_SYSTEM_H_

#include <sys/stat.h>

#include <cstddef>

namespace sceneinc::platform {

// Fills `data` with `size` random bytes for a temporary file's name; false
// where none can be had.
[[nodiscard]] bool random_bytes(void* data, std::size_t size);

// Opens the folder `path`, relative to `at`, to find entries in it and to
// make, rename and remove files there: a descriptor, or -1 and errno.
[[nodiscard]] int open_folder(int at, const char* path);

// True when the links in `folder` name descriptors (/proc/self/fd/1): such
// a link leads to whatever the descriptor is open on, never to a path.
bool links_name_descriptors(int folder);

// True when `name` in `folder`, whose status is `st`, is a mount point: a
// file mounted there cannot be renamed over.
bool is_mount_point(int folder, const char* name, const struct stat& st);

// The portable test for a mount point: an entry on another device than
// its folder.  A file mounted from the folder's own file system passes it.
inline bool on_another_device(int folder, const struct stat& st) {
  struct stat f {};
  return fstat(folder, &f) == 0 && f.st_dev != st.st_dev;
}

// True when `folder` keeps every entry it has (append-only or immutable):
// no file in it can be renamed over, nor a temporary file removed.
bool keeps_its_entries(int folder);

// Gives the file `to` the ACL and user attributes of the file `from`, and
// takes from `to` an ACL that `from` lacks (one inherited from its
// folder).  0, or the errno value of what could not be read or set.
[[nodiscard]] int copy_extended_metadata(int from, int to);

// Reserves the space for the first `size` bytes of the file `fd`, so that
// writing them cannot run out of room: 0, or the errno value.  EOPNOTSUPP
// or EINVAL where the file system cannot reserve.  The file keeps its
// length where the system can reserve so; else `grown` says that it may
// have grown to `size`, the new bytes zeros.
[[nodiscard]] int reserve_space(int fd, off_t size, bool& grown);

}  // namespace sceneinc::platform

#endif  // SCENEINC_FILE_SYSTEM_H_
