// Symbolic links, followed as fopen follows them, and links and files
// another user plants in a shared sticky folder, before a run or during
// it: refused exactly where fopen is refused.  POSIX only.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "replace_fixtures.h"

namespace {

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
// against the folder that holds it.  A walk through as many links as the
// kernel follows needs no more descriptors than one through a single link,
// and a folder whose file system cannot be asked (fstatfs failing) is
// taken for one whose links name paths.
TEST(Replace, SymlinksLeadToTheFile) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string path;
    rlim_t files = RLIM_INFINITY;  // RLIMIT_NOFILE
    const char* failing = "";      // calls failing from the first on (EIO)
  } cases[] = {
      {"a chain of links",
       {{"step.inc", "real/t.inc"}, {"link.inc", "step.inc"}},
       "link.inc"},
      {"a relative link in a subfolder",
       {{"sub/link.inc", "../real/t.inc"}},
       "sub/link.inc"},
      {"a chain of 40 links, as many as the kernel follows", chain(40),
       "link.inc"},
      {"a chain of 40 links, with few descriptors", chain(40), "link.inc", 8},
      {"a link, its folder's file system not to be asked",
       {{"link.inc", "real/t.inc"}},
       "link.inc",
       RLIM_INFINITY,
       "^fstatfs(64)?$"},
  };
  for (const auto& c : cases) {
    Setting s;
    s.files = c.files;
    if (*c.failing != '\0') {
      if (!kLinuxFile || !why_no_faults().empty()) {
        std::printf("note: %s skipped: %s\n", c.what,
                    kLinuxFile ? why_no_faults().c_str()
                               : "the POSIX platform file asks no fstatfs");
        continue;
      }
      s.fault = Fault{c.failing, "EIO", 1, true};
    }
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
      const Outcome r =
          run(kPanewheel, {c.path, "W", "0", "300"}, dir.path(), s);
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.injected, s.fault.has_value()) << what;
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

#if SCENEINC_HAVE_PTRACE_SETOPTIONS
// Another process renames a file of its own onto the target at the moment
// the run opens it, after the run's walk found the old one there: the run
// writes the file the kernel opened, in place, as fopen writes it, so
// that its other name (a second link) has the new text too; it never puts
// a new file made for the old one in its place.
TEST(Replace, AFileSwappedInAsTheRunOpensIsWrittenAsOpened) {
  TempDir dir;
  write_file(dir.file("w.inc"), kOld);
  write_file(dir.file("theirs.inc"), "another process's text\n");
  ASSERT_EQ(link(dir.file("theirs.inc").c_str(), dir.file("keep.inc").c_str()),
            0);
  const ino_t theirs = inode_of(dir.file("theirs.inc"));
  bool swapped = false;
  const int status =
      traced_run({"w.inc", "W", "1", "300"}, dir.path(), [&](pid_t pid) {
        if (!swapped && opening(pid) == "w.inc")
          swapped = rename(dir.file("theirs.inc").c_str(),
                           dir.file("w.inc").c_str()) == 0;
      });
  if (status < 0)
    GTEST_SKIP() << "runs cannot be traced here";
  if (!swapped)
    GTEST_SKIP() << "the kernel shows a tracer no open of the target";
  EXPECT_EQ(status, 0);
  const std::string now = read_file(dir.file("w.inc"));
  EXPECT_EQ(now.rfind(header("w.inc", "W"), 0), 0u);
  EXPECT_EQ(inode_of(dir.file("w.inc")), theirs)
      << "not the file the kernel opened";
  EXPECT_EQ(read_file(dir.file("keep.inc")), now)
      << "the file's other name does not have the new text";
  std::vector<std::string> left = entries(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keep.inc", "w.inc"}));
}
#endif

}  // namespace
