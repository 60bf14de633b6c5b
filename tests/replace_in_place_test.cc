// The targets written in place, as a plain open writes them: devices,
// FIFOs, descriptors, a file in a folder that takes no new file, a folder
// that keeps its entries, a mounted file; written across many blocks, by
// rival runs at once, locked by another run, and never torn by a limit, a
// full file system or a signal.  POSIX only.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#if SCENEINC_HAVE_PTRACE_SETOPTIONS
#include <sys/syscall.h>
#endif
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "replace_fixtures.h"

namespace {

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

#if SCENEINC_HAVE_MOUNT_NAMESPACES && SCENEINC_HAVE_PTRACE_SETOPTIONS && \
    SCENEINC_HAVE_LGETXATTR
// The in-place route where a run cannot finish: the old file keeps every
// byte, or gets the new text whole.  A file system too small for the new
// text, and a file size limit below it, fail the run before the first
// byte changes; a cleanup signal that comes during the write ends the run
// once the new text is whole.
TEST(Replace, AFileWrittenInPlaceIsNeverTorn) {
  // Longer than the old file of 60,000 bytes.
  const std::vector<std::string> args = {"w.inc", "W", "1200", "300"};
  const std::string fresh = undisturbed({kPanewheel, args, "w.inc"});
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
  const std::string fresh_two = undisturbed({kPanewheel, two_blocks, "w.inc"});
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
    expected.push_back(undisturbed({kPanewheel, args.back(), "w.inc"}, s));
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

// A file another run holds locked: a run waits for the lock, 10 s at
// most, and writes the file once it is let go; held for longer, the run
// gives up, says so, and leaves the file as it was.
TEST(Replace, ALockedFileIsWaitedForOrLeftAlone) {
  const std::vector<std::string> args = {"w.inc", "W", "3", "300"};
  const std::string fresh = undisturbed({kPanewheel, args, "w.inc"});
  for (const bool let_go : {true, false}) {
    const char* what = let_go ? "let go after 1 s" : "held past the wait";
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
    Child child(kPanewheel, args, dir.file("f"), f.setting());
    if (let_go) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      close(fd);
    }
    const Outcome r = child.wait();
    if (!let_go)
      close(fd);
    if (let_go) {
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_TRUE(read_file(f.file()) == fresh) << what;
    } else {
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err,
                "panewheel: cannot write 'w.inc': " + reason(EAGAIN) + "\n")
          << what;
      EXPECT_TRUE(read_file(f.file()) == f.old()) << what;
    }
    EXPECT_TRUE(f.in_place()) << what;
  }
}
#endif

#if SCENEINC_HAVE_FS_IOC_GETFLAGS || SCENEINC_HAVE_FCHFLAGS
// An immutable folder (chattr +i) takes no new file, and an append-only
// one (chattr +a) lets none be renamed over or removed, but their files
// may still be written: in place, and no temporary file left behind.  A
// folder with neither flag has its files replaced whole.
TEST(Replace, FoldersThatKeepTheirEntriesAreWrittenInPlace) {
#if !SCENEINC_PLATFORM_SEES_FOLDER_FLAGS
  SKIP_WITHOUT_LINUX_FILE("Linux's inode flags");
#endif
  // Where statx cannot answer (a kernel before 4.11, a seccomp filter that
  // refuses it, a want of memory), the inode flags do, read through the
  // folder opened for reading; where neither does, the file is written in
  // place all the same.  A file system without inode flags (ENOTTY) has
  // no folder that keeps its entries.
  const mode_t kUnreadable = 0333;
  const struct {
    const char* what;
    int flag;  // 0: neither, so replaced whole
    bool old_file;
    const char* calls = "";  // failing from the first on, with `error`
    const char* error = "";
    const char* path = "w.inc";  // from the folder, or from its parent
    mode_t mode = 0;             // else the folder's, and a plain user's run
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
      {"append-only, no statx, a folder its user may not read", kAppendOnly,
       true, "^statx$", "ENOSYS", "w.inc", kUnreadable},
      {"append-only, named through its folder", kAppendOnly, true, "", "",
       "f/w.inc"},
      {"neither flag, no statx", 0, true, "^statx$", "ENOSYS"},
      {"neither flag, no statx, no inode flags on the file system", 0, true,
       "^(statx|ioctl)$", "ENOTTY"},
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
    const ino_t before = inode_of(file);
    if (c.mode != 0) {
      if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser can run a tool as another user";
      s.user = kNobody;
      for (const std::string& p : {folder, file})
        ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
      chmod(folder.c_str(), c.mode);
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool kept =
        c.flag == 0 || (folder_flags(fd, flags, false) == 0 &&
                        (flags |= c.flag, folder_flags(fd, flags, true) == 0));
    if (!kept) {
      close(fd);
      GTEST_SKIP() << "only the superuser, on a file system that has them, "
                      "can make a folder immutable or append-only";
    }
    const std::string cwd =
        c.path == std::string("w.inc") ? folder : dir.path();
    const Outcome r = run(kPanewheel, {c.path, "W", "1", "300"}, cwd, s);
    const std::vector<std::string> left = entries(folder);
    if (c.flag != 0) {
      flags &= ~c.flag;
      folder_flags(fd, flags, true);
    }
    close(fd);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(file).rfind(header(c.path, "W"), 0), 0u) << c.what;
    EXPECT_EQ(left, only("w.inc")) << c.what;
    if (c.old_file) {
      EXPECT_EQ(inode_of(file) == before, c.flag != 0)
          << c.what << (c.flag != 0 ? ": replaced" : ": written in place");
    }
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
      {"from another, no statx", true, "w.inc", "^statx$", "ENOSYS"},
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
      if (const std::string why = kLinuxFile
                                      ? why_statx_cannot_fail(c.error)
                                      : "the POSIX platform file asks no statx";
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

}  // namespace
