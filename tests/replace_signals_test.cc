// A run that a signal ends, at varied moments or at one chosen exactly:
// the old file or the new one, whole, and of what the run made nothing
// left but what others have written into.  POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "replace_fixtures.h"

namespace {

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
      // Ended by the signal itself, as its sender and a shell's loop see.
      EXPECT_EQ(r.signal, r.status == 0 ? 0 : c.sig) << what;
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

// A second cleanup signal while the first one's cleanup runs waits until
// it is done: SIGINT stops the run as it writes, SIGTERM comes as the
// cleanup removes the temporary file.  The run dies by SIGINT, as its
// sender sees it, and leaves the old file alone.
TEST(Replace, ASecondSignalWaitsForTheCleanup) {
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  bool first = false, second = false;
  const int status =
      traced_run({"w.inc", "W", "5000", "300"}, dir.path(), [&](pid_t pid) {
        if (!first) {
          for (const std::string& name : entries(dir.path()))
            if (name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0)
              first = kill(pid, SIGINT) == 0;
        } else if (!second && call_number(pid) == SYS_unlinkat) {
          second = kill(pid, SIGTERM) == 0;
        }
      });
  if (status < 0)
    GTEST_SKIP() << "runs cannot be traced here";
  ASSERT_TRUE(first) << "no temporary file was seen";
  ASSERT_TRUE(second) << "the cleanup removed nothing";
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_EQ(read_file(dir.file("w.inc")), kOld);
  EXPECT_EQ(entries(dir.path()), only("w.inc"));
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

#endif

}  // namespace
