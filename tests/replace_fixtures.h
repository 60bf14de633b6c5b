// What the tests of the replacement share: the old text a run must leave
// whole, which platform file the build has, each tool's big run and what
// it writes undisturbed; on POSIX systems a file's mode and inode, the
// temporary files in a folder, a run traced call by call, why strace
// cannot fail calls here, a run's outcome reported by a child, and the old
// file a run writes in place.
#ifndef SCENEINC_TESTS_REPLACE_FIXTURES_H_
#define SCENEINC_TESTS_REPLACE_FIXTURES_H_

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#if SCENEINC_HAVE_PTRACE_SETOPTIONS
#include <sys/ptrace.h>
#include <sys/syscall.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "conditions.h"
#endif
#include "run_tool.h"
#include "temp_dir.h"

inline const std::string kOld = "// the previous file, which must survive\r\n";

// The Linux platform file knows what the POSIX one cannot: links on /proc
// that name descriptors, a file mounted from its folder's own file system,
// inode flags, ACLs and user attributes.
#if SCENEINC_LINUX_FILE
inline constexpr bool kLinuxFile = true;
#else
inline constexpr bool kLinuxFile = false;
#endif
#define SKIP_WITHOUT_LINUX_FILE(what)                           \
  if (!kLinuxFile)                                              \
  GTEST_SKIP() << "the POSIX platform file does not know " what \
                  " (the Linux one does)"

// Each tool writing a file of 30 KiB or more.
inline const std::vector<ToolRun> kTools = big_runs();

inline std::vector<std::string> only(const std::string& name) { return {name}; }

// What the tool writes when nothing gets in its way.
inline std::string undisturbed(const ToolRun& t, const Setting& setting = {}) {
  TempDir dir;
  EXPECT_EQ(run(t.program, t.args, dir.path(), setting).status, 0);
  return read_file(dir.file(t.file));
}

#ifndef _WIN32

inline mode_t mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

inline ino_t inode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The temporary files in a folder.
inline std::vector<std::string> temps_in(const std::string& folder) {
  static const std::regex temp(R"(.*\.[0-9a-z]{6}\.tmp)");
  std::vector<std::string> found;
  for (const std::string& name : entries(folder))
    if (std::regex_match(name, temp))
      found.push_back(name);
  return found;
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

#if SCENEINC_HAVE_PTRACE_SETOPTIONS
// The number of the system call a traced run is stopped at, as the kernel
// shows it to a tracer (/proc/PID/syscall), or -1.
inline long call_number(pid_t pid) {
  std::istringstream call(
      read_file("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  return call >> number ? number : -1;
}

// The path that the open a traced run is stopped at names (openat, or
// open, which some C libraries call), or "" where it is at another call:
// read from the call's own argument, as the kernel shows it to a tracer
// (/proc/PID/syscall, /proc/PID/mem).
inline std::string opening(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream call(read_file(proc + "/syscall"));
  long number = -1;
  std::string first, second;
  if (!(call >> number >> first >> second))
    return "";
  // open takes the path first, openat after its folder.
  std::string at = number == SYS_openat ? second : std::string();
#ifdef SYS_open
  if (number == SYS_open)
    at = first;
#endif
  if (at.empty())
    return "";
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::string name;
  char c = 0;
  for (off_t from = static_cast<off_t>(std::stoull(at, nullptr, 16));
       mem >= 0 && name.size() < 4096 && pread(mem, &c, 1, from) == 1 &&
       c != '\0';
       ++from)
    name += c;
  if (mem >= 0)
    close(mem);
  return name;
}
#endif

// What strace, which makes the faults, lacks here, or "".
inline std::string why_no_faults() {
#ifdef SCENEINC_EMULATOR
  return "strace cannot see into a run under qemu-user";
#else
  return kStrace[0] == '\0' ? "strace is not installed (Debian: strace)" : "";
#endif
}

#if SCENEINC_HAVE_MOUNT_NAMESPACES
// A run's outcome, written by a child for the test to read back.
inline void report(const TempDir& to, const Outcome& r) {
  write_file(to.file("status"), std::to_string(r.status));
  write_file(to.file("err"), r.err);
}
inline Outcome reported(const TempDir& from) {
  Outcome r;
  r.status = std::atoi(read_file(from.file("status")).c_str());
  r.err = read_file(from.file("err"));
  return r;
}
#endif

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

#endif

#endif  // SCENEINC_TESTS_REPLACE_FIXTURES_H_
