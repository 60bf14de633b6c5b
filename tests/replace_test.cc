// A run replaces its file whole or leaves the old one as it was.  Every
// check is an invariant of the folder afterwards, so none depends on when
// a signal or a rival run happened to land.  Here what every run meets:
// an old file, rival runs, long names and paths, watchers, the standard
// streams, fopen's own errors; beside it, by concern: signals, metadata,
// links and other users, the in-place route, and failures.
#ifndef _WIN32
#include <fcntl.h>
#if SCENEINC_HAVE_INOTIFY
#include <sys/inotify.h>
#endif
#if SCENEINC_HAVE_KQUEUE
#include <sys/event.h>
#endif
#include <sys/stat.h>
#if SCENEINC_HAVE_PTRACE_SETOPTIONS
#include <sys/syscall.h>
#endif
#include <sys/types.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "replace_fixtures.h"

namespace {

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
    runs.push_back({kPanewheel, {"ring.inc", "W", count, "300"}, "ring.inc"});
    runs.push_back({kLampscatter, {count}, "lgtpos.inc"});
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

// What only a POSIX system has: 64-bit file sizes and times on 32-bit
// systems too, closed standard streams, watchers of a folder, fopen's own
// errors for the same paths, the root folder, a traced run.
#ifndef _WIN32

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
      {{kPanewheel, {"w.inc", "W", "2x", "300"}, "w.inc"}},
      {{kPanewheel, {"/dev/stdout", "W", "2x", "300"}, ""}},
      {{kLampscatter, {"2x"}, "lgtpos.inc"}},
      {{kPanewheel, {"sub/link.inc", "W", "2x", "300"}, "pipe.inc"}, true},
  };
  for (const auto& c : cases) {
    const ToolRun& t = c.t;
    const std::string what = tool_name(t.program) + (" " + t.args[0]);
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

#if SCENEINC_HAVE_PTRACE_SETOPTIONS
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

#if SCENEINC_HAVE_MOUNT_NAMESPACES && SCENEINC_HAVE_PTRACE_SETOPTIONS && \
    SCENEINC_HAVE_LGETXATTR
// A file another process put at the temporary file's name, after the run
// chose the name and before its open, is not the run's: the open refuses
// it (O_EXCL) and the run takes another name, leaving that file as it was.
// The name is read from the open's own argument.
TEST(Replace, ATemporaryNameTakenMeanwhileIsLeftAlone) {
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  const std::string theirs = "another process's text\n";
  std::string planted;
  const int status =
      traced_run({"w.inc", "W", "1", "300"}, dir.path(), [&](pid_t pid) {
        if (!planted.empty())
          return;
        const std::string name = opening(pid);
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
#endif

#endif

}  // namespace
