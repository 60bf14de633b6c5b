#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "replace_file.h"

namespace sceneinc {

namespace {

// The temporary file that a signal must remove, kept where a handler can
// read it without allocating: its folder's descriptor and its name there.
volatile sig_atomic_t pending_folder = -1;
char pending_name[NAME_MAX + 1];

// Every signal whose default ends the process and that a user, a terminal
// or a pipeline sends in ordinary use.
const int kCleanupSignals[] = {SIGHUP,  SIGINT,    SIGTERM, SIGQUIT,
                               SIGPIPE, SIGALRM,   SIGUSR1, SIGUSR2,
                               SIGXCPU, SIGVTALRM, SIGPROF};

extern "C" void remove_pending_and_die(int sig) {
  if (pending_folder >= 0)
    unlinkat(pending_folder, pending_name, 0);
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
  // A signal ignored by whoever started us (nohup) stays ignored: it is
  // put back at once, and held meanwhile, so that it never meets the
  // handler.  Setting SIG_IGN again drops it if it came.
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &action.sa_mask, &old_mask);
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(sig, &action, &old) == 0 && old.sa_handler == SIG_IGN)
      sigaction(sig, &old, nullptr);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

// Holds the cleanup signals back while the pending file and the folder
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

// What a path leads to, found the way the kernel's own walk finds it.
struct Entry {
  enum Kind {
    kFile,     // a regular file: replaced in `folder`
    kNothing,  // no file yet: created in `folder`
    kOther,    // anything else, such as a descriptor: in place
  };
  Kind kind = kOther;
  bool followed = false;  // a link was followed to get here
  int folder = -1;
  std::string name;
  struct statx st {};  // of the entry itself, for kFile

  Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    if (folder >= 0)
      close(folder);
  }
  // The folder, handed on to the caller.
  int take_folder() {
    const int fd = folder;
    folder = -1;
    return fd;
  }
};

// Follows `path` to the entry of the file itself: the kernel resolves each
// folder on the way, and a link at the end is read here, against the
// link's own folder, and followed in turn.  So the file can be replaced in
// the folder that holds it, and the link stays a link.  A link that lives
// on /proc leads to whatever a descriptor names, which can only be written
// through, never replaced.
int find_entry(const char* path, Entry& e) {
  std::string p = path;
  for (int links = 0;; ++links) {
    const std::size_t slash = p.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : p.substr(0, slash + 1);
    e.name = slash == std::string::npos ? p : p.substr(slash + 1);
    const int at = e.folder < 0 ? AT_FDCWD : e.folder;
    const int fd = openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return errno;
    if (e.folder >= 0)
      close(e.folder);
    e.folder = fd;
    if (e.name.empty() || e.name == "." || e.name == "..") {
      e.kind = Entry::kOther;
      return 0;
    }
    if (statx(fd, e.name.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_INO | STATX_MODE, &e.st) != 0) {
      if (errno != ENOENT)
        return errno;
      e.kind = Entry::kNothing;
      return 0;
    }
    if (!S_ISLNK(e.st.stx_mode)) {
      e.kind = S_ISREG(e.st.stx_mode) ? Entry::kFile : Entry::kOther;
      return 0;
    }
    struct statfs fs {};
    // PROC_SUPER_MAGIC: a link such as /proc/self/fd/1 names a descriptor.
    if (fstatfs(fd, &fs) == 0 && fs.f_type == 0x9fa0) {
      e.kind = Entry::kOther;
      return 0;
    }
    if (links == 40)
      return ELOOP;
    char link[PATH_MAX];
    const ssize_t n = readlinkat(fd, e.name.c_str(), link, sizeof link);
    if (n < 0)
      return errno;
    if (static_cast<std::size_t>(n) >= sizeof link)
      return ENAMETOOLONG;
    p.assign(link, static_cast<std::size_t>(n));
    e.followed = true;
  }
}

