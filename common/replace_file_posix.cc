// Replacing a file, on any POSIX system.  The steps of a run:
//
//   1. walk     find the entry the path leads to, in the folder that holds
//               it, following a link at the end (find_entry);
//   2. judge    open the path as typed, as fopen(path, "w") would but for
//               the cut, so that the kernel refuses exactly what it would
//               refuse fopen (open_judged);
//   3. decide   replace the file whole where the new one can be all that
//               the old one was, else write in place (choose_route, asked
//               by begin_replace as each finding comes in);
//   4. make     a temporary file beside it, open to its owner alone
//               until it has the old one's owner and group, ACL and
//               attributes, and last its mode (make_new_file);
//   5. finish   rename it over the old one, then let the judged descriptor
//               go (finish_replace).
//
// Written in place, whole at the finish (write_in_place_file): a regular
// file the new one cannot stand in for.  What a failed or stopped run
// removes is noted in unfinished_files.h; what the system offers beyond
// POSIX.1-2008 comes from the hooks of file_system.h.  doc/replacing.md
// has every rule and why it holds.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "file_system.h"
#include "replace_file.h"
#include "unfinished_files.h"

namespace sceneinc {

namespace {

using unfinished::SignalsHeld;

static_assert(kTempNameKept + sizeof kTempSuffix <= unfinished::kNameRoom,
              "a temporary file's name fits where the handler keeps it");

// Linux's own bound on the links a path may take (MAXSYMLINKS): beyond
// it, a walk ends with ELOOP, as the kernel's does.
constexpr int kLinkLimit = 40;

// The pipe that stands in for a closed standard stream: writes to it
// fail, and a path to it (/dev/stdout) is refused.
dev_t filler_device;
ino_t filler_inode;
bool have_filler = false;

// What a path leads to, found the way the kernel's own walk finds it.
struct Entry {
  enum Kind {
    kFile,     // a regular file: replaced in `folder`
    kNothing,  // no file yet: the judged open makes it in `folder`
    kOther,    // anything else, such as a descriptor: in place
  };
  Kind kind = kOther;
  int folder = -1;
  std::string name;
  std::string shown;  // the folder as the path and its links name it, for
                      // a message: "" or ending in '/'
  struct stat st {};  // of the entry itself, as the walk last looked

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

int look_up(Entry& e) {
  if (fstatat(e.folder, e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0)
    return 0;
  if (errno != ENOENT)
    return errno;
  e.kind = Entry::kNothing;
  return 0;
}

// Step 1: follows `path` to the entry of the file itself.  The kernel
// resolves each folder on the way, opened as "folder/." so that a link to
// a folder is judged as a folder on the way, as in fopen's walk; a link at
// the end is read here, against the link's own folder, and followed in
// turn.  So the file can be replaced in the folder that holds it, and the
// link stays a link.
int find_entry(const char* path, Entry& e) {
  std::string p = path;
  std::string base;  // as shown: the folder a relative link is read in
  for (int links = 0;; ++links) {
    const std::size_t slash = p.rfind('/');
    e.name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (e.name.empty() || e.name == "." || e.name == "..") {
      e.kind = Entry::kOther;  // a folder: the judged open says so
      return 0;
    }
    const std::string prefix =
        slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    e.shown = (p.rfind('/', 0) == 0 ? std::string() : base) + prefix;
    const std::string folder = prefix + ".";
    const int fd = platform::open_folder(e.folder < 0 ? AT_FDCWD : e.folder,
                                         folder.c_str());
    if (fd < 0)
      return errno;
    if (e.folder >= 0)
      close(e.folder);
    e.folder = fd;
    if (const int err = look_up(e); err != 0 || e.kind == Entry::kNothing)
      return err;
    if (!S_ISLNK(e.st.st_mode)) {
      e.kind = S_ISREG(e.st.st_mode) ? Entry::kFile : Entry::kOther;
      return 0;
    }
    if (platform::links_name_descriptors(fd)) {
      e.kind = Entry::kOther;
      return 0;
    }
    if (links == kLinkLimit)
      return ELOOP;
    char link[PATH_MAX];
    const ssize_t n = readlinkat(fd, e.name.c_str(), link, sizeof link);
    if (n < 0)
      return errno;
    if (static_cast<std::size_t>(n) >= sizeof link)
      return ENAMETOOLONG;
    p.assign(link, static_cast<std::size_t>(n));
    base = e.shown;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// A closed standard stream, filled at the start, named as the target.
int refuse_filler(const struct stat& st) {
  return have_filler && S_ISFIFO(st.st_mode) && st.st_dev == filler_device &&
                 st.st_ino == filler_inode
             ? EBADF
             : 0;
}

// Step 2: the kernel's judgement of the path as typed: the links it may
// follow in a shared folder (fs.protected_symlinks), the files it may open
// for writing there (fs.protected_regular), permissions, read-only mounts.
// The file is not cut here but at the first write, so that a run that
// ends before it writes leaves it whole.
int open_judged(const char* path, Replacement& r, struct stat& st,
                int extra_flags = 0) {
  r.judged =
      open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | extra_flags, 0666);
  if (r.judged < 0)
    return errno;
  if (fstat(r.judged, &st) != 0)
    return errno;
  return refuse_filler(st);
}

// The file status flags the judged open added (O_NONBLOCK) are dropped
// again, once a file it made is noted.
int drop_open_flags(int fd) { return fcntl(fd, F_SETFL, 0) == 0 ? 0 : errno; }

// The judged open where the walk found no file, so that it makes one.  If
// the walk finds that one, it is replaced, and noted before any signal can
// end the run, to be removed if the run fails while it is still empty.
int open_new(const char* path, Replacement& r, struct stat& st, Entry& e) {
  const SignalsHeld held;
  // Never waiting with the signals held: a FIFO put in the file's place
  // since the walk (which found nothing) fails the open at once.
  int err = open_judged(path, r, st, O_NONBLOCK);
  // A file the open has just made is never left for want of one look at
  // it: a failed look is tried once more.
  if (err != 0 && r.judged >= 0 && fstat(r.judged, &st) == 0)
    err = refuse_filler(st);
  if (err != 0)
    return err;
  e.kind = Entry::kOther;
  if (look_up(e) != 0 || e.kind == Entry::kNothing || !same_file(e.st, st) ||
      !S_ISREG(e.st.st_mode)) {
    e.kind = Entry::kOther;
    return drop_open_flags(r.judged);
  }
  e.kind = Entry::kFile;
  unfinished::note_made(e.folder, e.name.c_str(), e.st);
  return drop_open_flags(r.judged);
}

// Creates "name.XXXXXX.tmp" in the target's folder, open to its owner
// alone until it has the old file's metadata.
int create_temp(Replacement& r, int folder, const std::string& name) {
  std::uint64_t state = 0;
  if (!platform::random_bytes(&state, sizeof state)) {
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
               O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) != 0) {
      const int err = errno;
      close(fd);
      unlinkat(folder, temp.c_str(), 0);
      return err;
    }
    if (fd >= 0) {
      unfinished::note_temp(folder, temp.c_str(), st);
      r.fd = fd;
      r.temp = temp;
      return 0;
    }
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

// The new file takes the old one's owner and group, then its ACL and user
// attributes, then its permission bits (set-ID bits included).  0, or what
// stopped it: then the new file cannot be all that the old one was.
int carry_metadata(int temp, int old_fd, const struct stat& old) {
  struct stat now {};
  if (fstat(temp, &now) != 0)
    return errno;
  // Only the superuser may give a file away; a member of the old group
  // may hand it to that group.
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      fchown(temp, old.st_uid, old.st_gid) != 0)
    return errno;
  // Open to its owner alone until the last step, which opens it as wide as
  // the old file and no wider: a descriptor opened meanwhile would keep
  // its rights.  Writable by the owner, which the attributes need and the
  // umask may have taken.
  if ((now.st_mode & 07777) != 0600 && fchmod(temp, 0600) != 0)
    return errno;
  if (const int err = platform::copy_extended_metadata(old_fd, temp); err != 0)
    return err;
  // After the change of owner, which clears the set-ID bits.
  return fchmod(temp, old.st_mode & 07777) == 0 ? 0 : errno;
}

// Step 4: makes the new file and gives it the old one's metadata, while
// the route stays a replacement; a new file that cannot be all the old one
// was is removed again.  A removal that fails is tried once more; where
// the file still stays, the run fails before it touches the old file, and
// names the file left.
Route make_new_file(Replacement& r, Entry& e, const struct stat& old,
                    TargetFacts& facts) {
  facts.make_error = create_temp(r, e.folder, e.name);
  if (const Route route = choose_route(facts); route.way != Route::kReplace)
    return route;
  r.folder = e.take_folder();
  r.name = e.name;
  facts.carry_error = carry_metadata(r.fd, r.judged, old);
  Route route = choose_route(facts);
  if (route.way != Route::kReplace) {
    e.folder = r.folder;
    r.folder = -1;
    const SignalsHeld held;
    close(r.fd);
    r.fd = -1;
    int err = unfinished::remove_temp();
    if (err != 0)
      err = unfinished::remove_temp();
    if (err != 0) {
      unfinished::forget_temp();
      r.left = e.shown + r.temp;
      route = {Route::kFail, err};
    }
    r.temp.clear();
  }
  return route;
}

// Writes through the judged descriptor, the target as the kernel let us
// open it.  A regular file is also opened for reading, where the runner
// may, so that its old bytes can be put back: by the path as typed, and
// kept only if it is the same file.
int use_in_place(Replacement& r, const struct stat& st, Entry& e,
                 const char* path) {
  r.fd = r.judged;
  r.judged = -1;
  r.in_place_file = S_ISREG(st.st_mode);
  if (r.in_place_file) {
    r.reader = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat seen {};
    if (r.reader >= 0 &&
        (fstat(r.reader, &seen) != 0 || !same_file(seen, st))) {
      close(r.reader);
      r.reader = -1;
    }
  }
  // A file the run made stays listed for removal with its folder.
  if (unfinished::made_is_noted())
    r.folder = e.take_folder();
  return 0;
}

// How long a run waits for another that is writing the same file in
// place, trying again every few milliseconds.
constexpr int kLockTries = 1000;
constexpr long kLockPauseNs = 10'000'000;

// An exclusive lock of the open file, so that two runs never write one
// file at once.  It belongs to the open file description where the system
// has such locks: closing the reader, another descriptor of the same file,
// must not let it go.  EAGAIN when another run held it all the while.
int lock_file(int fd, bool lock) {
#ifdef F_OFD_SETLK
  struct flock l {};
  l.l_type = lock ? F_WRLCK : F_UNLCK;
  l.l_whence = SEEK_SET;
  const auto take = [&] { return fcntl(fd, F_OFD_SETLK, &l) == 0; };
#else
  const auto take = [&] {
    return flock(fd, (lock ? LOCK_EX : LOCK_UN) | LOCK_NB) == 0;
  };
#endif
  for (int i = 0; i < kLockTries; ++i) {
    if (take())
      return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK &&
        errno != EINTR)
      return errno;
    const timespec pause{0, kLockPauseNs};
    nanosleep(&pause, nullptr);
  }
  return EAGAIN;
}

// Every byte of `data`, however many writes it takes; `done` counts those
// written.
int write_fully(int fd, const char* data, std::size_t n,
                std::size_t* done = nullptr) {
  while (n > 0) {
    const ssize_t written = write(fd, data, n);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return errno;
    if (written == 0)
      return EIO;
    data += written;
    n -= static_cast<std::size_t>(written);
    if (done != nullptr)
      *done += static_cast<std::size_t>(written);
  }
  return 0;
}

// The same at `offset`, the descriptor's own offset left alone.
int write_fully_at(int fd, const char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t written = pwrite(fd, data, n, offset);
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return errno;
    if (written == 0)
      return EIO;
    data += written;
    n -= static_cast<std::size_t>(written);
    offset += static_cast<off_t>(written);
  }
  return 0;
}

// From the file's start: a pseudo-file of the kernel's (/proc/self/comm)
// takes no seek, but is at its start until the first write.
int write_from_start(int fd, const std::string& bytes, std::size_t& done) {
  if (lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE)
    return errno;
  return write_fully(fd, bytes.data(), bytes.size(), &done);
}

// The first `size` bytes of the file, or what it has of them.
int read_start(int fd, std::string& bytes, std::size_t size) {
  bytes.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return 0;
}

// A file system that cannot reserve room (NFS before 4.2, ZFS on some
// systems), or a kernel without the call: the old bytes kept are then the
// undo of a write that runs out of room.
bool cannot_reserve(int err) {
#if EOPNOTSUPP != ENOTSUP
  if (err == EOPNOTSUPP)
    return true;
#endif
  return err == ENOTSUP || err == EINVAL || err == ENOSYS;
}

// What a write in place has changed so far: the file's length, how much
// of the new text stands at its start, and whether an old byte that no one
// kept has gone.  A failed write puts back what changed and takes no step
// that would change nothing: the cut of a file already at its length,
// whose failure could cost it.
struct Changes {
  off_t length = 0;
  std::size_t written = 0;
  bool lost = false;
};

// Puts the old text back, where it was kept: its bytes over the new ones,
// then its length.  False where that cannot be done or fails.
bool put_back(int fd, const std::string& old, off_t old_length, Changes& c) {
  if (c.lost)
    return false;
  const std::size_t n = std::min(c.written, old.size());
  c.written = 0;
  if (n > 0 && write_fully_at(fd, old.data(), n, 0) != 0)
    return false;
  if (c.length != old_length) {
    if (ftruncate(fd, old_length) != 0)
      return false;
    c.length = old_length;
  }
  return true;
}

// Where the old text cannot be put back: the new one, whole and cut to its
// length, rather than a mix of the two.  By pwrite, so that a failed
// write or seek does not stop it.
void fall_forward(int fd, const std::string& text, Changes& c) {
  const std::size_t from = c.written;
  if (from < text.size() &&
      write_fully_at(fd, text.data() + from, text.size() - from,
                     static_cast<off_t>(from)) == 0)
    c.written = text.size();
  const auto length = static_cast<off_t>(text.size());
  if (c.length > length && ftruncate(fd, length) == 0)
    c.length = length;
}

// The steps of a write in place, each noted in `c` as it changes the file
// of `old_length` bytes.  Where no old bytes are `kept` (the runner may
// write the file but not read it), a longer old text is cut first: its
// tail is lost either way, and a cut that fails then costs nothing.
int overwrite(int fd, const std::string& text, bool kept, off_t old_length,
              Changes& c) {
  const auto length = static_cast<off_t>(text.size());
  if (!text.empty()) {
    bool grown = false;
    const int err = platform::reserve_space(fd, length, grown);
    if (err != 0 && !cannot_reserve(err))
      return err;
    if (grown)
      c.length = std::max(c.length, length);
  }
  if (!kept && c.length > length) {
    if (ftruncate(fd, length) != 0)
      return errno;
    c.length = length;
    c.lost = true;
  }
  std::size_t done = 0;
  const int err = write_from_start(fd, text, done);
  c.written = done;
  c.length = std::max(c.length, static_cast<off_t>(done));
  if (!kept && done > 0 && old_length > 0)
    c.lost = true;
  if (err != 0)
    return err;
  // A file system that writes at the close (NFS) says so for a
  // duplicate's close too, while the file can still be put back.
  const int copy = dup(fd);
  if (copy < 0 || close(copy) != 0)
    return errno;
  // Last, where the bytes it cuts are kept.
  if (c.length > length) {
    if (ftruncate(fd, length) != 0)
      return errno;
    c.length = length;
  }
  return 0;
}

// A regular file written in place, all at once: locked against other runs,
// the old bytes the new ones will cover read first, the room for the new
// length reserved, then the text written and the file cut to its length,
// with the cleanup signals held meanwhile, so that one lands before or
// after and never midway.  A step that fails puts back what changed; where
// that cannot be done, the new text is made whole and `old_text_lost`
// says so.
int write_in_place_file(Replacement& r) {
  if (const int err = lock_file(r.fd, true); err != 0)
    return err;
  struct stat st {};
  int err = fstat(r.fd, &st) == 0 ? 0 : errno;
  std::string old;
  if (err == 0 && r.reader >= 0)
    err = read_start(
        r.reader, old,
        std::min(r.text.size(), static_cast<std::size_t>(st.st_size)));
  if (err == 0) {
    const SignalsHeld held;
    Changes c;
    c.length = st.st_size;
    err = overwrite(r.fd, r.text, r.reader >= 0, st.st_size, c);
    if (err != 0 && !put_back(r.fd, old, st.st_size, c)) {
      fall_forward(r.fd, r.text, c);
      r.old_text_lost = true;
    }
  }
  lock_file(r.fd, false);
  return err;
}

}  // namespace

Route choose_route(const TargetFacts& facts) {
  if (!facts.regular_file || facts.mount_point || facts.keeps_entries)
    return {Route::kInPlace, 0};
  const auto refused = [](int err) {
#if EOPNOTSUPP != ENOTSUP
    if (err == EOPNOTSUPP)
      return true;
#endif
    return err == EPERM || err == EACCES || err == ENOTSUP;
  };
  const int make = facts.make_error;
  if (refused(make) || make == EROFS || make == ENOENT)
    return {Route::kInPlace, 0};
  if (make != 0)
    return {Route::kFail, make};
  if (refused(facts.carry_error))
    return {Route::kInPlace, 0};
  if (facts.carry_error != 0)
    return {Route::kFail, facts.carry_error};
  return {Route::kReplace, 0};
}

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

int begin_replace(Replacement& r, const char* path) {
  // A file size limit then fails the write, which is reported, instead of
  // killing the process without a word.
  signal(SIGXFSZ, SIG_IGN);
  r = Replacement();
  if (*path == '\0')
    return ENOENT;
  unfinished::catch_cleanup_signals();

  Entry e;
  if (const int err = find_entry(path, e); err != 0) {
    // A folder that may be searched but not opened here (no read right,
    // without O_SEARCH): the kernel may still let the file be written.
    if (err != EACCES)
      return err;
    e.kind = Entry::kOther;
  }
  struct stat st {};
  const int err = e.kind == Entry::kNothing ? open_new(path, r, st, e)
                                            : open_judged(path, r, st);
  if (err != 0) {
    abandon_replace(r);
    return err;
  }
  // A walk that found another file than the kernel opened leaves what the
  // kernel opened, written in place.
  TargetFacts facts;
  facts.regular_file = e.kind == Entry::kFile && same_file(e.st, st);
  if (facts.regular_file)
    facts.mount_point =
        platform::is_mount_point(e.folder, e.name.c_str(), e.st);
  if (choose_route(facts).way == Route::kReplace)
    facts.keeps_entries = platform::keeps_its_entries(e.folder);
  Route route = choose_route(facts);
  if (route.way == Route::kReplace)
    route = make_new_file(r, e, st, facts);
  switch (route.way) {
    case Route::kReplace:
      return 0;
    case Route::kInPlace:
      return use_in_place(r, st, e, path);
    case Route::kFail:
      break;
  }
  abandon_replace(r);
  return route.error;
}

int write_all(Replacement& r, const char* data, std::size_t n) {
  if (r.in_place_file) {
    r.text.append(data, n);
    return 0;
  }
  return write_fully(r.fd, data, n);
}

int finish_replace(Replacement& r) {
  int err = r.in_place_file ? write_in_place_file(r) : 0;
  // Closing a file written in place has nothing left to report: its
  // duplicate's close did.
  if (close(r.fd) != 0 && errno != EINTR && !r.in_place_file && err == 0)
    err = errno;
  r.fd = -1;
  if (r.temp.empty()) {
    if (err == 0) {
      const SignalsHeld held;
      unfinished::forget_made();
    }
    abandon_replace(r);
    return err;
  }
  // Not held: a signal before the rename removes the temporary file and
  // leaves the old one, and after it finds nothing of its own to remove.
  if (err == 0 &&
      renameat(r.folder, r.temp.c_str(), r.folder, r.name.c_str()) == 0) {
    unfinished::forget_temp();
    unfinished::forget_made();
    r.temp.clear();
    abandon_replace(r);
    return 0;
  }
  if (err == 0)
    err = errno;
  abandon_replace(r);
  return err;
}

void abandon_replace(Replacement& r) {
  {
    const SignalsHeld held;
    if (r.fd >= 0)
      close(r.fd);
    r.fd = -1;
    unfinished::remove_all();
    r.temp.clear();
  }
  if (r.reader >= 0)
    close(r.reader);
  r.reader = -1;
  r.in_place_file = false;
  r.text = std::string();
  // The old file is let go only now, so that a watcher of its writes sees
  // them end once the new file is in place.
  if (r.judged >= 0)
    close(r.judged);
  r.judged = -1;
  if (r.folder >= 0)
    close(r.folder);
  r.folder = -1;
}

void remove_unfinished_files() { unfinished::remove_all(); }

}  // namespace sceneinc
