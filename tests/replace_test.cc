// A run replaces its file whole or leaves the old one as it was: under a
// file size limit, signals, concurrent runs, and for the targets that are
// written in place.  Every check is an invariant of the folder afterwards,
// so none depends on when a signal or a rival run happened to land.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#if SCENEINC_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#endif
#if SCENEINC_HAVE_MOUNT_NAMESPACES
#include <sched.h>
#endif
#include <signal.h>
#include <sys/file.h>
#if SCENEINC_HAVE_INOTIFY
#include <sys/inotify.h>
#endif
#if SCENEINC_HAVE_KQUEUE
#include <sys/event.h>
#endif
#include <sys/ioctl.h>
#include <sys/mount.h>
#if SCENEINC_HAVE_PTRACE_SETOPTIONS
#include <sys/ptrace.h>
#endif
#include <sys/stat.h>
#if SCENEINC_HAVE_PTRACE_SETOPTIONS
#include <sys/syscall.h>
#endif
#include <sys/types.h>
#include <sys/wait.h>
#if SCENEINC_HAVE_LGETXATTR
#include <sys/xattr.h>
#endif
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "conditions.h"
#endif
#include "run_tool.h"
#include "temp_dir.h"

namespace {

const std::string kOld = "// the previous file, which must survive\r\n";

// The Linux platform file knows what the POSIX one cannot: links on /proc
// that name descriptors, a file mounted from its folder's own file system,
// inode flags, ACLs and user attributes.
#if SCENEINC_LINUX_FILE
constexpr bool kLinuxFile = true;
#else
constexpr bool kLinuxFile = false;
#endif
#define SKIP_WITHOUT_LINUX_FILE(what)                           \
  if (!kLinuxFile)                                              \
  GTEST_SKIP() << "the POSIX platform file does not know " what \
                  " (the Linux one does)"

// Each tool writing a file of 30 KiB or more.
const std::vector<ToolRun> kTools = big_runs();

std::vector<std::string> only(const std::string& name) { return {name}; }

// What the tool writes when nothing gets in its way.
std::string undisturbed(const ToolRun& t, const Setting& setting = {}) {
  TempDir dir;
  EXPECT_EQ(run(t.program, t.args, dir.path(), setting).status, 0);
  return read_file(dir.file(t.file));
}

TEST(Replace, AnOldFileIsReplacedNotAppended) {
  const std::string bytes = undisturbed(kTools[1]);
  TempDir dir;
  write_file(dir.file("big.inc"),
             std::string(std::size_t{4} * 1024 * 1024, 'x'));
  ASSERT_EQ(run(kPanewheel, kTools[1].args, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir.file("big.inc")), bytes);
  EXPECT_EQ(entries(dir.path()), only("big.inc"));
}

// Runs with different seeds and counts write one name at the same time;
// each reports success, and the file is one run's output, never a mix.
TEST(Replace, ConcurrentRunsLeaveOneWholeFile) {
  std::vector<ToolRun> runs;
  std::vector<Setting> settings;
  for (int i = 0; i < 10; ++i) {
    const std::string count = std::to_string(32767 - 3000 * i);
    runs.push_back(
        {kPanewheel, "panewheel", {"ring.inc", "W", count, "300"}, "ring.inc"});
    runs.push_back({kLampscatter, "lampscatter", {count}, "lgtpos.inc"});
    Setting s;
    s.epoch = std::to_string(1000 + i);
    settings.push_back(s);
    settings.push_back(s);
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < runs.size(); ++i)
    expected.push_back(undisturbed(runs[i], settings[i]));

  TempDir dir;
  std::vector<Child> children;
  children.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    children.emplace_back(runs[i].program, runs[i].args, dir.path(),
                          settings[i]);
  for (Child& c : children) {
    const Outcome r = c.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  for (const char* file : {"ring.inc", "lgtpos.inc"}) {
    const std::string now = read_file(dir.file(file));
    bool whole = false;
    for (std::size_t i = 0; i < runs.size(); ++i)
      whole =
          whole || (runs[i].file == std::string(file) && now == expected[i]);
    EXPECT_TRUE(whole) << file << " matches no run's output";
  }
  std::vector<std::string> names = entries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"lgtpos.inc", "ring.inc"}));
}

// Names as long as a folder takes (255 bytes on Linux, 255 UTF-16 units
// on Windows) are written, and the temporary name made from them is cut
// at 200 without splitting a character: with the emoji across the cut,
// half of it would be a name Windows, and UTF-8-only file systems,
// refuse.
TEST(Replace, NamesAsLongAsAFolderTakesAreWritten) {
  const std::string names[] = {
      std::string(246, 'a') + ".inc",
      std::string(199, 'a') + "\xF0\x9F\x98\x80" + std::string(46, 'b') +
          ".inc",
  };
  for (const std::string& name : names) {
    TempDir dir;
    write_file(dir.file(name), kOld);
    const Outcome r = run(kPanewheel, {name, "W", "0", "300"}, dir.path());
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "panewheel: warning: count '0' writes an empty union\n");
    EXPECT_EQ(read_file(dir.file(name)), header(name, "W") + "}\r\n");
    EXPECT_EQ(entries(dir.path()), only(name));
  }
}

// What only a POSIX system has: file size limits, signals, permission
// bits and umask, symbolic links, FIFOs and devices, other users, stack
// limits.
#ifndef _WIN32

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The temporary files in a folder.
std::vector<std::string> temps_in(const std::string& folder) {
  static const std::regex temp(R"(.*\.[0-9a-z]{6}\.tmp)");
  std::vector<std::string> found;
  for (const std::string& name : entries(folder))
    if (std::regex_match(name, temp))
      found.push_back(name);
  return found;
}

TEST(Replace, FileSizeLimitLeavesTheOldFile) {
  for (const ToolRun& t : kTools) {
    for (const bool ignored : {false, true}) {
      TempDir dir;
      write_file(dir.file(t.file), kOld);
      Setting limited;
      limited.file_size = rlim_t{16} * 1024;
      if (ignored)
        limited.ignored = {SIGXFSZ};
      const Outcome r = run(t.program, t.args, dir.path(), limited);
      const std::string what =
          std::string(t.name) + (ignored ? ", SIGXFSZ ignored" : "");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, std::string(t.name) + ": cannot write '" + t.file +
                           "': " + reason(EFBIG) + "\n")
          << what;
      EXPECT_EQ(read_file(dir.file(t.file)), kOld) << what;
      EXPECT_EQ(entries(dir.path()), only(t.file)) << what;
    }
  }

  // A new file, by a relative or an absolute path, or through a link to no
  // file yet: a failed run leaves nothing it made, the link alone.
  for (const char* how : {"relative", "absolute", "link"}) {
    TempDir dir;
    std::vector<std::string> args = kTools[1].args;
    if (std::string(how) == "absolute")
      args[0] = dir.file("big.inc");
    if (std::string(how) == "link") {
      ASSERT_EQ(symlink("real.inc", dir.file("big.inc").c_str()), 0);
    }
    Setting limited;
    limited.file_size = rlim_t{16} * 1024;
    const Outcome r = run(kPanewheel, args, dir.path(), limited);
    EXPECT_EQ(r.status, 1) << how;
    EXPECT_EQ(entries(dir.path()), std::string(how) == "link"
                                       ? only("big.inc")
                                       : std::vector<std::string>())
        << how;
  }
}

// A target past 2 GiB, the limit of a 32-bit file offset, is replaced
// like any other: the file calls take 64-bit sizes on 32-bit systems too.
// The file is sparse, so it costs no disk.
TEST(Replace, ATargetOf3GiBIsReplaced) {
  static_assert(sizeof(off_t) >= 8, "built without 64-bit file offsets");
  TempDir dir;
  const int fd = open(dir.file("w.inc").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const int sized = ftruncate(fd, off_t{3} << 30) == 0 ? 0 : errno;
  close(fd);
  if (sized != 0)
    GTEST_SKIP() << "no file of 3 GiB here: " << reason(sized);
  const ino_t before = inode_of(dir.file("w.inc"));
  const Outcome r = run(kPanewheel, {"w.inc", "W", "0", "300"}, dir.path());
  // Not read whole if it is still the old file.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "panewheel: warning: count '0' writes an empty union\n");
  EXPECT_EQ(read_file(dir.file("w.inc")), header("w.inc", "W") + "}\r\n");
  EXPECT_NE(inode_of(dir.file("w.inc")), before);
  EXPECT_EQ(entries(dir.path()), only("w.inc"));
}

// A file dated after 2038, past a 32-bit time_t, is replaced like any
// other: the file calls take 64-bit times on 32-bit systems too.
TEST(Replace, AFileDatedAfter2038IsReplaced) {
  static_assert(sizeof(time_t) >= 8, "built without 64-bit times");
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  const timespec in_2100[2] = {{4102444800, 0}, {4102444800, 0}};
  if (utimensat(AT_FDCWD, dir.file("w.inc").c_str(), in_2100, 0) != 0)
    GTEST_SKIP() << "this file system keeps no time in 2100: " << reason(errno);
  const ino_t before = inode_of(dir.file("w.inc"));
  const Outcome r = run(kPanewheel, {"w.inc", "W", "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("w.inc")), header("w.inc", "W") + "}\r\n");
  EXPECT_NE(inode_of(dir.file("w.inc")), before);
  EXPECT_EQ(entries(dir.path()), only("w.inc"));
}

// The signals that the cleanup leaves alone: they end a run without it.
bool left_alone(int sig) {
  return sig == SIGKILL || sig == SIGPROF || sig == SIGVTALRM;
}

// Signals at varied moments of a long run: the target is the old file or
// the new one, whole, and a temporary file seen meanwhile is never more
// open than the old file.  Each signal that a user, a terminal or a
// pipeline sends leaves nothing else and ends the run by the signal; one
// that the caller ignored stays ignored; after SIGKILL, or a profiling
// timer's signal, which the cleanup leaves alone, a temporary file may
// remain.
TEST(Replace, SignalsNeverLeaveADamagedFile) {
  const ToolRun& t = kTools[1];
  const std::string fresh = undisturbed(t);
  struct Case {
    int sig;
    bool ignored;
  };
  std::vector<Case> cases;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM,
                        SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGKILL})
    cases.push_back({sig, false});
  for (const int sig : {SIGHUP, SIGPIPE})
    cases.push_back({sig, true});
  const std::regex temp(R"(big\.inc\.[0-9a-z]{6}\.tmp)");
  int interrupted = 0;
  for (const Case& c : cases) {
    // From the run's start, and from the moment its temporary file is seen,
    // when a signal must find it to remove.
    for (const int micros : {-1, 0, 1000, 4000}) {
      TempDir dir;
      write_file(dir.file(t.file), kOld);
      chmod(dir.file(t.file).c_str(), 0600);
      Setting s;
      if (c.ignored)
        s.ignored = {c.sig};
      Child child(t.program, t.args, dir.path(), s);
      for (int look = 0; micros >= 0 && look < 2000; ++look) {
        if (!temps_in(dir.path()).empty())
          break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(micros + 1));
      // Built by appends: g++ 12's -Wrestrict takes a chain of + on
      // strings here, optimised under C++20, for an overlapping copy.
      std::string what = "signal ";
      what += std::to_string(c.sig);
      what += c.ignored ? " (ignored)" : "";
      if (micros < 0) {
        what += " at the start";
      } else {
        what += " ";
        what += std::to_string(micros);
        what += " us into the file";
      }
      // A run stopped while its temporary file is there has yet to rename
      // it: the signal must end it before the new file is put in place.
      bool pending = false;
      if (child.stop()) {
        for (const std::string& name : temps_in(dir.path())) {
          pending = true;
          EXPECT_EQ(mode_of(dir.file(name)) & 07777 & ~mode_t{0600}, 0u)
              << what << ": " << name << " is more open than its target";
        }
        kill(child.pid(), c.sig);
        kill(child.pid(), SIGCONT);
      }
      const Outcome r = child.wait();
      const std::string now = read_file(dir.file(t.file));
      if (c.ignored) {
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_TRUE(now == fresh) << what;
      } else if (pending) {
        EXPECT_EQ(r.status, 128 + c.sig) << what;
        EXPECT_TRUE(now == kOld) << what;
      } else {
        EXPECT_TRUE(r.status == 0 || r.status == 128 + c.sig) << what;
        EXPECT_TRUE(now == kOld || now == fresh) << what;
      }
      if (r.status != 0)
        ++interrupted;
      for (const std::string& name : entries(dir.path()))
        EXPECT_TRUE(name == t.file ||
                    (left_alone(c.sig) && std::regex_match(name, temp)))
            << what << ": " << name;
      EXPECT_EQ(mode_of(dir.file(t.file)) & 07777, 0600u) << what;
    }
  }
  // Most runs are cut short; a machine so fast that none is still proves
  // the invariants above, but then say so.
  if (interrupted == 0)
    std::printf("note: every run finished before its signal\n");
}

