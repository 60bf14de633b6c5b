// A run replaces its file whole or leaves the old one as it was: under a
// file size limit, signals, concurrent runs, and for the targets that are
// written in place.  Every check is an invariant of the folder afterwards,
// so none depends on when a signal or a rival run happened to land.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

namespace {

const std::string kOld = "// the previous file, which must survive\r\n";

struct Tool {
  const char* program;
  const char* name;
  std::vector<std::string> args;
  const char* file;
};

// Each tool writing a file of 30 KiB or more.
const Tool kTools[] = {
    {kRigloom, "rigloom", {}, "stays.inc"},
    {kPanewheel, "panewheel", {"big.inc", "W", "32767", "300"}, "big.inc"},
    {kLampscatter, "lampscatter", {"32767"}, "lgtpos.inc"},
};

std::vector<std::string> only(const std::string& name) { return {name}; }

// What the tool writes when nothing gets in its way.
std::string undisturbed(const Tool& t, const Setting& setting = {}) {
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
  std::vector<Tool> runs;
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

TEST(Diagnostics, ControlCharactersCannotForgeALine) {
  TempDir dir;
  const Outcome r =
      run(kPanewheel, {"a\nrigloom: fine\r\x1b[2J/w.inc", "W", "3", "300"},
          dir.path());
  // Windows refuses such a name outright.
  const std::string reason =
      kWindows ? "Invalid argument" : "No such file or directory";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "panewheel: warning: file name 'a\\nrigloom: fine\\r\\x1b[2J/w.inc' "
      "contains a line break, which the file's first line carries into "
      "the scene\n"
      "panewheel: cannot create 'a\\nrigloom: fine\\r\\x1b[2J/w.inc': " +
          reason + "\n");
}

// Names as long as a folder takes (255 bytes on Linux, 255 UTF-16 units
// on Windows) are written, and the temporary name made from them is cut
// at 200 without splitting a character: with the emoji across the cut,
// half of it would be a name Windows, and UTF-8-only file systems,
// refuse.
TEST(Replace, LongNames) {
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
    EXPECT_EQ(r.err, "");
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

TEST(Replace, FileSizeLimitLeavesTheOldFile) {
  for (const Tool& t : kTools) {
    for (const bool ignored : {false, true}) {
      TempDir dir;
      write_file(dir.file(t.file), kOld);
      Setting limited;
      limited.file_size = rlim_t{16} * 1024;
      limited.ignore_xfsz = ignored;
      const Outcome r = run(t.program, t.args, dir.path(), limited);
      const std::string what =
          std::string(t.name) + (ignored ? ", SIGXFSZ ignored" : "");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, std::string(t.name) + ": cannot write '" + t.file +
                           "': File too large\n")
          << what;
      EXPECT_EQ(read_file(dir.file(t.file)), kOld) << what;
      EXPECT_EQ(entries(dir.path()), only(t.file)) << what;
    }
  }
}

// Signals at varied moments of a long run: the target is the old file or
// the new one, whole.  SIGHUP, SIGINT and SIGTERM leave nothing else, and
// the run ends by the signal; after SIGKILL a temporary file may remain.
TEST(Replace, SignalsNeverLeaveADamagedFile) {
  const Tool& t = kTools[1];
  const std::string fresh = undisturbed(t);
  const std::regex temp(R"(big\.inc\.[0-9a-z]{6}\.tmp)");
  int interrupted = 0;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    for (const int micros : {0, 300, 1000, 2000, 4000, 8000, 15000, 30000}) {
      TempDir dir;
      write_file(dir.file(t.file), kOld);
      Child child(t.program, t.args, dir.path());
      std::this_thread::sleep_for(std::chrono::microseconds(micros));
      kill(child.pid(), sig);
      const Outcome r = child.wait();
      const std::string what = "signal " + std::to_string(sig) + " after " +
                               std::to_string(micros) + " us";
      EXPECT_TRUE(r.status == 0 || r.status == 128 + sig) << what;
      if (r.status != 0)
        ++interrupted;
      const std::string now = read_file(dir.file(t.file));
      EXPECT_TRUE(now == kOld || now == fresh) << what;
      for (const std::string& name : entries(dir.path()))
        EXPECT_TRUE(name == t.file ||
                    (sig == SIGKILL && std::regex_match(name, temp)))
            << what << ": " << name;
    }
  }
  // Most runs are cut short; a machine so fast that none is still proves
  // the invariants above, but then say so.
  if (interrupted == 0)
    std::printf("note: every run finished before its signal\n");
}

