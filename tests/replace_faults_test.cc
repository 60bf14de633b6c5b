// What a run cannot get past: a file size limit, few descriptors, no
// inode left, no extended attributes, and each system call of the run
// made to fail (by strace): the run fails with the old file as it was, or
// writes it in place where that keeps every promise.  POSIX only.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#if SCENEINC_HAVE_LGETXATTR
#include <sys/xattr.h>
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "replace_fixtures.h"

namespace {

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

const char kLook[] = "^(newfstatat|fstatat64|statx)$";

TEST(Replace, FileSizeLimitLeavesTheOldFile) {
  for (const ToolRun& t : kTools) {
    const std::string name = tool_name(t.program);
    for (const bool ignored : {false, true}) {
      TempDir dir;
      write_file(dir.file(t.file), kOld);
      Setting limited;
      limited.file_size = rlim_t{16} * 1024;
      if (ignored)
        limited.ignored = {SIGXFSZ};
      const Outcome r = run(t.program, t.args, dir.path(), limited);
      const std::string what = name + (ignored ? ", SIGXFSZ ignored" : "");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, name + ": cannot write '" + t.file +
                           "': " + reason(EFBIG) + "\n")
          << what;
      EXPECT_EQ(read_file(dir.file(t.file)), kOld) << what;
      EXPECT_EQ(entries(dir.path()), only(t.file)) << what;
    }
  }