// A cleanup signal that another part of the process handles keeps that
// handler: a library preloaded into the tool, as a profiler is, sets one
// before the tool starts and raises the signal while the temporary file is
// there, and the run goes on to replace the file.  Only a process's own
// code can set a handler, which no exec passes on; a tool linked
// statically takes no preload.
TEST(Replace, AHandlerSetBeforeTheToolStartsIsKept) {
#ifndef SCENEINC_KEEP_HANDLER
  GTEST_SKIP() << "these tools are linked statically: they take no preload";
#else
  const ToolRun& t = kTools[1];
  const std::string fresh = undisturbed(t);
  TempDir dir;
  write_file(dir.file(t.file), kOld);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string kept_asan = asan != nullptr ? asan : "";
  // The sanitizer's runtime wants to be first among the libraries.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  setenv("LD_PRELOAD", SCENEINC_KEEP_HANDLER, 1);
  const Outcome r = run(t.program, t.args, dir.path());
  unsetenv("LD_PRELOAD");
  if (asan != nullptr)
    setenv("ASAN_OPTIONS", kept_asan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "the preloaded handler ran\n");
  EXPECT_TRUE(read_file(dir.file(t.file)) == fresh);
  EXPECT_EQ(entries(dir.path()), only(t.file));
#endif
}

TEST(Replace, AFileKeepsItsModeAndANewOneTakesTheUmask) {
  const struct {
    mode_t existing;  // 0: no file yet
    int umask;
    mode_t expected;
  } cases[] = {
      {0640, 022, 0640}, {0600, 022, 0600}, {0755, 077, 0755},
      {0644, 022, 0644}, {0644, 077, 0644}, {0, 022, 0644},
      {0, 077, 0600},    {0, 0, 0666},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.file("w.inc");
    if (c.existing != 0) {
      write_file(file, kOld);
      chmod(file.c_str(), c.existing);
    }
    Setting s;
    s.umask = c.umask;
    ASSERT_EQ(run(kPanewheel, {"w.inc", "W", "3", "300"}, dir.path(), s).status,
              0);
    EXPECT_EQ(mode_of(file) & 07777, c.expected)
        << std::oct << "existing " << c.existing << ", umask " << c.umask;
    EXPECT_EQ(entries(dir.path()), only("w.inc"));
  }
}

// Warnings go to standard error or nowhere: with it closed, no file the
// run opens may take its place, neither a new file nor one written in
// place.  With all three streams closed and the target a FIFO reached
// through a link, the walk's folders take the lowest descriptors and give
// them back: the judged open would land in standard error's place were it
// not filled, and the warning would go down the pipe.
TEST(Replace, AClosedStandardErrorNeverReachesTheFile) {
  const struct {
    ToolRun t;
    bool all_closed = false;  // standard input and output too
  } cases[] = {
      {{kPanewheel, "panewheel", {"w.inc", "W", "2x", "300"}, "w.inc"}},
      {{kPanewheel, "panewheel", {"/dev/stdout", "W", "2x", "300"}, ""}},
      {{kLampscatter, "lampscatter", {"2x"}, "lgtpos.inc"}},
      {{kPanewheel,
        "panewheel",
        {"sub/link.inc", "W", "2x", "300"},
        "pipe.inc"},
       true},
  };
  for (const auto& c : cases) {
    const ToolRun& t = c.t;
    const std::string what = t.name + (" " + t.args[0]);
    // The bytes of the file, of the FIFO, or of standard output for
    // /dev/stdout.
    const auto written = [&t](const TempDir& dir, const Setting& s,
                              Outcome& r) {
      if (std::string(t.file) != "pipe.inc") {
        r = run(t.program, t.args, dir.path(), s);
        return *t.file != '\0' ? read_file(dir.file(t.file)) : r.out;
      }
      make_folder(dir.file("sub"));
      const std::string fifo = dir.file("pipe.inc");
      if (mkfifo(fifo.c_str(), 0644) != 0 ||
          symlink("../pipe.inc", dir.file("sub/link.inc").c_str()) != 0)
        return std::string("no FIFO");
      std::string received;
      std::thread reader([&] { received = read_file(fifo); });
      r = run(t.program, t.args, dir.path(), s);
      // A run that never opened the FIFO must not leave the reader waiting.
      const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (release >= 0)
        close(release);
      reader.join();
      return received;
    };
    Setting s;
    s.own_dev = geteuid() == 0;  // only the superuser could change /dev
    s.out_pipe = true;
    TempDir open_err, closed_err;
    Outcome normal, closed;
    const std::string expected = written(open_err, s, normal);
    EXPECT_EQ(normal.status, 0) << what;
    EXPECT_NE(normal.err.find(": warning: "), std::string::npos) << what;
    s.err_closed = true;
    s.in_closed = s.out_closed = c.all_closed;
    const std::string bytes = written(closed_err, s, closed);
    EXPECT_EQ(closed.status, 0) << what;
    EXPECT_EQ(bytes.rfind("// " + t.args[0], 0) == 0 ||
                  bytes.rfind(std::string("// ") + t.file, 0) == 0,
              true)
        << what << " starts: " << bytes.substr(0, 40);
    EXPECT_EQ(bytes, expected) << what;
  }
}

// A closed standard stream named as the target is refused, as every
// other writer refuses it, not written into what fills its place.
TEST(Replace, AClosedStandardStreamIsNoTarget) {
  TempDir dir;
  for (const char* path : {"/dev/stdout", "/proc/self/fd/1", "/dev/stdin"}) {
    Setting s;
    s.out_closed = std::string(path) != "/dev/stdin";
    s.in_closed = !s.out_closed;
    const Outcome r = run(kPanewheel, {path, "W", "1", "300"}, dir.path(), s);
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, std::string("panewheel: cannot create '") + path +
                         "': " + std::strerror(EBADF) + "\n")
        << path;
  }
  EXPECT_TRUE(entries(dir.path()).empty());
}

