// The POSIX body of file_io.h.
#include <fcntl.h>
#include <sys/file.h>
#if SCENEINC_HAVE_MADV_POPULATE_WRITE
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "file_io.h"
#include "file_system.h"

namespace sceneinc::io {

namespace {

// The one write loop: at `at`, or where the file stands for a negative
// `at`.
int write_loop(int fd, const char* data, std::size_t n, off_t at,
               std::size_t* done) {
  while (n > 0) {
    const ssize_t written =
        at < 0 ? write(fd, data, n) : pwrite(fd, data, n, at);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return errno;
    if (written == 0)
      return EIO;
    data += written;
    n -= static_cast<std::size_t>(written);
    if (at >= 0)
      at += static_cast<off_t>(written);
    if (done != nullptr)
      *done += static_cast<std::size_t>(written);
  }
  return 0;
}

// A file system that cannot reserve room (NFS before 4.2, ZFS on some
// systems), or a kernel without the call.
bool cannot_reserve(int err) {
#if EOPNOTSUPP != ENOTSUP
  if (err == EOPNOTSUPP)
    return true;
#endif
  return err == ENOTSUP || err == EINVAL || err == ENOSYS;
}

// The lock belongs to the open file description where the system has such
// locks (F_OFD_SETLK): closing another descriptor of the same file, such
// as the one the old bytes are read through, must not let it go.
bool take_lock(int fd, bool lock) {
#ifdef F_OFD_SETLK
  struct flock l {};
  l.l_type = lock ? F_WRLCK : F_UNLCK;
  l.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &l) == 0;
#else
  return flock(fd, (lock ? LOCK_EX : LOCK_UN) | LOCK_NB) == 0;
#endif
}

}  // namespace

int write_fully(File f, const char* data, std::size_t n, std::size_t* done) {
  return write_loop(f, data, n, -1, done);
}

int write_fully_at(File f, const char* data, std::size_t n, std::uint64_t at,
                   std::size_t* done) {
  return write_loop(f, data, n, static_cast<off_t>(at), done);
}

int read_at(File f, char* data, std::size_t n, std::uint64_t at,
            std::size_t& got) {
  got = 0;
  while (got < n) {
    const ssize_t read =
        pread(f, data + got, n - got, static_cast<off_t>(at + got));
    if (read < 0 && errno == EINTR)
      continue;
    if (read < 0)
      return errno;
    if (read == 0)
      break;
    got += static_cast<std::size_t>(read);
  }
  return 0;
}

int rewind(File f) {
  return lseek(f, 0, SEEK_SET) < 0 && errno != ESPIPE ? errno : 0;
}

int size_of(File f, std::uint64_t& size) {
  struct stat st {};
  if (fstat(f, &st) != 0)
    return errno;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int set_length(File f, std::uint64_t length) {
  return ftruncate(f, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

int reserve(File f, std::uint64_t length, bool& grown) {
  const int err = platform::reserve_space(f, static_cast<off_t>(length), grown);
  return cannot_reserve(err) ? 0 : err;
}

int try_lock(File f, bool& busy) {
  busy = false;
  if (take_lock(f, true))
    return 0;
  busy = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ||
         errno == EINTR;
  return busy ? EAGAIN : errno;
}

void unlock(File f) { take_lock(f, false); }

int close_check(File f) {
  const int copy = dup(f);
  return copy < 0 || close(copy) != 0 ? errno : 0;
}

void pause_ms(unsigned ms) {
  const timespec pause{static_cast<time_t>(ms / 1000),
                       static_cast<long>(ms % 1000) * 1'000'000};
  nanosleep(&pause, nullptr);
}

void fault_in(char* data, std::size_t size) {
#if SCENEINC_HAVE_MADV_POPULATE_WRITE
  // The whole pages within the memory: a kernel before 5.14 refuses the
  // advice (EINVAL), and the pages are then faulted in as they are
  // written.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::size_t skip = (page - start % page) % page;
  const std::size_t cut = (start + size) % page;
  if (size > skip + cut)
    madvise(data + skip, size - skip - cut, MADV_POPULATE_WRITE);
#else
  static_cast<void>(data);
  static_cast<void>(size);
#endif
}

}  // namespace sceneinc::io
