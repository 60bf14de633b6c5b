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
// Written in place, whole at the finish (write_in_place, in_place.h): a
// regular file the new one cannot stand in for.  What a failed or stopped
// run removes is noted in unfinished_files.h; what the system offers
// beyond POSIX.1-2008 comes from the hooks of file_system.h.
// doc/replacing.md has every rule and why it holds.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "file_io.h"
#include "file_system.h"
#include "in_place.h"
#include "replace_file.h"
#include "replace_file_rules.h"
#include "standard_streams.h"
#include "unfinished_files.h"

namespace sceneinc {

namespace {

using unfinished::SignalsHeld;

static_assert(kTempNameKept + sizeof kTempSuffix <= unfinished::kNameRoom,
              "a temporary file's name fits where the handler keeps it");

// Linux's own bound on the links a path may take (MAXSYMLINKS): beyond
// it, a walk ends with ELOOP, as the kernel's does.
constexpr int kLinkLimit = 40;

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

// A file for the notes of unfinished_files.h.
unfinished::FileRef file_ref(int folder, const char* name,
                             const struct stat& st) {
  return {folder, name, static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// A closed standard stream, filled at the start, named as the target.
int refuse_filler(const struct stat& st) {
  return is_closed_stream(st) ? EBADF : 0;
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
  unfinished::note_made(file_ref(e.folder, e.name.c_str(), e.st));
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
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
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
      unfinished::note_temp(file_ref(folder, temp.c_str(), st));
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
void use_in_place(Replacement& r, const struct stat& st, Entry& e,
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

int begin_replace(Replacement& r, const char* path) {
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
      use_in_place(r, st, e, path);
      return 0;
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
  return io::write_fully(r.fd, data, n);
}

int finish_replace(Replacement& r) {
  int err = r.in_place_file
                ? write_in_place(r.fd, r.reader, r.text, r.old_text_lost)
                : 0;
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
  r.text.clear();
  // The old file is let go only now, so that a watcher of its writes sees
  // them end once the new file is in place.
  if (r.judged >= 0)
    close(r.judged);
  r.judged = -1;
  if (r.folder >= 0)
    close(r.folder);
  r.folder = -1;
}

}  // namespace sceneinc