#if SCENEINC_HAVE_INOTIFY
// A watcher of the folder (a re-render-on-save loop) learns of the old
// file's last write only once the new file is in place, never of the old
// text last.
TEST(Replace, WatchersSeeTheNewFileFirst) {
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(),
                              IN_CLOSE_WRITE | IN_MOVED_TO),
            0);
  const Outcome r = run(kPanewheel, {"w.inc", "W", "1", "300"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> seen;
  alignas(inotify_event) char events[4096];
  ssize_t n = 0;
  while ((n = read(watch, events, sizeof events)) > 0) {
    for (char* at = events; at < events + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      if (e->len > 0 && std::string(e->name) == "w.inc")
        seen.push_back((e->mask & IN_MOVED_TO) != 0 ? "moved" : "closed");
      at += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "moved");
}
#elif SCENEINC_HAVE_KQUEUE
// The same with kqueue (macOS, the BSDs), which names no entries: a
// watcher of the old file sees it replaced, never written.
TEST(Replace, WatchersSeeTheNewFileFirst) {
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  const int old_file = open(dir.file("w.inc").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_file, 0);
  const int queue = kqueue();
  ASSERT_GE(queue, 0);
  struct kevent watch {};
  watch.ident = static_cast<uintptr_t>(old_file);
  watch.filter = EVFILT_VNODE;
  watch.flags = EV_ADD | EV_CLEAR;
  watch.fflags = NOTE_WRITE | NOTE_EXTEND | NOTE_DELETE;
  ASSERT_EQ(kevent(queue, &watch, 1, nullptr, 0, nullptr), 0);
  const Outcome r = run(kPanewheel, {"w.inc", "W", "1", "300"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  struct kevent seen {};
  const timespec now{};
  const int n = kevent(queue, nullptr, 0, &seen, 1, &now);
  close(queue);
  close(old_file);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(seen.fflags & (NOTE_WRITE | NOTE_EXTEND), 0u);
  EXPECT_NE(seen.fflags & NOTE_DELETE, 0u);
}
#endif

// The errors fopen(path, "w") gives, for the same paths.
TEST(Replace, FopensOwnErrors) {
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  const struct {
    const char* path;
    int error;
  } cases[] = {
      {"w.inc/", EISDIR},
      {"new.inc/", EISDIR},
      {"w.inc/x.inc", ENOTDIR},
      {"none/x.inc", ENOENT},
  };
  for (const auto& c : cases) {
    const Outcome r = run(kPanewheel, {c.path, "W", "1", "300"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, std::string("panewheel: cannot create '") + c.path +
                         "': " + std::strerror(c.error) + "\n")
        << c.path;
  }
  EXPECT_EQ(read_file(dir.file("w.inc")), kOld);
  EXPECT_EQ(entries(dir.path()), only("w.inc"));
}

// link.inc -> step1.inc -> ... -> real/t.inc, `n` links in all.
std::vector<std::pair<std::string, std::string>> chain(int n) {
  std::vector<std::pair<std::string, std::string>> links;
  for (int i = 1; i < n; ++i)
    links.emplace_back(
        "step" + std::to_string(i) + ".inc",
        i + 1 < n ? "step" + std::to_string(i + 1) + ".inc" : "real/t.inc");
  links.emplace_back("link.inc", n > 1 ? "step1.inc" : "real/t.inc");
  return links;
}

// A link stays a link, and the file it leads to gets the bytes, replaced
// whole in its own folder, whether it exists yet or not; each link is read
// against the folder that holds it.
TEST(Replace, SymlinksLeadToTheFile) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string path;
  } cases[] = {
      {"a chain of links",
       {{"step.inc", "real/t.inc"}, {"link.inc", "step.inc"}},
       "link.inc"},
      {"a relative link in a subfolder",
       {{"sub/link.inc", "../real/t.inc"}},
       "sub/link.inc"},
      {"a chain of 30 links, which the kernel follows too", chain(30),
       "link.inc"},
  };
  for (const auto& c : cases) {
    for (const bool dangling : {false, true}) {
      const std::string what =
          std::string(c.what) + (dangling ? ", leading nowhere yet" : "");
      TempDir dir;
      make_folder(dir.file("real"));
      make_folder(dir.file("sub"));
      if (!dangling)
        write_file(dir.file("real/t.inc"), kOld + kOld);
      for (const auto& [name, to] : c.links)
        ASSERT_EQ(symlink(to.c_str(), dir.file(name).c_str()), 0);
      const ino_t before = inode_of(dir.file("real/t.inc"));
      const Outcome r = run(kPanewheel, {c.path, "W", "0", "300"}, dir.path());
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(read_file(dir.file("real/t.inc")),
                header(c.path, "W") + "}\r\n")
          << what;
      if (!dangling) {
        EXPECT_NE(inode_of(dir.file("real/t.inc")), before)
            << what << ": written in place, not replaced";
      }
      for (const auto& link : c.links)
        EXPECT_TRUE(S_ISLNK(mode_of(dir.file(link.first)))) << what;
      EXPECT_EQ(entries(dir.file("real")), only("t.inc")) << what;
      std::size_t count =
          entries(dir.path()).size() + entries(dir.file("sub")).size();
      EXPECT_EQ(count, 2 + c.links.size()) << what << ": a file out of place";
    }
  }

  TempDir dir;
  ASSERT_EQ(symlink("b.inc", dir.file("a.inc").c_str()), 0);
  ASSERT_EQ(symlink("a.inc", dir.file("b.inc").c_str()), 0);
  const Outcome r = run(kPanewheel, {"a.inc", "W", "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "panewheel: cannot create 'a.inc': " + reason(ELOOP) + "\n");
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

// Devices, FIFOs and descriptors are written in place, as a plain open
// would write them; a path through /proc to an ordinary file is replaced
// whole like any other.
TEST(Replace, TargetsThatAreNotFilesAreWrittenInPlace) {
  TempDir dir;
  // A device stays a device: the run must never rename over it, root or
  // not.  It is the test's own, so that a build that took it for a file
  // could replace nothing but it.
  const TempDir devices;
  std::string why;
  const std::string null = own_device(devices, "null", 1, 3, why);
  Outcome r;
  if (null.empty()) {
    std::printf("note: no device written: %s\n", why.c_str());
  } else {
    r = run(kPanewheel, {null, "W", "5", "300"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISCHR(mode_of(null))) << "the device was replaced";
    EXPECT_EQ(entries(devices.path()), only("null"));
  }

  // Standard output by any of its names, to a pipe, and to a file, which
  // is written through the descriptor and keeps its inode.
  std::string up;
  for (const char c : dir.path())
    if (c == '/')
      up += "../";
  const struct {
    std::string path;
    bool pipe;
  } descriptors[] = {
      {"/dev/stdout", false},     {"/dev/stdout", true},
      {"/proc/self/fd/1", false}, {"/proc/self/fd/1", true},
      {"//proc/self/fd/1", true}, {up + "proc/self/fd/1", true},
      {"/dev/fd/1", false},
  };
  TempDir out;
  for (const auto& d : descriptors) {
    if (!kLinuxFile && !d.pipe) {
      std::printf(
          "note: %s to a file skipped: the POSIX platform file "
          "follows the link to the file and replaces it\n",
          d.path.c_str());
      continue;
    }
    Setting s;
    s.own_dev = geteuid() == 0;  // only the superuser could change /dev
    s.out_pipe = d.pipe;
    if (!d.pipe) {
      s.out_file = out.file("out.inc");
      write_file(s.out_file, kOld);
    }
    const ino_t before = d.pipe ? 0 : inode_of(s.out_file);
    r = run(kPanewheel, {d.path, "W", "0", "300"}, dir.path(), s);
    const std::string what = d.path + (d.pipe ? " to a pipe" : " to a file");
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.out, header(d.path, "W") + "}\r\n") << what;
    if (!d.pipe) {
      EXPECT_EQ(inode_of(s.out_file), before) << what;
      EXPECT_EQ(entries(out.path()), only("out.inc")) << what;
    }
  }
  EXPECT_TRUE(entries(dir.path()).empty());

  // A pipe that fills while the run writes, the run stopped there and
  // continued (Ctrl-Z, fg): the write the stop cut short goes on where it
  // ended, every byte once and in order.
  {
    Setting s;
    s.own_dev = geteuid() == 0;  // only the superuser could change /dev
    s.out_pipe = true;
    const std::vector<std::string> args = {"/dev/stdout", "W", "32767", "300"};
    const std::string whole = run(kPanewheel, args, dir.path(), s).out;
    ASSERT_GT(whole.size(), std::size_t{1} << 20);
    Child child(kPanewheel, args, dir.path(), s);
    // Until it waits in a call on its output (the write, which no one
    // reads yet), as Linux's /proc shows it: elsewhere, at once.
    const std::string call =
        "/proc/" + std::to_string(child.pid()) + "/syscall";
    for (int look = 0; look < 1000; ++look) {
      std::istringstream now(read_file(call));
      std::string number, fd;
      if (!(now >> number))  // no /proc
        break;
      if (now >> fd && number != "-1" && fd == "0x1")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (child.stop())
      kill(child.pid(), SIGCONT);
    r = child.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), whole.size());
    EXPECT_TRUE(r.out == whole) << "stopped and continued: not every byte once";
  }

  // A file of a file system that makes no new file, as fopen writes it.
  r = run(kPanewheel, {"/proc/self/comm", "W", "2", "300"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::string fifo = dir.file("pipe.inc");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = read_file(fifo); });
  r = run(kPanewheel, {"pipe.inc", "W", "0", "300"}, dir.path());
  reader.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(received, header("pipe.inc", "W") + "}\r\n");
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
  EXPECT_EQ(entries(dir.path()), only("pipe.inc"));

  TempDir cwd;
  write_file(cwd.file("w.inc"), kOld);
  const ino_t before = inode_of(cwd.file("w.inc"));
  r = run(kPanewheel, {"/proc/self/cwd/w.inc", "W", "0", "300"}, cwd.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(cwd.file("w.inc")),
            header("/proc/self/cwd/w.inc", "W") + "}\r\n");
  EXPECT_NE(inode_of(cwd.file("w.inc")), before) << "not replaced whole";
  EXPECT_EQ(entries(cwd.path()), only("w.inc"));
}

// Folders and files that the user may not write.  The superuser may write
// anything, so then the runs are made as an ordinary user.
TEST(Replace, WhatTheUserMayNotWrite) {
  const uid_t nobody = 65534;
  // Longer than the new text, so that writing in place must truncate.
  const std::string old(4096, 'o');
  const std::string kEmptyWarning =
      "panewheel: warning: count '0' writes an empty union\n";
  const struct {
    const char* what;
    mode_t folder;
    mode_t file;  // 0: no file
    int status;
    std::string err;
    bool replaced = false;  // whole by the Linux file; else in place
  } cases[] = {
      // The one case without the guarantee: no new file can be made, but
      // the old one may be rewritten, so it is, in place.
      {"read-only folder, writable file", 0555, 0644, 0, ""},
      {"read-only folder, no file", 0555, 0, 1,
       "panewheel: cannot create 'w.inc': " + reason(EACCES) + "\n"},
      {"writable folder, read-only file", 0755, 0444, 1,
       "panewheel: cannot create 'w.inc': " + reason(EACCES) + "\n"},
      // A run that ends before it writes leaves even that file whole.
      {"read-only folder, writable file, refused SOURCE_DATE_EPOCH", 0555, 0644,
       2,
       "panewheel: SOURCE_DATE_EPOCH must be a whole number of seconds since "
       "1970-01-01 (decimal digits only, at most 9223372036854775807), not "
       "'soon'\n"},
      // The Linux file opens the folder for search alone and replaces the
      // file; the POSIX file, which cannot open it, writes where fopen
      // writes.
      {"a folder that may be searched and written, not read", 0333, 0644, 0, "",
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    mkdir(folder.c_str(), 0755);
    if (c.file != 0) {
      write_file(file, old);
      chmod(file.c_str(), c.file);
    }
    const ino_t before = inode_of(file);
    Setting s;
    if (geteuid() == 0) {
      s.user = nobody;
      for (const std::string& p : {dir.path(), folder, file})
        if (lchown(p.c_str(), nobody, nobody) != 0 && p != file)
          FAIL() << "cannot hand " << p << " to an ordinary user";
    }
    chmod(folder.c_str(), c.folder);
    if (c.status == 2)
      s.epoch = "soon";
    const Outcome r = run(kPanewheel, {"w.inc", "W", "0", "300"}, folder, s);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, (c.status == 0 ? kEmptyWarning : "") + std::string(c.err))
        << c.what;
    if (c.file != 0) {
      EXPECT_EQ(read_file(file),
                c.status == 0 ? header("w.inc", "W") + "}\r\n" : old)
          << c.what;
      EXPECT_EQ(inode_of(file) != before, c.replaced && kLinuxFile) << c.what;
      EXPECT_EQ(mode_of(file) & 07777, c.file) << c.what;
    }
    EXPECT_EQ(entries(folder).size(), c.file != 0 ? 1u : 0u) << c.what;
  }
}

// Written in place across many blocks, the file is the same bytes as one
// replaced whole.
TEST(Replace, InPlaceAcrossManyBlocks) {
  const ToolRun& t = kTools[1];
  const std::string fresh = undisturbed(t);
  TempDir dir;
  const std::string folder = dir.file("f"), file = dir.file("f/big.inc");
  mkdir(folder.c_str(), 0755);
  write_file(file, std::string(4096, 'o'));
  Setting s;
  if (geteuid() == 0) {
    s.user = 65534;
    for (const std::string& p : {dir.path(), folder, file})
      ASSERT_EQ(lchown(p.c_str(), s.user, s.user), 0);
  }
  chmod(folder.c_str(), 0555);
  const Outcome r = run(t.program, t.args, folder, s);
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(file) == fresh) << "not the bytes of a whole run";
}

// A name as long as a folder allows, and a path as long as the kernel
// takes: the temporary file beside it must fit too.
TEST(Replace, TheLongestNameAndPathAreWritten) {
  TempDir dir;
  const std::string name(255, 'n');
  Outcome r = run(kPanewheel, {name, "W", "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file(name)), header(name, "W") + "}\r\n");
  EXPECT_EQ(entries(dir.path()), only(name));

  std::string folder = dir.path();
  while (folder.size() < 3800)
    folder += "/" + std::string(200, 'd');
  make_folder(folder);
  const std::string path =
      folder + "/" + std::string(4090 - folder.size() - 1, 'p');
  ASSERT_EQ(path.size(), 4090u);
  r = run(kPanewheel, {path, "W", "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 80);
  EXPECT_EQ(read_file(path), header(path, "W") + "}\r\n");
  EXPECT_EQ(entries(folder).size(), 1u);
}

// With few descriptors to spare, a run replaces the file or fails with the
// old one as it was: never does it fall back to writing in place.  On a
// new name, a run that fails after the judged open made the file (no
// descriptor left for the temporary one) leaves no file of that name.
TEST(Replace, FewDescriptorsNeverWriteInPlace) {
  for (const bool existing : {true, false}) {
    for (const rlim_t files : {rlim_t{4}, rlim_t{5}, rlim_t{6}, rlim_t{7}}) {
      TempDir dir;
      if (existing)
        write_file(dir.file("w.inc"), kOld);
      const ino_t before = inode_of(dir.file("w.inc"));
      Setting s;
      s.files = files;
      const Outcome r =
          run(kPanewheel, {"w.inc", "W", "1", "300"}, dir.path(), s);
      const std::string what = std::to_string(files) + " descriptors" +
                               (existing ? "" : ", a new name");
      if (r.status == 0) {
        EXPECT_NE(inode_of(dir.file("w.inc")), before) << what;
        EXPECT_EQ(read_file(dir.file("w.inc")).rfind(header("w.inc", "W"), 0),
                  0u)
            << what;
      } else {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err,
                  "panewheel: cannot create 'w.inc': " + reason(EMFILE) + "\n")
            << what;
        EXPECT_EQ(inode_of(dir.file("w.inc")), before) << what;
        EXPECT_EQ(read_file(dir.file("w.inc")), existing ? kOld : "") << what;
      }
      EXPECT_EQ(entries(dir.path()), existing || r.status == 0
                                         ? only("w.inc")
                                         : std::vector<std::string>())
          << what;
    }
  }
}

// ------------------------------------------------ cases only root can make

// A file in the root folder, named there and through a link: the folder
// of "/name" is "/".
TEST(Replace, AFileInTheRootFolder) {
  const std::string file =
      "/sceneinc-test-" + std::to_string(getpid()) + ".inc";
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser may write in the root folder";
  TempDir dir;
  ASSERT_EQ(symlink(file.c_str(), dir.file("link.inc").c_str()), 0);
  for (const std::string& path : {file, std::string("link.inc")}) {
    write_file(file, kOld);
    const ino_t before = inode_of(file);
    const Outcome r = run(kPanewheel, {path, "W", "1", "300"}, dir.path());
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    EXPECT_NE(read_file(file), kOld) << path;
    EXPECT_NE(inode_of(file), before) << path;
  }
  std::remove(file.c_str());
}

// A folder anyone may write, sticky, like /tmp.
std::string shared_folder(const TempDir& dir) {
  std::string shared = dir.file("shared");
  mkdir(shared.c_str(), 0755);
  chmod(shared.c_str(), 01777);
  return shared;
}

// Another user at work beside the runs: `plant`, over and over, in a
// process of that user's own, for as long as the planter lives.
class Planter {
 public:
  template <typename Plant>
  Planter(uid_t user, Plant plant) : pid_(fork()) {
    if (pid_ != 0)
      return;
    if (setgid(user) != 0 || setuid(user) != 0)
      _exit(2);
    for (;;)
      plant();
  }
  ~Planter() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Planter(const Planter&) = delete;
  Planter& operator=(const Planter&) = delete;

 private:
  pid_t pid_;
};

// How long a race loop runs: until it has seen its race `enough` times,
// which with the fault it guards against in place finds that fault many
// times over, or until its time is up, when it says how far it got.
class RaceBudget {
 public:
  explicit RaceBudget(int enough)
      : enough_(enough),
        end_(std::chrono::steady_clock::now() + std::chrono::seconds(5)) {}
  ~RaceBudget() {
    if (seen_ < enough_ && std::chrono::steady_clock::now() >= end_)
      std::printf("note: the race was seen %d times of %d in 5 s\n", seen_,
                  enough_);
  }
  RaceBudget(const RaceBudget&) = delete;
  RaceBudget& operator=(const RaceBudget&) = delete;

  bool more() const {
    return seen_ < enough_ && std::chrono::steady_clock::now() < end_;
  }
  void saw(bool race) { seen_ += race ? 1 : 0; }

 private:
  int enough_, seen_ = 0;
  std::chrono::steady_clock::time_point end_;
};

// A kernel switch under /proc/sys/fs as the machine has it: on, off, or
// -1 where it cannot be read.  The tests never set one; .ci/run runs them
// under each setting.
int kernel_switch(const char* name) {
  const std::string value = read_file(std::string("/proc/sys/fs/") + name);
  return value.empty() ? -1 : value[0] != '0' ? 1 : 0;
}

// Whether the kernel refuses fopen(path, "w") in `cwd` to `user`, asked of
// a process with the credentials a run as that user gets.
bool fopen_refused(const std::string& path, const std::string& cwd,
                   uid_t user) {
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t groups[] = {user};
    if ((user != 0 && (setgroups(1, groups) != 0 || setgid(user) != 0 ||
                       setuid(user) != 0)) ||
        chdir(cwd.c_str()) != 0)
      _exit(2);
    _exit(std::fopen(path.c_str(), "w") != nullptr ? 0 : 1);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1;
}

// Whether root's fopen is refused in a sticky folder where another user
// planted a link to a file of root's (`link`), or a file anyone may write.
bool fopen_refused_on_planted(bool link) {
  TempDir dir;
  const std::string shared = shared_folder(dir), planted = shared + "/p.inc";
  write_file(dir.file("victim"), kOld);
  if (link) {
    symlink(dir.file("victim").c_str(), planted.c_str());
  } else {
    write_file(planted, kOld);
    chmod(planted.c_str(), 0666);
  }
  lchown(planted.c_str(), kOther, kOther);
  return fopen_refused("p.inc", shared, 0);
}

// In a shared folder (1777, like /tmp) another user plants a link to a
// file of the victim's, a link leading nowhere yet, or a file anyone may
// write.  The run refuses exactly where fopen(path, "w") by the same user
// is refused, and then changes nothing.  The one case where fopen may write
// but the run may not: another user's file in a sticky folder can be
// written but not replaced, and the run says so, leaving it as it was.
// Each row names the setting of fs.protected_symlinks and
// fs.protected_regular it is about (-1: either) and runs where the machine
// has that setting.
TEST(Replace, RefusedWhereFopenIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can plant another user's link";
  enum Planted { kLinkToFile, kLinkToNothing, kWritableFile, kFolderLink };
  enum Verdict { kRefused, kWritten };
  const struct {
    const char* what;
    uid_t runner;
    Planted planted;
    uid_t planter;
    int protected_symlinks, protected_regular;
    Verdict verdict;
  } cases[] = {
      {"root, another's link to a file", 0, kLinkToFile, kOther, 1, -1,
       kRefused},
      {"root, another's link to nothing", 0, kLinkToNothing, kOther, 1, -1,
       kRefused},
      {"root, unprotected link to a file", 0, kLinkToFile, kOther, 0, -1,
       kWritten},
      {"root, unprotected link to nothing", 0, kLinkToNothing, kOther, 0, -1,
       kWritten},
      {"user, another's link to a file", kNobody, kLinkToFile, kOther, 1, -1,
       kRefused},
      {"user, own link to a file", kNobody, kLinkToFile, kNobody, -1, -1,
       kWritten},
      {"root, another's writable file", 0, kWritableFile, kOther, -1, 1,
       kRefused},
      {"root, unprotected writable file", 0, kWritableFile, kOther, -1, 0,
       kWritten},
      {"user, another's writable file", kNobody, kWritableFile, kOther, -1, 1,
       kRefused},
      // Written in place, as fopen writes it: the runner cannot give a new
      // file to its owner.
      {"user, unprotected writable file", kNobody, kWritableFile, kOther, -1, 0,
       kWritten},
      // A link to a folder is a folder on the way, as in fopen's walk.
      {"root, another's folder link", 0, kFolderLink, kOther, -1, -1, kWritten},
      {"user, another's folder link", kNobody, kFolderLink, kOther, -1, -1,
       kWritten},
  };
  const int links = kernel_switch("protected_symlinks"),
            files = kernel_switch("protected_regular");
  if (links < 0 || files < 0)
    GTEST_SKIP() << "fs.protected_symlinks and fs.protected_regular cannot "
                    "be read here";
  auto said = [](int value) {
    return value < 0 ? "either" : value == 0 ? "0" : "on";
  };
  for (const auto& c : cases) {
    if ((c.protected_symlinks >= 0 && c.protected_symlinks != links) ||
        (c.protected_regular >= 0 && c.protected_regular != files)) {
      std::printf(
          "note: %s skipped: it needs fs.protected_symlinks %s and "
          "fs.protected_regular %s, this machine has %d and %d (.ci/run "
          "runs it under each)\n",
          c.what, said(c.protected_symlinks), said(c.protected_regular), links,
          files);
      continue;
    }
    // The same scene twice: one for fopen, one for the tool.
    auto scene = [&](const TempDir& dir) {
      std::string shared = shared_folder(dir);
      const std::string w = shared + "/w.inc";
      write_file(dir.file("victim.inc"), kOld);
      chown(dir.file("victim.inc").c_str(), c.runner, c.runner);
      if (c.planted == kFolderLink) {
        mkdir(dir.file("scenes").c_str(), 0777);
        chmod(dir.file("scenes").c_str(), 0777);
        symlink(dir.file("scenes").c_str(), (shared + "/proj").c_str());
        lchown((shared + "/proj").c_str(), c.planter, c.planter);
        return shared;
      }
      if (c.planted == kWritableFile) {
        write_file(w, kOld);
        chmod(w.c_str(), 0666);
      } else {
        symlink(
            dir.file(c.planted == kLinkToFile ? "victim.inc" : "nowhere.inc")
                .c_str(),
            w.c_str());
      }
      lchown(w.c_str(), c.planter, c.planter);
      return shared;
    };
    const char* target = c.planted == kFolderLink ? "proj/w.inc" : "w.inc";
    TempDir by_fopen, by_tool;
    const bool refused = fopen_refused(target, scene(by_fopen), c.runner);

    const std::string folder = scene(by_tool);
    Setting s;
    s.user = c.runner;
    const Outcome r = run(kPanewheel, {target, "W", "0", "300"}, folder, s);
    const std::string fresh = header(target, "W") + "}\r\n";
    const std::string victim = read_file(by_tool.file("victim.inc"));
    const std::string planted = read_file(by_tool.file("shared/w.inc"));
    const bool created = !read_file(by_tool.file("nowhere.inc")).empty();
    EXPECT_EQ(refused, c.verdict == kRefused) << c.what;
    switch (refused ? kRefused : kWritten) {
      case kRefused:
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err,
                  "panewheel: cannot create 'w.inc': " + reason(EACCES) + "\n")
            << c.what;
        EXPECT_EQ(victim, kOld) << c.what;
        EXPECT_FALSE(created) << c.what;
        if (c.planted == kWritableFile) {
          EXPECT_EQ(planted, kOld) << c.what;
        }
        break;
      case kWritten:
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(c.planted == kLinkToFile ? victim
                  : c.planted == kLinkToNothing
                      ? read_file(by_tool.file("nowhere.inc"))
                  : c.planted == kFolderLink
                      ? read_file(by_tool.file("scenes/w.inc"))
                      : planted,
                  fresh)
            << c.what;
        break;
    }
    if (c.planted == kFolderLink) {
      EXPECT_EQ(entries(folder), only("proj")) << c.what;
      continue;
    }
    if (c.planted == kWritableFile) {
      struct stat st {};
      EXPECT_EQ(lstat(by_tool.file("shared/w.inc").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.planter) << c.what << ": given to another owner";
    } else {
      EXPECT_TRUE(S_ISLNK(mode_of(by_tool.file("shared/w.inc")))) << c.what;
    }
    EXPECT_EQ(entries(folder), only("w.inc")) << c.what;
  }
}

// Another user plants a link to a file that does not exist yet, and takes
// it away again, over and over, while the runs look: every link a run
// follows must be judged by the kernel, so that no run ever makes the file
// it leads to, where fopen would be refused.
TEST(Replace, ALinkPlantedDuringARunIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can plant another user's link";
  if (!fopen_refused_on_planted(true))
    GTEST_SKIP() << "fopen follows another user's link in a sticky folder "
                    "here (fs.protected_symlinks 0): no refusal to race; "
                    ".ci/run runs this with it on";
  TempDir dir;
  const std::string shared = shared_folder(dir), victim = dir.file("victim");
  const std::string planted = shared + "/stays.inc";
  int made = 0;
  {
    const Planter planter(kOther, [&] {
      symlink(victim.c_str(), planted.c_str());
      unlink(planted.c_str());
    });
    // The race: a run that meets the link, and is refused.
    for (RaceBudget budget(40); budget.more() && made == 0;) {
      budget.saw(run(kRigloom, {}, shared).status != 0);
      made += fs::exists(path_of(victim)) ? 1 : 0;
      if (S_ISREG(mode_of(planted)))
        unlink(planted.c_str());  // a run's own file, which blocks the planter
    }
  }
  EXPECT_EQ(made, 0) << "a run made the file another user's link leads to";
}

// Another user swaps a file of their own for a link to the victim's file
// and back, over and over, where the kernel refuses to follow such a link:
// a run judged on the file may find the link when it looks for the file's
// folder, and must then write what the kernel opened, never the file the
// link leads to.
TEST(Replace, AFileSwappedForALinkDuringARunIsNotFollowed) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can run as the victim of another user";
  if (!fopen_refused_on_planted(true) || fopen_refused_on_planted(false))
    GTEST_SKIP() << "this race needs fopen to refuse another user's link in a "
                    "sticky folder and to open their file there "
                    "(fs.protected_symlinks on, fs.protected_regular 0), which "
                    "this machine does not; .ci/run runs it so";
  TempDir dir;
  const std::string shared = shared_folder(dir), victim = dir.file("victim");
  const std::string target = shared + "/stays.inc";
  const std::string link = shared + "/l", file = shared + "/f";
  write_file(victim, kOld);
  int changed = 0;
  {
    const Planter planter(kOther, [&] {
      symlink(victim.c_str(), link.c_str());
      rename(link.c_str(), target.c_str());
      close(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      rename(file.c_str(), target.c_str());
    });
    // The race: a run that meets the file while the link comes and goes,
    // and writes it.
    for (RaceBudget budget(20); budget.more() && changed == 0;) {
      budget.saw(run(kRigloom, {}, shared).status == 0);
      changed += read_file(victim) != kOld ? 1 : 0;
    }
  }
  EXPECT_EQ(changed, 0) << "a run wrote the file another user's link leads to";
}

// An ACL as the kernel stores it, from its entries: tag, permissions, id.
struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};
std::string acl_of(const std::vector<AclEntry>& entries) {
  std::string acl;
  auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      acl += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // version
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return acl;
}

// The owner rw-, user kNobody rw-, the owning group r--, the mask rw-,
// others ---.
std::string sample_acl() {
  return acl_of({{0x01, 6, ~0u},
                 {0x02, 6, kNobody},
                 {0x04, 4, ~0u},
                 {0x10, 6, ~0u},
                 {0x20, 0, ~0u}});
}

// A folder's default: the owner rwx, user kOther rwx, the group r-x, the
// mask rwx, others r-x; a file made there inherits it.
std::string sample_default_acl() {
  return acl_of({{0x01, 7, ~0u},
                 {0x02, 7, kOther},
                 {0x04, 5, ~0u},
                 {0x10, 7, ~0u},
                 {0x20, 5, ~0u}});
}

std::string attribute(const std::string& path, const char* name) {
#if SCENEINC_HAVE_LGETXATTR
  char value[256];
  const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string()
               : std::string(value, static_cast<std::size_t>(n));
#else
  static_cast<void>(path);
  static_cast<void>(name);
  return std::string();
#endif
}

// The new file keeps what the old one had, as far as the runner may give
// it: the owner, else the group; the ACL and user attributes; the mode,
// with a set-ID bit only beside the owner or group it belonged to.
// `folder`, open to all, holding the old file w.inc with `owner`, `group`
// and `mode`.
bool old_file_in_open_folder(const std::string& folder, uid_t owner,
                             gid_t group, mode_t mode) {
  const std::string file = folder + "/w.inc";
  mkdir(folder.c_str(), 0777);
  chmod(folder.c_str(), 0777);
  write_file(file, kOld);
  return chown(file.c_str(), owner, group) == 0 &&
         chmod(file.c_str(), mode) == 0;
}

TEST(Replace, KeepsTheMetadata) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can give files to other users";
  // kTrusted: a trusted.* attribute, root's alone, which is not carried.
  enum Extras { kPlain, kAttribute, kAcl, kAclAndAttribute, kTrusted };
  // A case, its fields set by name: who runs the tool, the old file, and
  // what the file must have after the run.
  struct Case {
    const char* what;
    uid_t runner = 0;
    gid_t member_of = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    Extras extras = kPlain;
    uid_t want_owner = 0;
    gid_t want_group = 0;
    mode_t want_mode = 0;
    int umask = -1;
    bool default_acl = false;  // the folder has one
    bool in_place = false;     // else replaced whole: a new inode
    Case& run_by(uid_t user, gid_t a_member_of) {
      runner = user;
      member_of = a_member_of;
      return *this;
    }
    Case& old_file(uid_t its_owner, gid_t its_group, mode_t its_mode,
                   Extras its_extras) {
      owner = its_owner;
      group = its_group;
      mode = its_mode;
      extras = its_extras;
      return *this;
    }
    Case& then(uid_t its_owner, gid_t its_group, mode_t its_mode) {
      want_owner = its_owner;
      want_group = its_group;
      want_mode = its_mode;
      return *this;
    }
    Case& under_umask(int mask) {
      umask = mask;
      return *this;
    }
    Case& in_a_folder_with_a_default_acl() {
      default_acl = true;
      return *this;
    }
    Case& written_in_place() {
      in_place = true;
      return *this;
    }
  };
  const Case cases[] = {
      Case{"root keeps the owner"}
          .run_by(0, 0)
          .old_file(kNobody, kNobody, 0640, kPlain)
          .then(kNobody, kNobody, 0640),
      Case{"root keeps the owner of a file in root's group"}
          .run_by(0, 0)
          .old_file(kNobody, 0, 0640, kPlain)
          .then(kNobody, 0, 0640),
      Case{"root keeps the group alone"}
          .run_by(0, 0)
          .old_file(0, kNobody, 0640, kPlain)
          .then(0, kNobody, 0640),
      Case{"root keeps set-ID bits"}
          .run_by(0, 0)
          .old_file(kNobody, kShared, 06755, kPlain)
          .then(kNobody, kShared, 06755),
      // Another user's file, which the runner cannot give back to its
      // owner, is written in place: owner, group and ACL stay, and the
      // kernel drops a set-user-ID bit when another user writes.
      Case{"another's file, a member of its group"}
          .run_by(kNobody, kShared)
          .old_file(kOther, kShared, 06664, kPlain)
          .then(kOther, kShared, 02664)
          .written_in_place(),
      Case{"another's file, a stranger to its group"}
          .run_by(kNobody, 0)
          .old_file(kOther, kShared, 02666, kPlain)
          .then(kOther, kShared, 0666)
          .written_in_place(),
      Case{"another's file, an ACL entry for the runner"}
          .run_by(kNobody, 0)
          .old_file(kOther, kOther, 0640, kAcl)
          .then(kOther, kOther, 0660)
          .written_in_place(),
      // An attribute the runner may not read cannot be carried over.
      Case{"a file the runner may write but not read"}
          .run_by(kNobody, 0)
          .old_file(kNobody, kNobody, 0200, kAttribute)
          .then(kNobody, kNobody, 0200)
          .written_in_place(),
      Case{"a user attribute"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAttribute)
          .then(0, 0, 0640),
      Case{"root's trusted attribute stays behind"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kTrusted)
          .then(0, 0, 0640),
      Case{"0600 stays 0600"}
          .run_by(kNobody, 0)
          .old_file(kNobody, kNobody, 0600, kPlain)
          .then(kNobody, kNobody, 0600),
      Case{"an ACL and a user attribute"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAclAndAttribute)
          .then(0, 0, 0660),
      // The owner's own file, made anew under a umask that takes even the
      // owner's write: its attribute must still be set.
      Case{"an owner's attribute under umask 0277"}
          .run_by(kNobody, 0)
          .old_file(kNobody, kNobody, 0640, kAttribute)
          .then(kNobody, kNobody, 0640)
          .under_umask(0277),
      Case{"an ACL alone"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAcl)
          .then(0, 0, 0660),
      // The new file inherits the folder's default, which must give way to
      // the old file's own ACL, or to none.
      Case{"an ACL in a folder with a default ACL"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kAcl)
          .then(0, 0, 0660)
          .in_a_folder_with_a_default_acl(),
      Case{"no ACL in a folder with a default ACL"}
          .run_by(0, 0)
          .old_file(0, 0, 0640, kPlain)
          .then(0, 0, 0640)
          .in_a_folder_with_a_default_acl(),
  };
  const std::string acl = sample_acl();
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    ASSERT_TRUE(old_file_in_open_folder(folder, c.owner, c.group, c.mode));
    const bool has_acl = c.extras == kAcl || c.extras == kAclAndAttribute;
    const bool has_attribute =
        c.extras == kAttribute || c.extras == kAclAndAttribute;
    const bool has_trusted = c.extras == kTrusted;
    const std::string folder_default = sample_default_acl();
    if (!kLinuxFile &&
        (has_acl || has_attribute || has_trusted || c.default_acl)) {
      std::printf(
          "note: %s skipped: the POSIX platform file carries no ACL "
          "or attribute\n",
          c.what);
      continue;
    }
#if SCENEINC_HAVE_LGETXATTR
    if (has_acl || has_attribute || has_trusted || c.default_acl) {
      if ((has_acl && setxattr(file.c_str(), "system.posix_acl_access",
                               acl.data(), acl.size(), 0) != 0) ||
          (has_attribute &&
           setxattr(file.c_str(), "user.scene", "keep", 4, 0) != 0) ||
          (has_trusted &&
           setxattr(file.c_str(), "trusted.scene", "root's", 6, 0) != 0) ||
          (c.default_acl &&
           setxattr(folder.c_str(), "system.posix_acl_default",
                    folder_default.data(), folder_default.size(), 0) != 0)) {
        std::printf(
            "note: %s skipped: this file system refuses ACLs or user "
            "attributes\n",
            c.what);
        continue;
      }
    }
#endif
    Setting s;
    s.user = c.runner;
    s.group = c.member_of;
    s.umask = c.umask;
    const ino_t before = inode_of(file);
    const Outcome r = run(kPanewheel, {"w.inc", "W", "3", "300"}, folder, s);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino == before, c.in_place)
        << c.what << (c.in_place ? ": not written in place" : ": not replaced");
    EXPECT_EQ(st.st_uid, c.want_owner) << c.what;
    EXPECT_EQ(st.st_gid, c.want_group) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.want_mode) << std::oct << c.what;
    EXPECT_EQ(attribute(file, "system.posix_acl_access"),
              has_acl ? acl : std::string())
        << c.what;
    EXPECT_EQ(attribute(file, "user.scene"), has_attribute ? "keep" : "")
        << c.what;
    EXPECT_EQ(attribute(file, "trusted.scene"), "") << c.what;
    EXPECT_NE(read_file(file), kOld) << c.what;
    EXPECT_EQ(entries(folder), only("w.inc")) << c.what;
  }
}

#if SCENEINC_HAVE_PTRACE_SETOPTIONS
// Runs panewheel with `args` in `cwd`, stopped at the entry and the exit
// of every system call it makes, with `at_stop(pid)` called at each: a
// moment of the run chosen exactly, where a signal or a timer would only
// come near it.  The exit status, or 128 + the signal that ended it; -1
// where the run cannot be traced.  Run as `user`, a member of `group`,
// when that is not 0.
template <typename AtStop>
int traced_run(const std::vector<std::string>& args, const std::string& cwd,
               AtStop at_stop, uid_t user = 0, gid_t group = 0) {
  std::vector<char*> argv{const_cast<char*>(kPanewheel)};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The leak checker of a sanitized build cannot work under a tracer.
  std::string epoch = "SOURCE_DATE_EPOCH=0",
              asan = "ASAN_OPTIONS=detect_leaks=0";
  char* env[] = {epoch.data(), asan.data(), nullptr};
  // The run's output goes to a file of the test's own, never to a device.
  const TempDir out;
  const std::string output = out.file("output");
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd =
        open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const gid_t groups[] = {user, group};
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 ||
        (user != 0 && (setgroups(group != 0 ? 2 : 1, groups) != 0 ||
                       setgid(user) != 0 || setuid(user) != 0)) ||
        chdir(cwd.c_str()) != 0 ||
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      _exit(126);
    raise(SIGSTOP);
    execve(kPanewheel, argv.data(), env);
    _exit(127);
  }
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus))
    return -1;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  long deliver = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    if (waitpid(pid, &wstatus, 0) != pid)
      return -1;
    if (WIFEXITED(wstatus))
      return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
      return 128 + WTERMSIG(wstatus);
    if (WSTOPSIG(wstatus) == (SIGTRAP | 0x80))
      at_stop(pid);
    else if (WSTOPSIG(wstatus) != SIGTRAP)  // the stop after the exec
      deliver = WSTOPSIG(wstatus);
  }
}
#endif

