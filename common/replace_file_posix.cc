#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "replace_file.h"

namespace sceneinc {

namespace {

// The temporary file that SIGHUP, SIGINT or SIGTERM must remove, kept
// where a signal handler can read it without allocating.
char pending[PATH_MAX];
volatile sig_atomic_t have_pending = 0;

const int kCleanupSignals[] = {SIGHUP, SIGINT, SIGTERM};

extern "C" void remove_pending_and_die(int sig) {
  if (have_pending != 0)
    unlink(pending);
  // Dying by the same signal tells the caller what happened.
  signal(sig, SIG_DFL);
  raise(sig);
}

sigset_t cleanup_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals)
    sigaddset(&set, sig);
  return set;
}

void install_cleanup() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_pending_and_die;
  action.sa_mask = cleanup_set();
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      sigaction(sig, &action, nullptr);
  }
}

// Holds the cleanup signals back while the pending name and the folder
// may disagree.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = cleanup_set();
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

void forget_pending(const std::string& temp) {
  if (have_pending != 0 && temp == pending)
    have_pending = 0;
}

// "dir/" of "dir/name", "" of "name".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool names_a_descriptor(const std::string& path) {
  return path.compare(0, 6, "/proc/") == 0 ||
         path.compare(0, 8, "/dev/fd/") == 0;
}

int open_in_place(Replacement& r, const char* path) {
  r.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (r.fd < 0)
    return errno;
  r.target = path;
  return 0;
}

// Creates "name.XXXXXX.tmp" beside the target, with the permission bits a
// new target would get (0666 less the umask).
int create_temp(Replacement& r, const std::string& target) {
  std::uint64_t state = 0;
  if (getrandom(&state, sizeof state, GRND_NONBLOCK) != sizeof state) {
    // No random bytes to be had: the clock and the process make names that
    // rarely meet, and O_EXCL settles it when they do.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
            (static_cast<std::uint64_t>(getpid()) << 40);
  }
  const std::string folder = folder_of(target), name = name_of(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = temp_name(folder, name, state);
    if (temp.size() >= sizeof pending)
      return ENAMETOOLONG;
    const SignalsHeld held;
    const int fd =
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::memcpy(pending, temp.c_str(), temp.size() + 1);
      have_pending = 1;
      r.fd = fd;
      r.temp = temp;
      return 0;
    }
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

// The replacement takes over the old file's owner (where we may give it
// away) and its permission bits.  Most often the new file has them
// already, and setting them again would cost a write of its inode.
int keep_owner_and_mode(int fd, const struct stat& old) {
  struct stat now {};
  if (fstat(fd, &now) != 0)
    return errno;
  if (old.st_uid != now.st_uid || old.st_gid != now.st_gid) {
    // Only the superuser may give a file away; where we may not, a file
    // of our own is as good.
    const int ignored = fchown(fd, old.st_uid, old.st_gid);
    static_cast<void>(ignored);
  }
  if ((now.st_mode & 07777) == (old.st_mode & 07777))
    return 0;
  return fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

int begin_replace(Replacement& r, const char* path) {
  // A file size limit then fails the write, which is reported, instead of
  // killing the process without a word.
  signal(SIGXFSZ, SIG_IGN);
  r = Replacement();
  const std::size_t length = std::strlen(path);
  if (length == 0)
    return ENOENT;
  if (path[length - 1] == '/' || names_a_descriptor(path))
    return open_in_place(r, path);

  // Follow symbolic links to the file itself, so that the link stays a
  // link and the file is replaced in its own folder.
  std::string target = path;
  struct stat st {};
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (lstat(target.c_str(), &st) != 0)
      break;  // a new file, or a fault that creating it will report
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (hops == 40)
      return ELOOP;
    char link[PATH_MAX];
    const ssize_t n = readlink(target.c_str(), link, sizeof link);
    if (n < 0)
      return errno;
    if (static_cast<std::size_t>(n) >= sizeof link)
      return ENAMETOOLONG;
    const std::string to(link, static_cast<std::size_t>(n));
    target = to.compare(0, 1, "/") == 0 ? to : folder_of(target) + to;
    if (names_a_descriptor(target))
      return open_in_place(r, path);
  }
  if (exists && !S_ISREG(st.st_mode))
    return open_in_place(r, path);
  // A file we may not write is refused, as writing it in place would be.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return errno;

  install_cleanup();
  int err = create_temp(r, target);
  if (err == 0) {
    r.target = target;
    if (exists && (err = keep_owner_and_mode(r.fd, st)) != 0)
      abandon_replace(r);
    return err;
  }
  // No new file can be made in that folder, but the old one is writable.
  if (exists && (err == EACCES || err == EPERM || err == EROFS))
    return open_in_place(r, target.c_str());
  return err;
}

int write_all(Replacement& r, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = write(r.fd, data, n);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return errno;
    if (written == 0)
      return EIO;
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return 0;
}

int finish_replace(Replacement& r) {
  int err = 0;
  if (close(r.fd) != 0 && errno != EINTR)
    err = errno;
  r.fd = -1;
  if (r.temp.empty())
    return err;
  if (err == 0) {
    const SignalsHeld held;
    if (rename(r.temp.c_str(), r.target.c_str()) == 0) {
      forget_pending(r.temp);
      r.temp.clear();
      return 0;
    }
    err = errno;
  }
  abandon_replace(r);
  return err;
}

void prefault(char* data, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
  // Whole pages only.  A kernel older than 5.14 refuses the advice, and the
  // pages are then faulted in one at a time as they are written.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t skip =
      (page - reinterpret_cast<std::uintptr_t>(data) % page) % page;
  if (n >= skip + page)
    madvise(data + skip, (n - skip) / page * page, MADV_POPULATE_WRITE);
#else
  static_cast<void>(data);
  static_cast<void>(n);
#endif
}

void abandon_replace(Replacement& r) {
  if (r.fd >= 0)
    close(r.fd);
  r.fd = -1;
  if (!r.temp.empty()) {
    const SignalsHeld held;
    unlink(r.temp.c_str());
    forget_pending(r.temp);
    r.temp.clear();
  }
}

}  // namespace sceneinc