bool is_mount_point(const struct statx& st) {
  return (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool same_file(const struct statx& entry, const struct stat& file) {
  return entry.stx_ino == file.st_ino &&
         makedev(entry.stx_dev_major, entry.stx_dev_minor) == file.st_dev;
}

// Opens `path` for writing as fopen(path, "w") does, the kernel judging
// the path as it judges fopen's, but for the cut to nothing: a file written
// in place is cut at its first write, so that a run that ends before it
// writes (a refused SOURCE_DATE_EPOCH) leaves it whole.
int open_judged(const char* path, int& fd, struct stat& st) {
  fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0 && fstat(fd, &st) == 0)
    return 0;
  const int err = errno;
  if (fd >= 0)
    close(fd);
  fd = -1;
  return err;
}

// Writes through `fd`, the target as the kernel let us open it.
int write_in_place(Replacement& r, int fd, const struct stat& st) {
  r.fd = fd;
  r.truncate = S_ISREG(st.st_mode);
  return 0;
}

// Creates "name.XXXXXX.tmp" in the target's folder with `mode`.
int create_temp(Replacement& r, int folder, const std::string& name,
                mode_t mode) {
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
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = temp_name(std::string(), name, state);
    const SignalsHeld held;
    const int fd =
        openat(folder, temp.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
      std::memcpy(pending_name, temp.c_str(), temp.size() + 1);
      pending_folder = folder;
      r.fd = fd;
      r.folder = folder;
      r.name = name;
      r.temp = temp;
      return 0;
    }
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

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

// The new file takes over what the old one had: its owner where we may
// give it away, else at least its group; its ACL and user attributes; its
// permission bits, but a set-ID bit only where the owner or group it names
// is the old one's.
int keep_metadata(int temp, int old_fd, const struct stat& old) {
  struct stat now {};
  if (fstat(temp, &now) != 0)
    return errno;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    // Only the superuser may give a file away; a member of the old group
    // may still hand the file to that group.
    if (fchown(temp, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid) {
      const int ignored = fchown(temp, static_cast<uid_t>(-1), old.st_gid);
      static_cast<void>(ignored);
    }
    if (fstat(temp, &now) != 0)
      return errno;
  }
  mode_t mode = old.st_mode & 07777;
  if (now.st_uid != old.st_uid)
    mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != old.st_gid)
    mode &= ~static_cast<mode_t>(S_ISGID);

  std::string names;
  int err = attribute_names(old_fd, names);
  bool acl = false;
  for (std::size_t at = 0; err == 0 && at < names.size();
       at = names.find('\0', at) + 1)
    acl = acl || std::strcmp(names.c_str() + at, kAccessAcl) == 0;
  // The ACL goes first, since it sets the permission bits with it: the
  // group's bits of a mode with an ACL are its mask, never to be set on a
  // file without it.  A new file in a folder with a default ACL gets an
  // ACL of its own, which goes when the old file had none.
  if (err == 0 && acl)
    err = copy_attribute(old_fd, temp, kAccessAcl);
  else if (err == 0 && fgetxattr(temp, kAccessAcl, nullptr, 0) >= 0 &&
           fremovexattr(temp, kAccessAcl) != 0)
    err = errno;
  // The bits before the user attributes: only a file its owner may write
  // takes them, and the umask may have left the new one without.
  if (err == 0 && fchmod(temp, mode) != 0)
    err = errno;
  for (std::size_t at = 0; err == 0 && at < names.size();
       at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    if (std::strncmp(name, "user.", 5) == 0)
      err = copy_attribute(old_fd, temp, name);
  }
  return err;
}

// The old file is `old_fd`, opened as the kernel judged the path.
int replace_file(Replacement& r, Entry& e, int old_fd, const struct stat& old) {
  int err = create_temp(r, e.folder, e.name, 0600);
  if (err == EACCES || err == EPERM || err == EROFS || err == ENOENT) {
    // No new file can be made in that folder (its permissions, or a file
    // system such as /proc that makes none), but the old one is writable.
    return write_in_place(r, old_fd, old);
  }
  if (err == 0) {
    e.take_folder();
    err = keep_metadata(r.fd, old_fd, old);
    if (err != 0)
      abandon_replace(r);
  }
  close(old_fd);
  return err;
}

}  // namespace

void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The lowest free descriptor is the one that is missing.  Without a
    // null device (an empty /dev), the root folder fills it: nothing can
    // be written there.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
        open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0)
      open("/", O_PATH | O_DIRECTORY);
  }
}

int begin_replace(Replacement& r, const char* path) {
  // A file size limit then fails the write, which is reported, instead of
  // killing the process without a word.
  signal(SIGXFSZ, SIG_IGN);
  r = Replacement();
  const std::size_t length = std::strlen(path);
  if (length == 0)
    return ENOENT;

  // The kernel judges the path as typed before anything here follows a
  // link, as it would judge fopen(path, "w"): the links it may follow in a
  // shared folder (fs.protected_symlinks), the files it may open for
  // writing (fs.protected_regular), permissions and read-only mounts.
  struct stat old {};
  const bool exists = stat(path, &old) == 0;
  if (!exists && errno != ENOENT)
    return errno;
  int old_fd = -1;
  if (exists || path[length - 1] == '/') {
    if (const int err = open_judged(path, old_fd, old); err != 0)
      return err;
  }

  install_cleanup();
  Entry e;
  if (const int err = find_entry(path, e); err != 0) {
    if (old_fd >= 0)
      close(old_fd);
    return err;
  }
  if (e.kind == Entry::kNothing && !e.followed) {
    if (old_fd >= 0)
      close(old_fd);  // gone meanwhile: a new file takes its place
    const int err = create_temp(r, e.folder, e.name, 0666);
    if (err == 0)
      e.take_folder();
    return err;
  }
  // A link to no file, which the kernel has not judged, since another may
  // have been put in place after its look, or a file made meanwhile: the
  // kernel opens the path as typed, as fopen would, making the file where
  // it must, and that is then replaced.
  if (old_fd < 0) {
    if (const int err = open_judged(path, old_fd, old); err != 0)
      return err;
    if (e.kind == Entry::kNothing &&
        statx(e.folder, e.name.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_INO | STATX_MODE, &e.st) == 0)
      e.kind = S_ISREG(e.st.stx_mode) ? Entry::kFile : Entry::kOther;
  }
  // Not a file (a device, a FIFO), a file on /proc or behind a mount point,
  // or a walk that found another file than the kernel opened: what the
  // kernel opened is written in place.
  if (e.kind != Entry::kFile || !same_file(e.st, old) || is_mount_point(e.st))
    return write_in_place(r, old_fd, old);
  return replace_file(r, e, old_fd, old);
}

int write_all(Replacement& r, const char* data, std::size_t n) {
  if (r.truncate) {
    if (ftruncate(r.fd, 0) != 0)
      return errno;
    r.truncate = false;
  }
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
    if (renameat(r.folder, r.temp.c_str(), r.folder, r.name.c_str()) == 0) {
      pending_folder = -1;
      r.temp.clear();
      close(r.folder);
      r.folder = -1;
      return 0;
    }
    err = errno;
  }
  abandon_replace(r);
  return err;
}

void abandon_replace(Replacement& r) {
  if (r.fd >= 0)
    close(r.fd);
  r.fd = -1;
  if (!r.temp.empty()) {
    const SignalsHeld held;
    unlinkat(r.folder, r.temp.c_str(), 0);
    pending_folder = -1;
    r.temp.clear();
  }
  if (r.folder >= 0)
    close(r.folder);
  r.folder = -1;
}

}  // namespace sceneinc