#if SCENEINC_HAVE_LGETXATTR
// What user `user`, a member of `group`, may do with `path`: 1 to read
// it, 2 to write it, asked of the kernel by a process of that user's.
int access_of(const std::string& path, uid_t user, gid_t group) {
  const pid_t pid = fork();
  if (pid == 0) {
    const gid_t groups[] = {group};
    if (setgroups(1, groups) != 0 || setgid(group) != 0 || setuid(user) != 0)
      _exit(0);
    int may = 0;
    for (const auto& [flag, bit] : {std::pair{O_RDONLY, 1}, {O_WRONLY, 2}}) {
      const int fd =
          open(path.c_str(), flag | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        may |= bit;
        close(fd);
      }
    }
    _exit(may);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 0;
}
#endif

#if SCENEINC_HAVE_LGETXATTR && SCENEINC_HAVE_PTRACE_SETOPTIONS
// At no moment of a run may another user open the new file, temporary or
// in place, for more than the old file let them: a descriptor opened in
// that moment keeps its rights after the rename.  The mode is the last
// thing a file takes where an ACL narrows it (the owning group's entry
// below the mask) or where the folder's default ACL names the stranger.
TEST(Replace, NoMomentOfARunOpensTheFileWider) {
  SKIP_WITHOUT_LINUX_FILE("ACLs");
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can give files to other users";
  const struct {
    const char* what;
    mode_t mode;
    bool acl;           // the file's own: the owning group r--, mask rw-
    bool default_acl;   // the folder's: kOther rwx
    gid_t stranger_in;  // the group of the user who must not gain
  } cases[] = {
      {"a member of the group, which the file's ACL narrows", 0640, true, false,
       kShared},
      {"a user the folder's default ACL names, the file none", 0664, false,
       true, kOther},
      {"another user, the file its owner's alone", 0600, false, false, kOther},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    ASSERT_TRUE(old_file_in_open_folder(folder, kNobody, kShared, c.mode));
    const std::string acl = sample_acl(), folder_default = sample_default_acl();
    if ((c.acl && setxattr(file.c_str(), "system.posix_acl_access", acl.data(),
                           acl.size(), 0) != 0) ||
        (c.default_acl &&
         setxattr(folder.c_str(), "system.posix_acl_default",
                  folder_default.data(), folder_default.size(), 0) != 0))
      GTEST_SKIP() << "this file system refuses ACLs";
    const int allowed = access_of(file, kOther, c.stranger_in);
    ASSERT_EQ(allowed & 2, 0) << c.what << ": the old file lets them write";
    std::string gained;
    const int status =
        traced_run({"w.inc", "W", "1", "300"}, folder, [&](pid_t) {
          for (const std::string& name : temps_in(folder))
            if (gained.empty() &&
                (access_of(folder + "/" + name, kOther, c.stranger_in) &
                 ~allowed) != 0)
              gained = name;
        });
    if (status < 0)
      GTEST_SKIP() << "runs cannot be traced here";
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(gained, "") << c.what << ": another user could open " << gained
                          << " for more than the old file allowed";
    EXPECT_EQ(access_of(file, kOther, c.stranger_in) & ~allowed, 0)
        << c.what << ": the new file lets another user do more";
    EXPECT_EQ(entries(folder), only("w.inc")) << c.what;
  }
}

#endif

#if SCENEINC_HAVE_LGETXATTR
// Wherever the platform file cannot carry an ACL, a file that has one
// is written in place: a new file in its stead would give the owning
// group what the mask allows, where the ACL gave it less.
TEST(Replace, AnACLTheNewFileCannotCarryGivesNoOneMore) {
  // The POSIX file sees an ACL through the C library's acl_get_fd, which
  // glibc lacks (it is libacl's): there the new file's group gets the
  // mask's rights, a known gap that shows as an expected failure and fails
  // the test once it is closed.
  constexpr bool kSeesAcls = SCENEINC_PLATFORM_SEES_ACLS;
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser can give files to other users";
  const struct {
    const char* what;
    uid_t runner;
    gid_t member_of;
  } cases[] = {
      {"root", 0, 0},
      {"the owner", kNobody, kShared},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    ASSERT_TRUE(old_file_in_open_folder(folder, kNobody, kShared, 0640));
    const std::string acl = sample_acl();
    if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(),
                 acl.size(), 0) != 0)
      GTEST_SKIP() << "this file system refuses ACLs";
    const int allowed = access_of(file, kOther, kShared);
    ASSERT_EQ(allowed & 2, 0) << c.what << ": the old file lets them write";
    Setting s;
    s.user = c.runner;
    s.group = c.member_of;
    const Outcome r = run(kPanewheel, {"w.inc", "W", "3", "300"}, folder, s);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(read_file(file), kOld) << c.what;
    const int gained = access_of(file, kOther, kShared) & ~allowed;
    if (kSeesAcls) {
      EXPECT_EQ(gained, 0)
          << c.what << ": the new file lets a member of its group do more";
    } else {
      EXPECT_NE(gained, 0) << c.what
                           << ": the platform file cannot see ACLs here, yet "
                              "the group gained nothing: the gap is closed, "
                              "make this a plain test";
      if (gained != 0)
        std::printf(
            "expected failure: %s: the platform file cannot see ACLs "
            "here (no acl_get_fd in the C library), so the new file "
            "lets a member of its group do more\n",
            c.what);
    }
    EXPECT_EQ(entries(folder), only("w.inc")) << c.what;
  }
}