TEST(Replace, PermissionBits) {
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

// The superuser's run gives the new file to the old one's owner, with the
// old one's permission bits.
TEST(Replace, KeepsTheOwner) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only the superuser may give a file away";
  TempDir dir;
  const std::string file = dir.file("w.inc");
  write_file(file, kOld);
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  chmod(file.c_str(), 0640);
  ASSERT_EQ(run(kPanewheel, {"w.inc", "W", "3", "300"}, dir.path()).status, 0);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(read_file(file), kOld);
}

// A link stays a link, and the file it leads to gets the bytes, in its own
// folder: through a chain of links, and through one that leads nowhere yet.
TEST(Replace, SymlinksLeadToTheFile) {
  const std::string fresh = header("link.inc", "W") + "}\r\n";
  for (const bool dangling : {false, true}) {
    TempDir dir;
    mkdir(dir.file("real").c_str(), 0755);
    if (!dangling)
      write_file(dir.file("real/t.inc"), kOld);
    ASSERT_EQ(symlink("real/t.inc", dir.file("step.inc").c_str()), 0);
    ASSERT_EQ(symlink("step.inc", dir.file("link.inc").c_str()), 0);
    ASSERT_EQ(run(kPanewheel, {"link.inc", "W", "0", "300"}, dir.path()).status,
              0);
    EXPECT_TRUE(S_ISLNK(mode_of(dir.file("link.inc"))));
    EXPECT_TRUE(S_ISLNK(mode_of(dir.file("step.inc"))));
    EXPECT_TRUE(S_ISREG(mode_of(dir.file("real/t.inc"))));
    EXPECT_EQ(read_file(dir.file("real/t.inc")), fresh);
    EXPECT_EQ(entries(dir.file("real")), only("t.inc"));
    EXPECT_EQ(entries(dir.path()).size(), 3u);
  }
}

TEST(Replace, TargetsThatAreNotFilesAreWrittenInPlace) {
  TempDir dir;
  // A device stays a device: the run must never rename over it, root or
  // not.
  Outcome r = run(kPanewheel, {"/dev/null", "W", "5", "300"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));

  r = run(kPanewheel, {"/dev/stdout", "W", "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header("/dev/stdout", "W") + "}\r\n");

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
}

// Folders and files that the user may not write.  The superuser may write
// anything, so then the runs are made as an ordinary user.
TEST(Replace, WhatTheUserMayNotWrite) {
  const uid_t nobody = 65534;
  const struct {
    const char* what;
    mode_t folder;
    mode_t file;  // 0: no file
    int status;
    const char* err;
  } cases[] = {
      // The one case without the guarantee: no new file can be made, but
      // the old one may be rewritten, so it is, in place.
      {"read-only folder, writable file", 0555, 0644, 0, ""},
      {"read-only folder, no file", 0555, 0, 1,
       "panewheel: cannot create 'w.inc': Permission denied\n"},
      {"writable folder, read-only file", 0755, 0444, 1,
       "panewheel: cannot create 'w.inc': Permission denied\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string folder = dir.file("f"), file = dir.file("f/w.inc");
    mkdir(folder.c_str(), 0755);
    if (c.file != 0) {
      write_file(file, kOld);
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
    const Outcome r = run(kPanewheel, {"w.inc", "W", "0", "300"}, folder, s);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.file != 0) {
      EXPECT_EQ(read_file(file),
                c.status == 0 ? header("w.inc", "W") + "}\r\n" : kOld)
          << c.what;
      EXPECT_EQ(inode_of(file), before) << c.what;
      EXPECT_EQ(mode_of(file) & 07777, c.file) << c.what;
    }
    EXPECT_EQ(entries(folder).size(), c.file != 0 ? 1u : 0u) << c.what;
  }
}

TEST(AllTools, RunWithASmallStack) {
  for (const Tool& t : kTools) {
    TempDir dir;
    Setting small;
    small.stack = rlim_t{200} * 1024;
    const Outcome r = run(t.program, t.args, dir.path(), small);
    EXPECT_EQ(r.status, 0) << t.name;
    EXPECT_EQ(r.err, "") << t.name;
  }
}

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
  EXPECT_EQ(r.err, "panewheel: cannot write 'ring.inc': Permission denied\n");
  EXPECT_EQ(read_file(dir.file("ring.inc")), kOld);
  EXPECT_EQ(entries(dir.path()), only("ring.inc"));
}

#endif

}  // namespace