  // A new file, by a relative or an absolute path, through a link to no
  // file yet, or written in place (the new file could not take the mode
  // its name's would have: fchmod refused): a failed run leaves nothing it
  // made, the link alone.  An empty old file that the walk could not look
  // at (fstatat failing) is no file the run made, and stays.
  for (const std::string how :
       {"relative", "absolute", "link", "in place", "empty, unseen"}) {
    TempDir dir;
    std::vector<std::string> args = kTools[1].args;
    if (how == "absolute")
      args[0] = dir.file("big.inc");
    if (how == "link") {
      ASSERT_EQ(symlink("real.inc", dir.file("big.inc").c_str()), 0);
    }
    const bool kept = how == "link" || how == "empty, unseen";
    Setting limited;
    limited.file_size = rlim_t{16} * 1024;
    if (how == "in place" || how == "empty, unseen") {
      if (const std::string why = why_no_faults(); !why.empty()) {
        std::printf("note: %s skipped: %s\n", how.c_str(), why.c_str());
        continue;
      }
      if (how == "in place") {
        limited.fault = Fault{"^fchmod$", "EPERM", 1, true};
      } else {
        write_file(dir.file("big.inc"), "");
        Setting traced;
        traced.fault = Fault{kLook, "", 0};
        const Outcome t = run(kPanewheel, args, TempDir().path(), traced);
        limited.fault = Fault{kLook, "EIO",
                              1 + calls_before(t.trace, kLook, "\"big.inc\"")};
      }
    }
    const Outcome r = run(kPanewheel, args, dir.path(), limited);
    EXPECT_EQ(r.status, 1) << how;
    EXPECT_EQ(r.injected, limited.fault.has_value()) << how;
    EXPECT_EQ(entries(dir.path()),
              kept ? only("big.inc") : std::vector<std::string>())
        << how;
    if (how == "empty, unseen") {
      EXPECT_EQ(r.err,
                "panewheel: cannot create 'big.inc': " + reason(EIO) + "\n");
      EXPECT_EQ(read_file(dir.file("big.inc")), "");
    }
  }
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

// On a file system without extended attributes, where flistxattr fails
// with ENOTSUP, there are none to carry, an attribute removed between the
// list and its read (fgetxattr fails with ENODATA) is no longer there to
// carry, and one that grew between the ask for its size and the read of
// its value (ERANGE) is asked again: each way (injected by strace) the
// file is still replaced whole.
TEST(Replace, NoExtendedAttributesStillReplacesWhole) {
  SKIP_WITHOUT_LINUX_FILE("extended attributes");
#if defined(SCENEINC_STRACE) && !defined(SCENEINC_EMULATOR) && \
    SCENEINC_HAVE_LGETXATTR
  const struct {
    std::string call;
    std::string error;  // ENOTSUP is EOPNOTSUPP on Linux, which strace names
    bool attribute;     // the old file has user.scene
    bool value_read = false;  // only the read of its value fails, once
  } cases[] = {
      {"flistxattr", "EOPNOTSUPP", false},
      {"fgetxattr", "ENODATA", true},
      {"fgetxattr", "ERANGE", true, true},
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
    // The read of the value: the first call given room for it, in the
    // record of an undisturbed run.
    std::string when;
    if (c.value_read) {
      TempDir scratch;
      write_file(scratch.file("w.inc"), kOld);
      setxattr(scratch.file("w.inc").c_str(), "user.scene", "keep", 4, 0);
      Setting s;
      s.fault = Fault{"^" + c.call + "$", "", 0};
      const Outcome t =
          run(kPanewheel, {"w.inc", "W", "3", "300"}, scratch.path(), s);
      std::istringstream lines(t.trace);
      int n = 0;
      for (std::string line; std::getline(lines, line);) {
        n += line.rfind(c.call + "(", 0) == 0 ? 1 : 0;
        if (line.find("\"user.scene\", \"") != std::string::npos) {
          when = ":when=" + std::to_string(n);
          break;
        }
      }
      ASSERT_NE(when, "") << c.error << ": no read of the value: " << t.trace;
    }
    const ino_t before = inode_of(dir.file("w.inc"));
    const Outcome r = run(SCENEINC_STRACE,
                          // The leak checker of a sanitized build cannot work
                          // under a tracer.
                          {"-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                           log.file("trace"), "-e", "trace=" + c.call, "-e",
                           "inject=" + c.call + ":error=" + c.error + when,
                           kPanewheel, "w.inc", "W", "3", "300"},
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

#if SCENEINC_HAVE_MOUNT_NAMESPACES && SCENEINC_HAVE_PTRACE_SETOPTIONS && \
    SCENEINC_HAVE_LGETXATTR
struct Errno {
  const char* name;
  int value;
};
#define ERRNO(e) \
  Errno { #e, e }

// Whether a call whose name matches `calls` failed by strace's hand in
// its record `trace`.
bool injected_into(const std::string& trace, const std::string& calls) {
  const std::regex name(calls);
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);)
    if (line.find("(INJECTED)") != std::string::npos &&
        std::regex_search(line.substr(0, line.find('(')), name))
      return true;
  return false;
}

enum Route { kReplaced, kInPlace };
enum Expect { kWrittenInPlace, kFails, kOldOrNew, kNamesWhatStays };
const char kChown[] = "^fchown(32)?$";
const char kCut[] = "^ftruncate(64)?$";
const bool kWriteOnly = true, kOnward = true, kThroughLinks = true,
           kGrows = true;

// A system call failed: the route of the run, the calls (a regular
// expression) and their error, what the run then does.
struct FailedCall {
  Route route;
  const char* calls;
  Errno error;
  Expect expect;
  const char* step;         // of the message, or steps: "create|write"
  bool write_only = false;  // an in-place file the runner may not read
  bool onward = false;      // every call from the one failed on fails
  // Named through a link in the working folder to a link in a folder
  // below it, which leads to the file by its absolute path.
  bool through_links = false;
  int times = 1;  // calls in a row that fail, where not onward
  // The room is reserved by growing the file, as a file system that
  // cannot reserve otherwise does: fallocate's keep-size form refused.
  bool grows = false;
};

const FailedCall kFailedCalls[] = {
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
    // The file grown by the reservation is cut back to its old length.
    {kInPlace, "^write$", ERRNO(EIO), kFails, "write", false, false, false, 1,
     kGrows},
    // A write that a signal's handler interrupts before a byte is written
    // is made again.
    {kInPlace, "^write$", ERRNO(EINTR), kWrittenInPlace, ""},
    // A file that takes no seek (a kernel's pseudo-file) is written from
    // where it stands, its start.
    {kInPlace, "^_?l+seek$", ERRNO(ESPIPE), kWrittenInPlace, ""},
    // Old bytes that cannot be read could not be put back: the run stops
    // before it writes over them.
    {kInPlace, "^pread(64)?$", ERRNO(EIO), kFails, "write"},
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
    // The old bytes put back, but not the old length: the new text goes
    // back over them.
    {kInPlace, "^(dup|ftruncate(64)?)$", ERRNO(EIO), kOldOrNew, "write", false,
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
    // The line names it by the path to its folder that the links took.
    {kInPlace, "^unlinkat$", ERRNO(EIO), kNamesWhatStays, "remove", false,
     kOnward, kThroughLinks},
    // Failing on both tries and no more: the file the line names is still
    // there, not taken by a later try that the line would belie.
    {kInPlace, "^unlinkat$", ERRNO(EIO), kNamesWhatStays, "remove", false,
     false, false, 2},
};

// A row's name: its route, calls and error, and how they fail.
std::string row_name(const FailedCall& c) {
  std::string name = c.route == kReplaced ? "replaced" : "in_place";
  bool gap = true;
  for (const char* p = c.calls; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p)) != 0) {
      if (gap)
        name += '_';
      name += *p;
      gap = false;
    } else {
      gap = true;
    }
  }
  name += std::string("_") + c.error.name;
  if (c.write_only)
    name += "_write_only";
  if (c.onward)
    name += "_onward";
  if (c.through_links)
    name += "_through_links";
  if (c.times > 1)
    name += "_" + std::to_string(c.times) + "_times";
  if (c.grows)
    name += "_reserved_by_growing";
  return name;
}

// What GoogleTest shows of a row: its name.
void PrintTo(const FailedCall& c, std::ostream* out) { *out << row_name(c); }

class FailedSystemCalls : public ::testing::TestWithParam<FailedCall> {};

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
TEST_P(FailedSystemCalls, LeaveTheOldFile) {
  if (const std::string why = why_no_faults(); !why.empty())
    GTEST_SKIP() << why;
  const FailedCall& c = GetParam();
  // Shorter and longer than the old file, across two blocks.
  std::map<std::string, std::string> fresh;
  for (const char* count : {"3", "5000"})
    fresh[count] =
        undisturbed({kPanewheel, {"w.inc", "W", count, "300"}, "w.inc"});
  const std::string what =
      std::string(c.route == kReplaced ? "replaced" : "in place") +
      (c.write_only ? " (write-only)" : "") + ", " + c.calls + " failing" +
      (c.onward ? " onward" : "") +
      (c.times > 1 ? " " + std::to_string(c.times) + " times" : "") + " with " +
      c.error.name + (c.through_links ? ", through links" : "") +
      (c.grows ? ", the room reserved by growing the file" : "");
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
    // The folder the run starts in: the file's own, or one that holds the
    // first link (w.inc -> l/w.inc -> the file's absolute path).
    const auto start = [&](const TempDir& dir, const std::string& folder) {
      if (!c.through_links)
        return folder;
      std::string links = dir.file("c");
      make_folder(links + "/l");
      symlink("l/w.inc", (links + "/w.inc").c_str());
      symlink((folder + "/w.inc").c_str(), (links + "/l/w.inc").c_str());
      return links;
    };
    // The calls the tool makes: those the loader, the C library's locale
    // and the sanitizers make come before the target is named.  Their
    // number is the fewest of three runs, since it has been seen one
    // higher once on a busy machine: a run that fails a call before the
    // target is named changes nothing, and one that starts past the
    // target's first call would miss it.
    int first = 1;
    {
      int before = -1;
      for (int trace = 0; trace < 3; ++trace) {
        TempDir dir;
        const std::string folder = dir.file("f");
        const InPlaceFile in_place(folder, 100000, c.write_only);
        Setting s;
        if (!prepare(in_place, folder, s))
          break;
        s.fault = Fault{c.calls, c.error.name, 0};
        const Outcome r = run(kPanewheel, {"w.inc", "W", count, "300"},
                              start(dir, folder), s);
        const int n = calls_before(r.trace, c.calls, "\"w.inc\"");
        before = before < 0 ? n : std::min(before, n);
      }
      if (before < 0) {
        std::printf("note: %s: the file system takes no user attribute\n",
                    what.c_str());
        continue;
      }
      first += before;
    }
    int failed = 0, calls = 0;
    std::string met;  // each run's failed call and status, should none fail
    for (int when = first; when < first + 40; ++when) {
      TempDir dir;
      const std::string folder = dir.file("f");
      const InPlaceFile in_place(folder, 100000, c.write_only);
      Setting s;
      prepare(in_place, folder, s);
      const std::string old_bytes = in_place.text();
      s.fault = Fault{c.calls, c.error.name, when, c.onward, c.times};
      if (c.grows)
        s.also = Fault{"^fallocate$", "EOPNOTSUPP"};
      const Outcome r =
          run(kPanewheel, {"w.inc", "W", count, "300"}, start(dir, folder), s);
      if (!injected_into(r.trace, c.calls))
        break;
      ++calls;
      const std::string at =
          what + ", count " + count + ", call " + std::to_string(when);
      const std::size_t hit = r.trace.find("(INJECTED)");
      const std::size_t line = r.trace.rfind('\n', hit) + 1;
      met += "\n  " + at + ": status " + std::to_string(r.status) + ", " +
             r.trace.substr(line, hit - line);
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
        EXPECT_EQ(r.err, "panewheel: cannot remove '" +
                             (c.through_links ? folder + "/" : "") + left[0] +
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
      EXPECT_GT(failed, 0) << what << ", count " << count
                           << ": no run failed; the runs:" << met;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Replace, FailedSystemCalls,
                         ::testing::ValuesIn(kFailedCalls));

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

}  // namespace