#endif

#if SCENEINC_HAVE_PTRACE_SETOPTIONS
// A signal at the moment the judged open has made the file, before the
// run has noted it: the failed run must still leave nothing it made, but
// a made file another process wrote into meanwhile is theirs and stays.
TEST(Replace, ASignalAsTheFileIsMadeLeavesNothing) {
  for (const char* how : {"relative", "absolute", "link", "written"}) {
    TempDir dir;
    std::string path = "new.inc", made = dir.file("new.inc");
    const bool written = std::string(how) == "written";
    if (std::string(how) == "absolute")
      path = made;
    if (std::string(how) == "link") {
      ASSERT_EQ(symlink("real.inc", dir.file("l.inc").c_str()), 0);
      path = "l.inc";
      made = dir.file("real.inc");
    }
    bool sent = false;
    const int status =
        traced_run({path, "W", "1", "300"}, dir.path(), [&](pid_t pid) {
          if (sent || !S_ISREG(mode_of(made)))
            return;
          if (written)
            write_file(made, kOld);
          sent = kill(pid, SIGTERM) == 0;
        });
    if (status < 0)
      GTEST_SKIP() << "runs cannot be traced here";
    ASSERT_TRUE(sent) << how << ": the file was never seen";
    EXPECT_EQ(status, 128 + SIGTERM) << how;
    EXPECT_EQ(entries(dir.path()), std::string(how) == "link" ? only("l.inc")
                                   : written                  ? only("new.inc")
                                             : std::vector<std::string>())
        << how;
    if (written) {
      EXPECT_EQ(read_file(made), kOld) << how;
    }
  }
}

