#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "standard_streams.h"

namespace sceneinc {

namespace {

// The pipe that stands in for a closed standard stream: writes to it
// fail, and a path to it (/dev/stdout) is refused.
dev_t filler_device;
ino_t filler_inode;
bool have_filler = false;

}  // namespace

void open_standard_streams() {
  bool closed[3];
  for (int fd = 0; fd <= 2; ++fd)
    closed[fd] = fcntl(fd, F_GETFD) < 0 && errno == EBADF;
  if (!closed[0] && !closed[1] && !closed[2])
    return;
  // Each closed stream takes the read end of a pipe whose write end is
  // gone: it reads nothing, every write to it fails, and a path that names
  // it (/dev/stdout) is refused, where the null device would take a file's
  // text in silence.  The pipe's own descriptors land in the lowest free
  // places, closed streams among them, which the read end then fills.
  int ends[2];
  struct stat st {};
  if (pipe(ends) == 0 && fstat(ends[0], &st) == 0) {
    filler_device = st.st_dev;
    filler_inode = st.st_ino;
    have_filler = true;
    for (int fd = 0; fd <= 2; ++fd)
      if (closed[fd])
        dup2(ends[0], fd);
    for (const int end : ends)
      if (end > 2)
        close(end);
    return;
  }
  // No pipe to be had: the root folder, where nothing can be written.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
      open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool is_closed_stream(const struct stat& st) {
  return have_filler && S_ISFIFO(st.st_mode) && st.st_dev == filler_device &&
         st.st_ino == filler_inode;
}

}  // namespace sceneinc