// The judged open of a new name is made without waiting (O_NONBLOCK), but
// the descriptor, which may be the one written in place, does not keep
// that flag: its last flags the kernel shows while the run is stopped.
TEST(Replace, TheJudgedDescriptorIsLeftBlocking) {
  TempDir dir;
  const std::string made = dir.file("new.inc");
  long flags = -1;
  const int status =
      traced_run({"new.inc", "W", "1", "300"}, dir.path(), [&](pid_t pid) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const std::string& fd : entries(fds)) {
          char link[4096];
          const ssize_t n =
              readlink((fds + "/" + fd).c_str(), link, sizeof link - 1);
          if (n <= 0 || std::string(link, static_cast<std::size_t>(n)) != made)
            continue;
          const std::string info =
              read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
          const std::size_t at = info.find("flags:");
          if (at != std::string::npos)
            flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
        }
      });
  if (status < 0)
    GTEST_SKIP() << "runs cannot be traced here";
  EXPECT_EQ(status, 0);
  ASSERT_GE(flags, 0) << "no descriptor of the run was seen on the file";
  EXPECT_EQ(flags & O_NONBLOCK, 0) << "the judged descriptor kept O_NONBLOCK";
}

#endif

// On a file system without extended attributes, where flistxattr fails
// with ENOTSUP, there are none to carry, and an attribute removed between
// the list and its read (fgetxattr fails with ENODATA) is no longer there
// to carry: either way (injected by strace) the file is still replaced
// whole.
TEST(Replace, NoExtendedAttributesStillReplacesWhole) {
  SKIP_WITHOUT_LINUX_FILE("extended attributes");
#if defined(SCENEINC_STRACE) && !defined(SCENEINC_EMULATOR) && \
    SCENEINC_HAVE_LGETXATTR
  const struct {
    std::string call;
    std::string error;  // ENOTSUP is EOPNOTSUPP on Linux, which strace names
    bool attribute;     // the old file has user.scene
  } cases[] = {
      {"flistxattr", "EOPNOTSUPP", false},
      {"fgetxattr", "ENODATA", true},
  };
  for (const auto& c : cases) {
    TempDir dir, log;
    write_file(dir.file("w.inc"), kOld);
    if (c.attribute &&
        setxattr(dir.file("w.inc").c_str(), "user.scene", "keep", 4, 0) != 0) {
      std::printf("note: %s: the file system takes no user attribute\n",
                  c.call.c_str());
      continue;
    }
    const ino_t before = inode_of(dir.file("w.inc"));
    const Outcome r = run(SCENEINC_STRACE,
                          // The leak checker of a sanitized build cannot work
                          // under a tracer.
                          {"-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                           log.file("trace"), "-e", "trace=" + c.call, "-e",
                           "inject=" + c.call + ":error=" + c.error, kPanewheel,
                           "w.inc", "W", "3", "300"},
                          dir.path());
    const std::string trace = read_file(log.file("trace"));
    if (trace.empty() && r.err.find("ptrace") != std::string::npos)
      GTEST_SKIP() << "strace cannot trace here: " << r.err;
    ASSERT_NE(trace.find(c.error), std::string::npos) << trace << r.err;
    EXPECT_EQ(r.status, 0) << c.call << ": " << r.err;
    EXPECT_EQ(read_file(dir.file("w.inc")).rfind(header("w.inc", "W"), 0), 0u)
        << c.call;
    EXPECT_NE(inode_of(dir.file("w.inc")), before)
        << c.call << ": written in place";
    EXPECT_EQ(entries(dir.path()), only("w.inc")) << c.call;
  }
#else
  GTEST_SKIP() << "no strace in this build's tests (a native build finds it "
                  "on PATH) to make flistxattr fail, or no setxattr";
#endif
}

// What strace, which makes the faults, lacks here, or "".
std::string why_no_faults() {
#ifdef SCENEINC_EMULATOR
  return "strace cannot see into a run under qemu-user";
#else
  return kStrace[0] == '\0' ? "strace is not installed (Debian: strace)" : "";
#endif
}

// Why statx cannot be failed with `error` here, or "": where the C
// library's own looks at a file use it (glibc on 32-bit systems, for
// 64-bit times), an error but ENOSYS, on which it falls back, fails them
// all, not only the run's own questions.
std::string why_statx_cannot_fail(const std::string& error) {
  if (std::string why = why_no_faults(); !why.empty())
    return why;
  if (error == "ENOSYS")
    return "";
  TempDir dir;
  Setting s;
  s.fault = Fault{"^statx$", "", 0};
  const Outcome r = run(kPanewheel, {"w.inc", "W", "1", "300"}, dir.path(), s);
  return r.trace.find("STATX_BASIC_STATS") == std::string::npos
             ? ""
             : "the C library itself looks at files with statx";
}

#if SCENEINC_HAVE_MOUNT_NAMESPACES
// A run's outcome, written by a child for the test to read back.
void report(const TempDir& to, const Outcome& r) {
  write_file(to.file("status"), std::to_string(r.status));
  write_file(to.file("err"), r.err);
}
Outcome reported(const TempDir& from) {
  Outcome r;
  r.status = std::atoi(read_file(from.file("status")).c_str());
  r.err = read_file(from.file("err"));
  return r;
}
#endif

#if SCENEINC_HAVE_MOUNT_NAMESPACES && SCENEINC_HAVE_PTRACE_SETOPTIONS && \
    SCENEINC_HAVE_LGETXATTR
// The run's own files, and no one else's: a file another user renamed onto
// the temporary file's name, a new file another process has written into
// since the run made it, and an empty file another process put in its
// place, stay when the run fails.
TEST(Replace, AFailedRunRemovesOnlyWhatItMade) {
  // Onto the temporary file of a run on w.inc, else on the file new.inc
  // that the run makes.
  enum Meddling { kOntoTheTemporary, kIntoTheMade, kOntoTheMade };
  const struct {
    const char* what;
    Meddling meddling;
  } cases[] = {
      {"a file renamed onto the temporary one", kOntoTheTemporary},
      {"a made file written into", kIntoTheMade},
      {"an empty file renamed onto the made one", kOntoTheMade},
  };
  const std::string theirs = "another process's text\n";
  for (const auto& c : cases) {
    TempDir dir;
    const bool old_file = c.meddling == kOntoTheTemporary;
    const std::string target = old_file ? "w.inc" : "new.inc";
    if (old_file)
      write_file(dir.file(target), kOld);
    bool done = false;
    std::string temp;
    const int status =
        traced_run({target, "W", "1", "300"}, dir.path(), [&](pid_t pid) {
          if (done)
            return;
          if (old_file && !temps_in(dir.path()).empty()) {
            temp = temps_in(dir.path())[0];
            write_file(dir.file("theirs"), theirs);
            rename(dir.file("theirs").c_str(), dir.file(temp).c_str());
          } else if (c.meddling == kOntoTheMade &&
                     S_ISREG(mode_of(dir.file(target)))) {
            write_file(dir.file("theirs"), "");
            rename(dir.file("theirs").c_str(), dir.file(target).c_str());
          } else if (c.meddling == kIntoTheMade &&
                     S_ISREG(mode_of(dir.file(target)))) {
            const int fd =
                open(dir.file(target).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            done = fd >= 0 && write(fd, theirs.data(), theirs.size()) > 0;
            close(fd);
          } else {
            return;
          }
          done = kill(pid, SIGTERM) == 0;
        });
    if (status < 0)
      GTEST_SKIP() << "runs cannot be traced here";
    ASSERT_TRUE(done) << c.what << ": the run's file was never seen";
    EXPECT_EQ(status, 128 + SIGTERM) << c.what;
    std::vector<std::string> left = entries(dir.path());
    std::sort(left.begin(), left.end());
    if (old_file) {
      EXPECT_EQ(read_file(dir.file(target)), kOld) << c.what;
      EXPECT_EQ(read_file(dir.file(temp)), theirs) << c.what;
      EXPECT_EQ(left.size(), 2u) << c.what;
    } else {
      EXPECT_EQ(read_file(dir.file(target)),
                c.meddling == kOntoTheMade ? "" : theirs)
          << c.what;
      EXPECT_EQ(left, only(target)) << c.what;
    }
  }
}

// A file another process put at the temporary file's name, after the run
// chose the name and before its open, is not the run's: the open refuses
// it (O_EXCL) and the run takes another name, leaving that file as it was.
// The name is read from the open's own argument, as the kernel shows it to
// a tracer (/proc/PID/syscall, /proc/PID/mem).
TEST(Replace, ATemporaryNameTakenMeanwhileIsLeftAlone) {
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  const std::string theirs = "another process's text\n";
  std::string planted;
  const int status =
      traced_run({"w.inc", "W", "1", "300"}, dir.path(), [&](pid_t pid) {
        if (!planted.empty())
          return;
        const std::string proc = "/proc/" + std::to_string(pid);
        std::istringstream call(read_file(proc + "/syscall"));
        long number = -1;
        std::string folder, at;
        if (!(call >> number >> folder >> at) || number != SYS_openat)
          return;
        const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
        std::string name;
        char c = 0;
        for (off_t from = static_cast<off_t>(std::stoull(at, nullptr, 16));
             mem >= 0 && name.size() < 256 && pread(mem, &c, 1, from) == 1 &&
             c != '\0';
             ++from)
          name += c;
        if (mem >= 0)
          close(mem);
        // The entry of the open, the name not yet taken.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            name.find('/') == std::string::npos &&
            mode_of(dir.file(name)) == 0) {
          write_file(dir.file(name), theirs);
          planted = name;
        }
      });
  if (status < 0)
    GTEST_SKIP() << "runs cannot be traced here";
  if (planted.empty())
    GTEST_SKIP() << "the kernel shows a tracer no open of a temporary file";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(dir.file("w.inc")).rfind(header("w.inc", "W"), 0), 0u);
  EXPECT_EQ(read_file(dir.file(planted)), theirs);
  std::vector<std::string> left = entries(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"w.inc", planted}));
}

// An old file of `size` bytes, none of them a run's, which a run writes in
// place: as the superuser, another user's group-writable file (a new file
// could not be given back to its owner) written by a member of its group;
// else a file of the runner's own in a folder where no new file can be
// made.  A `write_only` file the runner may write but not read (0620, or
// the runner's own 0200): no old bytes can be kept to put back.
class InPlaceFile {
 public:
  InPlaceFile(const std::string& folder, std::size_t size,
              bool write_only = false)
      : folder_(folder), file_(folder + "/w.inc") {
    for (std::size_t i = 0; old_.size() < size; ++i)
      old_ += "// old line " + std::to_string(i) + "\r\n";
    old_.resize(size);
    mkdir(folder_.c_str(), 0777);
    chmod(folder_.c_str(), 0777);
    write_file(file_, old_);
    if (geteuid() == 0) {
      chown(file_.c_str(), kOther, kShared);
      mode_ = write_only ? 0620 : 0664;
      setting_.user = kNobody;
      setting_.group = kShared;
    } else {
      mode_ = write_only ? 0200 : 0644;
      chmod(folder_.c_str(), 0555);
    }
    chmod(file_.c_str(), mode_);
    inode_ = inode_of(file_);
  }
  ~InPlaceFile() { chmod(folder_.c_str(), 0755); }
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;

  const std::string& old() const { return old_; }
  const std::string& file() const { return file_; }
  const Setting& setting() const { return setting_; }
  // The file's text, read by its owner where only the superuser could.
  std::string text() const {
    chmod(file_.c_str(), mode_ | 0400);
    std::string bytes = read_file(file_);
    chmod(file_.c_str(), mode_);
    return bytes;
  }
  // Still the same inode and mode, and nothing else in the folder.
  bool in_place() const {
    return inode_of(file_) == inode_ && (mode_of(file_) & 07777) == mode_ &&
           entries(folder_) == only("w.inc");
  }

 private:
  std::string folder_, file_, old_;
  Setting setting_;
  mode_t mode_ = 0;
  ino_t inode_ = 0;
};

struct Errno {
  const char* name;
  int value;
};
#define ERRNO(e) \
  Errno { #e, e }

// How many calls whose names match `calls` strace's record `trace` has
// before its first line after the tool's start that holds `marker`.
int calls_before(const std::string& trace, const std::string& calls,
                 const std::string& marker) {
  const std::regex name(calls);
  int n = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(marker) != std::string::npos && line.rfind("execve(", 0) != 0)
      break;
    n += std::regex_search(line.substr(0, line.find('(')), name) ? 1 : 0;
  }
  return n;
}

// A system call of the run made to fail, at each of its calls in turn
// (or from each on, so that the undo meets it too).  Where the new file
// cannot be made or carry the old one's metadata, a refusal writes the old
// file in place and a want of room fails the run; a failed write,
// reservation, close or rename fails it, but a file system that cannot
// reserve room (NFS before 4.2, a kernel without the call) has the old
// file written in place all the same.  A failed run says so in one line,
// and leaves the old file as it was, byte for byte, and nothing else;
// written in place where the old text cannot be put back (a file the
// runner may not read, an undo that fails too), it leaves the new text
// whole, and the line says so.
TEST(Replace, FailedSystemCallsLeaveTheOldFile) {
  if (const std::string why = why_no_faults(); !why.empty())
    GTEST_SKIP() << why;
  enum Route { kReplaced, kInPlace };
  enum Expect { kWrittenInPlace, kFails, kOldOrNew, kNamesWhatStays };
  const char* const kChown = "^fchown(32)?$";
  const char* const kCut = "^ftruncate(64)?$";
  const bool kWriteOnly = true, kOnward = true;
  const struct {
    Route route;
    const char* calls;
    Errno error;
    Expect expect;
    const char* step;         // of the message, or steps: "create|write"
    bool write_only = false;  // an in-place file the runner may not read
    bool onward = false;      // every call from the one failed on fails
  } cases[] = {
      {kReplaced, kChown, ERRNO(EPERM), kWrittenInPlace, ""},
      {kReplaced, kChown, ERRNO(ENOSPC), kFails, "create"},
      {kReplaced, kChown, ERRNO(EDQUOT), kFails, "create"},
      {kReplaced, kChown, ERRNO(EIO), kFails, "create"},
      {kReplaced, "^fchmod$", ERRNO(EPERM), kWrittenInPlace, ""},
      {kReplaced, "^fchmod$", ERRNO(ENOSPC), kFails, "create"},
      {kReplaced, "^fchmod$", ERRNO(EIO), kFails, "create"},
      {kReplaced, "^fsetxattr$", ERRNO(EPERM), kWrittenInPlace, ""},
      {kReplaced, "^fsetxattr$", ERRNO(EOPNOTSUPP), kWrittenInPlace, ""},
      {kReplaced, "^fsetxattr$", ERRNO(ENOSPC), kFails, "create"},
      {kReplaced, "^fsetxattr$", ERRNO(EDQUOT), kFails, "create"},
      {kReplaced, "^fsetxattr$", ERRNO(EIO), kFails, "create"},
      {kReplaced, "^write$", ERRNO(ENOSPC), kFails, "write"},
      {kReplaced, "^write$", ERRNO(EIO), kFails, "write"},
      {kReplaced, "^close$", ERRNO(EIO), kFails, "write"},
      {kReplaced, "^renameat2?$", ERRNO(EIO), kFails, "write"},
      {kInPlace, "^write$", ERRNO(ENOSPC), kFails, "write"},
      {kInPlace, "^write$", ERRNO(EIO), kFails, "write"},
      {kInPlace, "^fallocate$", ERRNO(ENOSPC), kFails, "write"},
      {kInPlace, "^fallocate$", ERRNO(EDQUOT), kFails, "write"},
      {kInPlace, "^fallocate$", ERRNO(EOPNOTSUPP), kWrittenInPlace, ""},
      {kInPlace, "^fallocate$", ERRNO(EINVAL), kWrittenInPlace, ""},
      {kInPlace, "^fallocate$", ERRNO(ENOSYS), kWrittenInPlace, ""},
      {kInPlace, kCut, ERRNO(EIO), kFails, "write"},
      {kInPlace, "^close$", ERRNO(EIO), kFails, "write"},
      // Every cut failing: none is made where the file has the length
      // already, and a failed one is undone by the old bytes alone.
      {kInPlace, kCut, ERRNO(EIO), kFails, "write", false, kOnward},
      // The undo failing too: the new text is made whole instead.
      {kInPlace, "^(dup|pwrite(64)?)$", ERRNO(EIO), kOldOrNew, "write", false,
       kOnward},
      // No old bytes to put back: a failure after the first one changes
      // leaves the new text whole, cut to its length.
      {kInPlace, "^write$", ERRNO(EIO), kOldOrNew, "write", kWriteOnly},
      {kInPlace, "^_?l+seek$", ERRNO(EIO), kOldOrNew, "write", kWriteOnly,
       kOnward},
      {kInPlace, "^dup$", ERRNO(EMFILE), kOldOrNew, "write", kWriteOnly},
      {kInPlace, "^close$", ERRNO(EIO), kOldOrNew, "write", kWriteOnly},
      {kInPlace, kCut, ERRNO(EIO), kOldOrNew, "write", kWriteOnly, kOnward},
      {kInPlace, "^fallocate$", ERRNO(ENOSPC), kFails, "write", kWriteOnly},
      // The temporary file made before the route turned to writing in
      // place: a removal that fails once is tried again; one that keeps
      // failing fails the run before the old file is touched, and the line
      // names what stays.
      {kInPlace, "^unlinkat$", ERRNO(EIO), kWrittenInPlace, ""},
      {kInPlace, "^(newfstatat|fstatat64|statx)$", ERRNO(EIO), kFails,
       "create|write"},
      {kInPlace, "^unlinkat$", ERRNO(EIO), kNamesWhatStays, "remove", false,
       kOnward},
  };
  // Shorter and longer than the old file, across two blocks.
  std::map<std::string, std::string> fresh;
  for (const char* count : {"3", "5000"})
    fresh[count] = undisturbed(
        {kPanewheel, "panewheel", {"w.inc", "W", count, "300"}, "w.inc"});
  for (const auto& c : cases) {
    const std::string what =
        std::string(c.route == kReplaced ? "replaced" : "in place") +
        (c.write_only ? " (write-only)" : "") + ", " + c.calls + " failing" +
        (c.onward ? " onward" : "") + " with " + c.error.name;
    for (const char* count : {"3", "5000"}) {
      if (c.route == kReplaced && std::string(count) == "3")
        continue;
      // The old file, and the setting of a run that writes it by the
      // case's route.
      const auto prepare = [&](const InPlaceFile& f, const std::string& folder,
                               Setting& s) {
        s = f.setting();
        if (c.route == kInPlace)
          return true;
        // The superuser gives the new file the old one's owner.
        chmod(folder.c_str(), 0777);
        s = Setting();
        if (geteuid() == 0)
          chown(f.file().c_str(), kNobody, kNobody);
        return std::string(c.calls) != "^fsetxattr$" ||
               setxattr(f.file().c_str(), "user.scene", "keep", 4, 0) == 0;
      };
      // The calls the tool makes: those the loader and the sanitizers
      // make come before the target is named.
      int first = 1;
      {
        TempDir dir;
        const std::string folder = dir.file("f");
        const InPlaceFile in_place(folder, 100000, c.write_only);
        Setting s;
        if (!prepare(in_place, folder, s)) {
          std::printf("note: %s: the file system takes no user attribute\n",
                      what.c_str());
          continue;
        }
        s.fault = Fault{c.calls, c.error.name, 0};
        const Outcome r =
            run(kPanewheel, {"w.inc", "W", count, "300"}, folder, s);
        first += calls_before(r.trace, c.calls, "\"w.inc\"");
      }
      int failed = 0, calls = 0;
      for (int when = first; when < first + 40; ++when) {
        TempDir dir;
        const std::string folder = dir.file("f");
        const InPlaceFile in_place(folder, 100000, c.write_only);
        Setting s;
        prepare(in_place, folder, s);
        const std::string old_bytes = in_place.text();
        s.fault = Fault{c.calls, c.error.name, when, c.onward};
        const Outcome r =
            run(kPanewheel, {"w.inc", "W", count, "300"}, folder, s);
        if (!r.injected)
          break;
        ++calls;
        const std::string at =
            what + ", count " + count + ", call " + std::to_string(when);
        const std::string now = in_place.text();
        if (c.expect == kWrittenInPlace) {
          EXPECT_EQ(r.status, 0) << at << ": " << r.err;
          EXPECT_TRUE(now == fresh[count]) << at << ": not the new file";
          EXPECT_TRUE(in_place.in_place()) << at;
          continue;
        }
        if (c.expect == kNamesWhatStays) {
          const std::vector<std::string> left = temps_in(folder);
          ++failed;
          EXPECT_EQ(r.status, 1) << at;
          ASSERT_EQ(left.size(), 1u) << at;
          EXPECT_EQ(r.err, "panewheel: cannot remove '" + left[0] +
                               "': " + reason(c.error.value) + "\n")
              << at;
          EXPECT_EQ(entries(folder).size(), 2u) << at;
          EXPECT_TRUE(now == old_bytes) << at << ": the old file is not whole";
          continue;
        }
        EXPECT_EQ(entries(folder), only("w.inc")) << at;
        if (r.status == 0) {  // a call whose failure changes nothing
          EXPECT_TRUE(now == fresh[count]) << at << ": not the new file";
          continue;
        }
        ++failed;
        EXPECT_EQ(r.status, 1) << at;
        // The one line, naming one of the row's steps ("create|write").
        const auto said = [&](const std::string& end) {
          std::istringstream steps(c.step);
          for (std::string step; std::getline(steps, step, '|');)
            if (r.err == "panewheel: cannot " + step +
                             " 'w.inc': " + reason(c.error.value) + end + "\n")
              return true;
          return false;
        };
        if (c.expect == kOldOrNew && now == fresh[count]) {
          EXPECT_TRUE(said("; its old text could not be put back"))
              << at << ": " << r.err;
          continue;
        }
        EXPECT_TRUE(said("")) << at << ": " << r.err;
        EXPECT_TRUE(now == old_bytes) << at << ": the old file is not whole";
      }
      if (calls == 0) {
        std::printf("note: %s: not called here\n", what.c_str());
        continue;
      }
      if (c.expect != kWrittenInPlace) {
        EXPECT_GT(failed, 0) << what << ": no run failed";
      }
    }
  }
}

// The in-place route where a run cannot finish: the old file keeps every
// byte, or gets the new text whole.  A file system too small for the new
// text, and a file size limit below it, fail the run before the first
// byte changes; a cleanup signal that comes during the write ends the run
// once the new text is whole.
TEST(Replace, AFileWrittenInPlaceIsNeverTorn) {
  // Longer than the old file of 60,000 bytes.
  const std::vector<std::string> args = {"w.inc", "W", "1200", "300"};
  const std::string fresh =
      undisturbed({kPanewheel, "panewheel", args, "w.inc"});
  ASSERT_GT(fresh.size(), 100000u);

  // Under a file size limit.
  {
    TempDir dir;
    const InPlaceFile f(dir.file("f"), 60000);
    Setting s = f.setting();
    s.file_size = 8192;
    const Outcome r = run(kPanewheel, args, dir.file("f"), s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "panewheel: cannot write 'w.inc': " + reason(EFBIG) + "\n");
    EXPECT_TRUE(read_file(f.file()) == f.old()) << "the old file is not whole";
    EXPECT_TRUE(f.in_place());
  }

  // On a full file system: a small tmpfs, mounted in a mount namespace of
  // a child's own, which writes what it found beside it.  A file the runner
  // may not read has no old bytes to put back: only the room reserved
  // keeps it whole.
  for (const bool write_only : {false, true}) {
    const char* what = write_only ? "write-only" : "readable";
    if (geteuid() != 0) {
      std::printf("note: no full file system: only the superuser can mount\n");
      break;
    }
    TempDir dir, out;
    const std::string disk = dir.file("disk");
    make_folder(disk);
    std::string why;
    const int done = in_private_mounts(
        [&] {
          if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=96k") != 0)
            return 77;
          const InPlaceFile f(disk + "/f", 60000, write_only);
          report(out, run(kPanewheel, args, disk + "/f", f.setting()));
          write_file(out.file("whole"), f.text() == f.old() ? "1" : "0");
          write_file(out.file("in_place"), f.in_place() ? "1" : "0");
          return 0;
        },
        why);
    if (done != 0) {
      std::printf("note: no small tmpfs could be mounted here: %s\n",
                  done < 0 ? why.c_str() : "mount refused");
      break;
    }
    const Outcome r = reported(out);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err,
              "panewheel: cannot write 'w.inc': " + reason(ENOSPC) + "\n")
        << what;
    EXPECT_EQ(read_file(out.file("whole")), "1")
        << what << ": the old file is torn";
    EXPECT_EQ(read_file(out.file("in_place")), "1") << what;
  }

  // Each cleanup signal, sent as the run's write of the text begins: a
  // text of more than one block, which a stream would write in two, over
  // an old text shorter than it and one longer.  The run ends by the
  // signal once the new text is whole and cut to its length.  SIGKILL,
  // which nothing holds, finds the old text as it was: the room reserved
  // has not made it longer.
  const std::vector<std::string> two_blocks = {"w.inc", "W", "5000", "300"};
  const std::string fresh_two =
      undisturbed({kPanewheel, "panewheel", two_blocks, "w.inc"});
  ASSERT_GT(fresh_two.size(), std::size_t{256} * 1024);
  for (const std::size_t old_size :
       {std::size_t{60000}, fresh_two.size() * 2}) {
    for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGALRM,
                          SIGUSR1, SIGUSR2, SIGXCPU, SIGKILL}) {
      std::string what = strsignal(sig);
      what += old_size < fresh_two.size() ? ", a shorter old text"
                                          : ", a longer old text";
      if (sig == SIGKILL && old_size < fresh_two.size() && !kLinuxFile) {
        std::printf(
            "note: %s skipped: the POSIX platform file reserves by "
            "posix_fallocate, which makes the file longer first\n",
            what.c_str());
        continue;
      }
      TempDir dir;
      const InPlaceFile f(dir.file("f"), old_size);
      bool sent = false;
      const int status = traced_run(
          two_blocks, dir.file("f"),
          [&](pid_t pid) {
            long call = -1;
            unsigned long fd = 0;
            std::FILE* in = std::fopen(
                ("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
            if (in == nullptr)
              return;
            if (std::fscanf(in, "%ld %lx", &call, &fd) != 2)
              call = -1;
            std::fclose(in);
            if (!sent && call == SYS_write && fd > 2)
              sent = kill(pid, sig) == 0;
          },
          f.setting().user, f.setting().group);
      if (status < 0)
        GTEST_SKIP() << "runs cannot be traced here";
      ASSERT_TRUE(sent) << what << ": the write was never seen";
      EXPECT_EQ(status, 128 + sig) << what;
      if (sig == SIGKILL) {
        EXPECT_TRUE(read_file(f.file()) == f.old())
            << what << ": not the old text";
      } else {
        EXPECT_TRUE(read_file(f.file()) == fresh_two)
            << what << ": not the new text";
      }
      EXPECT_TRUE(f.in_place()) << what;
    }
  }
}

// Sixteen runs at once, with different seeds and counts, into one file
// written in place: each round ends in one run's output, whole.
TEST(Replace, ConcurrentRunsInPlaceLeaveOneWholeFile) {
  std::vector<std::vector<std::string>> args;
  std::vector<Setting> settings;
  std::vector<std::string> expected;
  for (int i = 0; i < 16; ++i) {
    args.push_back({"w.inc", "W", std::to_string(32767 - 1000 * i), "300"});
    Setting s;
    s.epoch = std::to_string(1000 + i);
    expected.push_back(
        undisturbed({kPanewheel, "panewheel", args.back(), "w.inc"}, s));
    settings.push_back(s);
  }
  TempDir dir;
  const InPlaceFile f(dir.file("f"), 100000);
  for (Setting& s : settings) {
    s.user = f.setting().user;
    s.group = f.setting().group;
  }
  for (int round = 0; round < 10; ++round) {
    std::vector<Child> children;
    children.reserve(args.size());
    // Each stopped as it starts, and all let go together.
    for (std::size_t i = 0; i < args.size(); ++i) {
      children.emplace_back(kPanewheel, args[i], dir.file("f"), settings[i]);
      children.back().stop();
    }
    for (Child& c : children)
      kill(c.pid(), SIGCONT);
    for (Child& c : children) {
      const Outcome r = c.wait();
      EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::string now = read_file(f.file());
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), now) !=
                expected.end())
        << "round " << round << ": the file is no run's output";
    EXPECT_TRUE(f.in_place()) << "round " << round;
  }
}

// A file another run holds locked for longer than a run waits: the run
// gives up, says so, and leaves the file as it was.
TEST(Replace, AFileLockedTooLongIsLeftAlone) {
  TempDir dir;
  const InPlaceFile f(dir.file("f"), 1000);
  const int fd = open(f.file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
#ifdef F_OFD_SETLK
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &l), 0);
#else
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
#endif
  const Outcome r =
      run(kPanewheel, {"w.inc", "W", "3", "300"}, dir.file("f"), f.setting());
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "panewheel: cannot write 'w.inc': " + reason(EAGAIN) + "\n");
  EXPECT_TRUE(read_file(f.file()) == f.old());
  EXPECT_TRUE(f.in_place());
}
#endif

#if SCENEINC_HAVE_MOUNT_NAMESPACES

// A file system out of inodes has no room for the new file: the run fails
// and the old file stays whole, rather than being rewritten in place.
TEST(Replace, NoInodeLeftLeavesTheOldFile) {
  TempDir dir, out;
  const std::string disk = dir.file("disk");
  make_folder(disk);
  std::string why;
  const int done = in_private_mounts(
      [&] {
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") !=
            0)
          return 77;
        write_file(disk + "/w.inc", kOld);
        for (int i = 0;; ++i) {
          std::FILE* f =
              std::fopen((disk + "/fill" + std::to_string(i)).c_str(), "w");
          if (f == nullptr)
            break;
          std::fclose(f);
        }
        report(out, run(kPanewheel, {"w.inc", "W", "3", "300"}, disk));
        write_file(out.file("now"), read_file(disk + "/w.inc"));
        write_file(out.file("left"), std::to_string(temps_in(disk).size()));
        return 0;
      },
      why);
  if (done < 0)
    GTEST_SKIP() << why;
  if (done == 77)
    GTEST_SKIP() << "only the superuser can mount a small tmpfs";
  ASSERT_EQ(done, 0);
  const Outcome r = reported(out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "panewheel: cannot create 'w.inc': " + reason(ENOSPC) + "\n");
  EXPECT_EQ(read_file(out.file("now")), kOld);
  EXPECT_EQ(read_file(out.file("left")), "0");
}

#endif

#if SCENEINC_HAVE_FS_IOC_GETFLAGS || SCENEINC_HAVE_FCHFLAGS
// An immutable folder (chattr +i) takes no new file, and an append-only
// one (chattr +a) lets none be renamed over or removed, but their files
// may still be written: in place, and no temporary file left behind.
TEST(Replace, FoldersThatKeepTheirEntriesAreWrittenInPlace) {
#if !SCENEINC_PLATFORM_SEES_FOLDER_FLAGS
  SKIP_WITHOUT_LINUX_FILE("Linux's inode flags");
#endif
  // Where statx cannot answer (a kernel before 4.11, a seccomp filter that
  // refuses it, a want of memory), the inode flags do; where neither
  // does, the file is written in place all the same.
  const struct {
    const char* what;
    int flag;
    bool old_file;
    const char* calls = "";  // failing from the first on, with `error`
    const char* error = "";
  } cases[] = {
      {"immutable", kImmutable, true},
      {"append-only", kAppendOnly, true},
      {"append-only, a new file", kAppendOnly, false},
      {"append-only, no statx", kAppendOnly, true, "^statx$", "ENOSYS"},
      {"append-only, a new file, no statx", kAppendOnly, false, "^statx$",
       "ENOSYS"},
      {"append-only, statx refused", kAppendOnly, true, "^statx$", "EPERM"},
      {"append-only, statx without memory", kAppendOnly, true, "^statx$",
       "ENOMEM"},
      {"append-only, neither statx nor the flags answering", kAppendOnly, true,
       "^(statx|ioctl)$", "EPERM"},
  };
  for (const auto& c : cases) {
    Setting s;
    if (*c.calls != '\0') {
      if (!kLinuxFile) {
        std::printf("note: %s skipped: the POSIX platform file asks no statx\n",
                    c.what);
        continue;
      }
      if (const std::string why = why_statx_cannot_fail(c.error);
          !why.empty()) {
        std::printf("note: %s skipped: %s\n", c.what, why.c_str());
        continue;
      }
      s.fault = Fault{c.calls, c.error, 1, true};
    }
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    make_folder(folder);
    if (c.old_file)
      write_file(file, std::string(4096, 'o'));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool kept = folder_flags(fd, flags, false) == 0 &&
                      (flags |= c.flag, folder_flags(fd, flags, true) == 0);
    if (!kept) {
      close(fd);
      GTEST_SKIP() << "only the superuser, on a file system that has them, "
                      "can make a folder immutable or append-only";
    }
    const Outcome r = run(kPanewheel, {"w.inc", "W", "1", "300"}, folder, s);
    const std::vector<std::string> left = entries(folder);
    flags &= ~c.flag;
    folder_flags(fd, flags, true);
    close(fd);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(file).rfind(header("w.inc", "W"), 0), 0u) << c.what;
    EXPECT_EQ(left, only("w.inc")) << c.what;
    EXPECT_EQ(r.injected, s.fault.has_value()) << c.what;
  }
}

#endif

#if SCENEINC_HAVE_MOUNT_NAMESPACES
// A file mounted over another (a container's -v file:file) cannot be
// renamed over: it is written in place, whether it comes from its folder's
// own file system or from another, named in the working folder or through
// its own (with a plain file of its name in the working folder).  Where
// statx cannot answer (a kernel before 4.11, a seccomp filter), the mount
// numbers do; where neither does, the file is written in place all the
// same.
TEST(Replace, AMountedFileIsWrittenInPlace) {
  const struct {
    const char* what;
    bool other_disk;
    const char* path;
    const char* calls = "";  // failing from the first on, with `error`
    const char* error = "";
  } cases[] = {
      {"from its folder's own file system", false, "w.inc"},
      {"from another file system", true, "w.inc"},
      {"from its folder's own, named through its folder", false, "sub/w.inc"},
      {"from another, named through its folder", true, "sub/w.inc"},
      {"from its folder's own, no statx", false, "w.inc", "^statx$", "ENOSYS"},
      {"from its folder's own, statx refused", false, "w.inc", "^statx$",
       "EPERM"},
      {"from its folder's own, neither statx nor the mount numbers answering",
       false, "sub/w.inc", "^(statx|name_to_handle_at)$", "EPERM"},
  };
  for (const auto& c : cases) {
    if (!c.other_disk && !kLinuxFile) {
      std::printf(
          "note: a file mounted %s skipped: the POSIX platform file does not "
          "know a file mounted from its folder's file system (the Linux one "
          "does)\n",
          c.what);
      continue;
    }
    Setting s;
    if (*c.calls != '\0') {
      if (const std::string why = why_statx_cannot_fail(c.error);
          !why.empty()) {
        std::printf("note: a file mounted %s skipped: %s\n", c.what,
                    why.c_str());
        continue;
      }
      s.fault = Fault{c.calls, c.error, 1, true};
    }
    TempDir dir, out;
    const std::string disk = dir.file("disk"),
                      source = c.other_disk ? disk + "/source.inc"
                                            : dir.file("source.inc"),
                      target = dir.file(c.path);
    make_folder(disk);
    make_folder(dir.file("sub"));
    write_file(dir.file("w.inc"), kOld);
    write_file(dir.file("sub/w.inc"), kOld);
    std::string why;
    const int done = in_private_mounts(
        [&] {
          if (c.other_disk &&
              mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            return 77;
          write_file(source, kOld + kOld);
          if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND,
                    nullptr) != 0)
            return 77;
          const Outcome o =
              run(kPanewheel, {c.path, "W", "0", "300"}, dir.path(), s);
          report(out, o);
          write_file(out.file("injected"), o.injected ? "1" : "0");
          write_file(out.file("source"), read_file(source));
          write_file(out.file("left"),
                     std::to_string(temps_in(dir.path()).size() +
                                    temps_in(dir.file("sub")).size()));
          return 0;
        },
        why);
    if (done < 0)
      GTEST_SKIP() << why;
    if (done == 77)
      GTEST_SKIP() << "only the superuser can bind-mount a file";
    ASSERT_EQ(done, 0) << c.what;
    const Outcome r = reported(out);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(out.file("source")), header(c.path, "W") + "}\r\n")
        << c.what;
    EXPECT_EQ(read_file(dir.file("w.inc")), kOld) << c.what;
    EXPECT_EQ(read_file(dir.file("sub/w.inc")), kOld) << c.what;
    EXPECT_EQ(read_file(out.file("left")), "0") << c.what;
    EXPECT_EQ(read_file(out.file("injected")), s.fault ? "1" : "0") << c.what;
  }
}

#endif

#else

TEST(Replace, PosixOnly) {
  GTEST_SKIP() << "not on Windows: file size limits, signals, permission "
                  "bits, links, FIFOs and devices, other users, stack limits";
}

// Another program holds the old file open without letting it be deleted
// or renamed: the move fails, the run says so, and the temporary file is
// gone.
TEST(Replace, AFailedMoveLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir.file("ring.inc"), kOld);
  const HANDLE held =
      CreateFileW(wide(dir.file("ring.inc")).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome r =
      run(kPanewheel, {"ring.inc", "W", "32767", "300"}, dir.path());
  CloseHandle(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "panewheel: cannot write 'ring.inc': " + reason(EACCES) + "\n");
  EXPECT_EQ(read_file(dir.file("ring.inc")), kOld);
  EXPECT_EQ(entries(dir.path()), only("ring.inc"));
}

#endif

}  // namespace
