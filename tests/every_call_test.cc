// One loop over every system call of a run, for a table of conditions.
// For each condition (the route, the runner, the target) a run is traced
// once, and every call it makes from the judged open of the target on is
// then made to fail in turn (strace's -e inject): with each error a file
// system or the kernel may give, once, and for the calls that write also
// from that call on, so that the undo fails too; and each cleanup signal
// is delivered at it.  After each run the one invariant is checked: the
// old text whole and a non-zero status with one line, or the new text
// whole and status 0; a target that has no old text to put back may end as
// the new text with a line that says so; nothing left beside it; its owner,
// group and mode as before.  The calls come from the trace, so a new path
// through the code joins the loop by itself.
//
// Long: its label is `long`, which the quick test command leaves out;
// each condition is a test of its own, so that ctest runs them side by
// side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "conditions.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace {

#if SCENEINC_LINUX_FILE
constexpr bool kLinuxFile = true;
#else
constexpr bool kLinuxFile = false;
#endif

// ------------------------------------------------------------- the table

enum class Route { kReplaced, kInPlace };
enum class Runner { kRoot, kOwner, kMember };
enum class Target {
  kNewName,
  kShorter,  // an old text shorter than the new one
  kLonger,
  kEqual,
  kEmpty,
  kWriteOnly,   // 0620: its group may write it, not read it
  kAppendOnly,  // an old file in an append-only folder (chattr +a)
  kMountPoint,  // a file bind-mounted over another
  kStdoutFile,  // /dev/stdout, open on a file
  kStdoutPipe,  // /dev/stdout, open on a pipe
};

struct Condition {
  Route route;
  Runner runner;
  Target target;
};

const char* name_of(Route r) {
  return r == Route::kReplaced ? "replaced" : "in_place";
}

const char* name_of(Runner r) {
  return r == Runner::kRoot ? "root" : r == Runner::kOwner ? "owner" : "member";
}

const char* name_of(Target t) {
  static const char* const names[] = {
      "new_name",   "shorter",     "longer",      "equal",       "empty",
      "write_only", "append_only", "mount_point", "stdout_file", "stdout_pipe"};
  return names[static_cast<int>(t)];
}

std::string name_of(const Condition& c) {
  return std::string(name_of(c.route)) + "_" + name_of(c.runner) + "_" +
         name_of(c.target);
}

// A regular file with an old text, in a folder of no special kind.
bool plain_text(Target t) {
  return t == Target::kShorter || t == Target::kLonger || t == Target::kEqual ||
         t == Target::kEmpty || t == Target::kWriteOnly;
}

// Whether the condition can be made.  A file is replaced by the superuser
// or its owner; a member of its group cannot give a new file back to the
// owner, so it writes in place, and replaces only a new name of its own.
// The superuser writes in place only where the target asks it, since a
// folder lets it make any file; a new name is written in place only where
// the folder keeps what the judged open made (append-only).  The folder's
// flags, mounts and streams are written in place by every runner.
bool exists(const Condition& c) {
  if (c.target == Target::kNewName)
    return true;
  if (plain_text(c.target))
    return c.route == Route::kReplaced ? c.runner != Runner::kMember
                                       : c.runner != Runner::kRoot;
  return c.route == Route::kInPlace;
}

// Every condition that exists: the whole product of the three, 38 rows,
// cheap enough (some six CPU-minutes) that no pairwise cover is needed.
std::vector<Condition> table() {
  std::vector<Condition> rows;
  for (const Route route : {Route::kReplaced, Route::kInPlace})
    for (const Runner runner : {Runner::kRoot, Runner::kOwner, Runner::kMember})
      for (int t = 0; t <= static_cast<int>(Target::kStdoutPipe); ++t)
        if (const Condition c{route, runner, static_cast<Target>(t)}; exists(c))
          rows.push_back(c);
  return rows;
}

// Why a condition cannot be made by this test's user, or "".
std::string why_not_here(const Condition& c) {
#ifdef SCENEINC_EMULATOR
  static_cast<void>(c);
  return "strace cannot see into a run under qemu-user";
#else
  if (kStrace[0] == '\0')
    return "strace is not installed (Debian: strace)";
#if !SCENEINC_PLATFORM_SEES_FOLDER_FLAGS
  if (c.target == Target::kAppendOnly ||
      (c.target == Target::kNewName && c.route == Route::kInPlace))
    return "the platform file does not see a folder's flags here (the POSIX "
           "file without st_flags)";
#endif
  if (geteuid() == 0)
    return "";
  if (c.runner == Runner::kRoot)
    return "the runner is the superuser";
  if (c.runner == Runner::kMember)
    return "only the superuser can run a tool as another user";
  if (c.target == Target::kAppendOnly ||
      (c.target == Target::kNewName && c.route == Route::kInPlace))
    return "only the superuser can make a folder append-only";
  if (c.target == Target::kMountPoint)
    return "only the superuser can bind-mount a file";
  return "";
#endif
}

// --------------------------------------------------------------- a stage

// The mounts of a stage, made in the loop's own mount namespace: 0, or
// the errno value.
#if SCENEINC_HAVE_MOUNT_NAMESPACES
int bind_mount(const std::string& from, const std::string& onto) {
  return mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0
             ? 0
             : errno;
}
int mount_tmpfs(const std::string& at) {
  return mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m") == 0 ? 0 : errno;
}
void unmount(const std::string& at) { umount2(at.c_str(), MNT_DETACH); }
#else
int bind_mount(const std::string&, const std::string&) { return ENOSYS; }
int mount_tmpfs(const std::string&) { return ENOSYS; }
void unmount(const std::string&) {}
#endif

// An old text of `size` bytes, none of them the new text's.
std::string old_text(std::size_t size) {
  std::string old;
  for (std::size_t i = 0; old.size() < size; ++i)
    old += "// old line " + std::to_string(i) + "\r\n";
  old.resize(size);
  return old;
}

// The seconds a run may take before it is killed, as one that hangs.
constexpr int kTimeLimit = 30;

// One run's world: the folder it runs in, the target there as the
// condition has it, and the runner.  Made anew for every run.
class Stage {
 public:
  Stage(const Condition& c, const std::string& fresh) : c_(c) {
    const bool root = geteuid() == 0;
    folder_ = dir_.file("f");
    make_folder(folder_);
    make_folder(dir_.file("log"));
    chmod(dir_.file("log").c_str(), 0777);
    log_ = dir_.file("log/trace");
    write_file(log_, "");
    setting_.umask = 022;
    setting_.time_limit = kTimeLimit;
    if (root && c.runner != Runner::kRoot) {
      setting_.user = c.runner == Runner::kOwner ? kOther : kNobody;
      setting_.group = kShared;
      chown(log_.c_str(), setting_.user, setting_.user);
    }
    const bool stdout_target =
        c.target == Target::kStdoutFile || c.target == Target::kStdoutPipe;
    // Only the superuser could change the machine's /dev.
    setting_.own_dev = root && stdout_target;
    path_ = stdout_target ? "/dev/stdout" : "w.inc";
    name_ = c.target == Target::kStdoutPipe   ? ""
            : c.target == Target::kStdoutFile ? "out.inc"
                                              : "w.inc";
    setting_.out_pipe = c.target == Target::kStdoutPipe;
    const std::size_t n = fresh.size();
    switch (c.target) {
      case Target::kNewName:
      case Target::kStdoutPipe:
        break;
      case Target::kShorter:
      case Target::kAppendOnly:
        old_ = old_text(n / 2);
        break;
      case Target::kEqual:
        old_ = old_text(n);
        break;
      case Target::kEmpty:
        old_ = "";
        break;
      case Target::kLonger:
      case Target::kWriteOnly:
      case Target::kMountPoint:
      case Target::kStdoutFile:
        old_ = old_text(n + n / 2);
        break;
    }
    const std::string file = this->file();
    if (old_) {
      // A mount point's bytes are the file mounted there: from the
      // folder's own file system, which the Linux file tells from its
      // folder; the POSIX file sees only a mount from another device.
      std::string holder = file;
      if (c.target == Target::kMountPoint) {
        const std::string source = dir_.file("source");
        make_folder(source);
        if (const int err = kLinuxFile ? 0 : mount_tmpfs(source); err != 0) {
          why_ = "no tmpfs to mount a file from: " + reason(err);
          return;
        }
        holder = source + "/w.inc";
        write_file(file, "");
      }
      write_file(holder, *old_);
      if (root)
        chown(holder.c_str(), kOther, kShared);
      chmod(holder.c_str(), c.target == Target::kWriteOnly ? 0620 : 0664);
      if (c.target == Target::kMountPoint) {
        if (const int err = bind_mount(holder, file); err != 0) {
          why_ = "a file cannot be bind-mounted here: " + reason(err);
          return;
        }
        mounted_ = file;
      }
    }
    if (c.target == Target::kStdoutFile) {
      setting_.out_file = file;
      setting_.out_kept = true;
    }
    if (root)
      chown(folder_.c_str(), kOther, kShared);
    // The owner writes in place where no new file can be made.
    chmod(folder_.c_str(), plain_text(c.target) && c.route == Route::kInPlace &&
                                   c.runner == Runner::kOwner
                               ? 0555
                               : 0775);
    if (c.target == Target::kAppendOnly ||
        (c.target == Target::kNewName && c.route == Route::kInPlace)) {
#if SCENEINC_HAVE_FS_IOC_GETFLAGS
      kept_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      if (kept_ < 0 || folder_flags(kept_, flags, false) != 0 ||
          (flags |= kAppendOnly, folder_flags(kept_, flags, true) != 0)) {
        why_ = "the folder cannot be made append-only here (" + reason(errno) +
               "): only the superuser, on a file system that has the flag, "
               "can";
        return;
      }
#else
      why_ = "no inode flags (FS_IOC_SETFLAGS) to make a folder append-only";
      return;
#endif
    }
    if (old_)
      lstat(file.c_str(), &before_);
  }

  ~Stage() {
#if SCENEINC_HAVE_FS_IOC_GETFLAGS
    int flags = 0;
    if (kept_ >= 0 && folder_flags(kept_, flags, false) == 0) {
      flags &= ~kAppendOnly;
      folder_flags(kept_, flags, true);
    }
#endif
    if (kept_ >= 0)
      close(kept_);
    if (!mounted_.empty())
      unmount(mounted_);
    if (!kLinuxFile && c_.target == Target::kMountPoint)
      unmount(dir_.file("source"));
    chmod(folder_.c_str(), 0755);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Why the stage could not be made, or "".
  const std::string& why_not() const { return why_; }
  const std::string& folder() const { return folder_; }
  const std::string& path() const { return path_; }
  // The target's entry in the folder: "" for a pipe.
  const std::string& name() const { return name_; }
  std::string file() const { return folder_ + "/" + name_; }
  const std::optional<std::string>& old() const { return old_; }
  const struct stat& before() const { return before_; }
  const Setting& setting() const { return setting_; }
  const std::string& log() const { return log_; }

  // The runner's user and group, which a new file takes.
  uid_t uid() const { return setting_.user != 0 ? setting_.user : geteuid(); }
  gid_t gid() const { return setting_.user != 0 ? setting_.user : getegid(); }

 private:
  Condition c_;
  TempDir dir_;
  std::string folder_, path_, name_, log_, why_, mounted_;
  std::optional<std::string> old_;
  struct stat before_ {};
  Setting setting_;
  int kept_ = -1;
};

// ---------------------------------------------------------------- a trace

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // strace -f puts the process id first.
    const std::size_t digits = line.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string::npos && line[digits] == ' ')
      line.erase(0, digits + 1);
    while (!line.empty() && line[0] == ' ')
      line.erase(0, 1);
    lines.push_back(line);
  }
  return lines;
}

// The system call a line of strace's record shows, or "".
std::string call_of(const std::string& line) {
  static const std::regex call(R"(^([a-z_][a-z0-9_]*)\()");
  std::smatch m;
  return std::regex_search(line, m, call) ? m[1].str() : std::string();
}

// One call of the run: its name, which of the calls of that name it is
// (strace counts from the start of the process, as `when` does), and its
// line in the record.
struct Call {
  std::string name;
  int nth;
  std::string line;
};

// The calls from the judged open of `path` on.
std::vector<Call> calls_from_the_judged_open(const std::string& trace,
                                             const std::string& path) {
  const std::string judged = "\"" + path + "\", O_WRONLY";
  std::map<std::string, int> count;
  std::vector<Call> calls;
  bool from = false;
  for (const std::string& line : lines_of(trace)) {
    const std::string name = call_of(line);
    if (name.empty())
      continue;
    ++count[name];
    from = from || (name != "execve" && line.find(judged) != std::string::npos);
    if (from)
      calls.push_back({name, count[name], line});
  }
  return calls;
}

// The calls that change a file or a folder, and close, where a file system
// that writes at the close (NFS) reports its error: failed from one of
// them on, the run's undo fails too.  A kind of call, not the run's list:
// the calls themselves come from the trace.
bool writes(const std::string& call) {
  static const std::regex writing(
      "^(write|writev|pwrite64|pwritev2?|ftruncate(64)?|truncate(64)?|"
      "fallocate|rename|renameat2?|unlink|unlinkat|link|linkat|fchown(32)?|"
      "fchownat|fchmod|fchmodat|fsetxattr|fremovexattr|close|copy_file_range|"
      "sendfile(64)?|mkdirat|symlinkat|utimensat|fsync|fdatasync)$");
  return std::regex_match(call, writing);
}

// A sanitized build's memory comes from the sanitizer's allocator, which
// ends the run with its own report where a failed call would fail a `new`
// of the tool's (which it reports in one line): there the calls for
// memory are left alone, and the builds without a sanitizer fail them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool sanitizers_own(const std::string& call) {
  static const std::regex memory(
      "^(mmap2?|munmap|mremap|madvise|mprotect|brk)$");
  return kSanitized && std::regex_match(call, memory);
}

struct Errno {
  const char* name;
  int value;
};
#define ERRNO(e) \
  Errno { #e, e }

// What each call is made to meet: a failure a file system or the kernel
// may give.
const Errno kErrors[] = {ERRNO(EIO),    ERRNO(ENOSPC), ERRNO(EINTR),
                         ERRNO(EAGAIN), ERRNO(ENOMEM), ERRNO(EBADF)};

struct Signal {
  const char* name;
  int value;
};
#define SIGNAL(s) \
  Signal { #s, s }

// The signals whose handler removes what a run made
// (unfinished_files_posix.cc).
const Signal kCleanupSignals[] = {
    SIGNAL(SIGHUP),  SIGNAL(SIGINT),  SIGNAL(SIGTERM),
    SIGNAL(SIGQUIT), SIGNAL(SIGPIPE), SIGNAL(SIGALRM),
    SIGNAL(SIGUSR1), SIGNAL(SIGUSR2), SIGNAL(SIGXCPU)};

// One fault put into a run at a call: an error, once or from the call on,
// or a signal.
struct Fault {
  const Errno* error = nullptr;
  bool onward = false;
  const Signal* signal = nullptr;

  std::string what() const {
    if (signal != nullptr)
      return std::string(signal->name) + " delivered at it";
    return std::string("failing with ") + error->name +
           (onward ? " from this call on" : "");
  }
};

// The tool run in the stage under strace: every call recorded (no
// fault), or the call `call` meeting `fault`.  strace delivers a signal
// as the call is entered (the kernel sends it as the tracer lets the call
// go on); the call then runs, and the handler runs as it returns, or once
// the run lets a held signal through.  Under --seccomp-bpf a signal is
// never delivered, so the signal runs go without it.
Outcome traced(const Stage& s, const std::vector<std::string>& tool_args,
               const Call* call = nullptr, const Fault* fault = nullptr) {
  // The leak checker of a sanitized build cannot work under a tracer.
  std::vector<std::string> args = {"-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                   "-o", s.log()};
  if (call != nullptr) {
    const std::string calls = "/^" + call->name + "$";
    if (fault->signal == nullptr)
      args.insert(args.end(), {"--seccomp-bpf", "-f"});
    args.insert(args.end(),
                {"-e", "trace=" + calls, "-e",
                 "inject=" + calls +
                     (fault->signal != nullptr
                          ? std::string(":signal=") + fault->signal->name
                          : std::string(":error=") + fault->error->name) +
                     ":when=" + std::to_string(call->nth) +
                     (fault->onward ? "+" : "")});
  }
  args.push_back(kPanewheel);
  args.insert(args.end(), tool_args.begin(), tool_args.end());
  Outcome r = run(kStrace, args, s.folder(), s.setting());
  r.trace = read_file(s.log());
  return r;
}

// --------------------------------------------------------- the invariant

// Text shown on one line.
std::string shown(const std::string& text) {
  std::string out;
  for (const char ch : text)
    out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return out;
}

// What the target's bytes are, put in words.
std::string described(const std::optional<std::string>& now,
                      const std::optional<std::string>& old,
                      const std::string& fresh) {
  if (!now)
    return "no file";
  const std::string& b = *now;
  const std::string size = std::to_string(b.size()) + " bytes";
  if (b == fresh)
    return "the new text";
  if (old && b == *old)
    return "the old text";
  if (old && b.size() > old->size() && b.compare(0, old->size(), *old) == 0) {
    if (b.find_first_not_of('\0', old->size()) == std::string::npos)
      return size + ": the old text padded with NUL bytes";
    if (b == *old + fresh.substr(std::min(old->size(), fresh.size())))
      return size + ": the old text, then the new one's tail";
  }
  if (old && b.size() > fresh.size() &&
      b.compare(0, fresh.size(), fresh) == 0 &&
      b == fresh + old->substr(std::min(fresh.size(), old->size())))
    return size + ": the new text, then the old one's tail";
  if (b.empty())
    return "an empty file";
  if (b.size() < fresh.size() && fresh.compare(0, b.size(), b) == 0)
    return size + ": the first " + size + " of the new text";
  return size + ": neither text";
}

// The one line of a failed run: "panewheel: cannot STEP 'PATH': REASON",
// or the line of a failed allocation (tool.cc), which names no file.
bool one_line(const std::string& err, const std::string& path) {
  const std::string start = "panewheel: cannot ";
  const std::string named = " '" + path + "': ";
  return (err.rfind(start, 0) == 0 && err.find(named) != std::string::npos &&
          err.back() == '\n' && err.find('\n') == err.size() - 1) ||
         err == "panewheel: out of memory\n";
}

// A line that says the old text could not be put back.
bool says_not_put_back(const std::string& err) {
  return err.find("put back") != std::string::npos;
}

// Where the writes fail from a call on, the line's own write to standard
// error fails too: the trace shows it.
bool line_lost(const Outcome& r) {
  static const std::regex lost(R"((^|\n)(\d+ +)?write\(2, .*\(INJECTED\))");
  return r.err.empty() && std::regex_search(r.trace, lost);
}

// What is wrong with a target file after the run, added to `wrong`:
// its bytes for the run's status, and its owner, group and mode.
void file_kept(const Stage& s, const Condition& c, const Outcome& r,
               const std::string& fresh, bool undo_may_fail, bool died,
               bool present, std::vector<std::string>& wrong) {
  std::optional<std::string> now;
  if (present)
    now = read_file(s.file());
  const bool is_new = now && *now == fresh;
  // The old text; for a new name, no file, or the empty file the judged
  // open made where the folder keeps its entries.
  const bool is_old =
      s.old() ? now && *now == *s.old()
              : !now || (now->empty() && c.route == Route::kInPlace);
  const std::string became = "the file is " + described(now, s.old(), fresh);
  if (r.status == 0 && !is_new)
    wrong.push_back("status 0, but " + became);
  if (died && !is_new && !is_old)
    wrong.push_back("killed, and " + became);
  if (r.status == 1 && !is_old &&
      !(is_new && undo_may_fail && (says_not_put_back(r.err) || line_lost(r))))
    wrong.push_back("failed, and " + became +
                    (is_new && !undo_may_fail
                         ? " where the old one can be put back"
                     : is_new ? ", without a word that the old one "
                                "could not be put back"
                              : ""));

  if (now) {
    struct stat st {};
    lstat(s.file().c_str(), &st);
    const uid_t uid = s.old() ? s.before().st_uid : s.uid();
    const gid_t gid = s.old() ? s.before().st_gid : s.gid();
    const mode_t mode = s.old() ? s.before().st_mode & 07777 : 0644;
    if (st.st_uid != uid || st.st_gid != gid || (st.st_mode & 07777) != mode) {
      char text[96];
      std::snprintf(
          text, sizeof text, "owner %u:%u, mode %04o, not %u:%u %04o",
          static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
          static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(uid),
          static_cast<unsigned>(gid), static_cast<unsigned>(mode));
      wrong.push_back(text);
    }
  }
}

// What is wrong with the run's outcome under the invariant, or "".
// `undo_may_fail`: the old text cannot be put back (a target the runner
// may not read, or the undo's own calls failing).
std::string broken(const Stage& s, const Condition& c, const Outcome& r,
                   const std::string& fresh, bool undo_may_fail,
                   const Signal* signal) {
  std::vector<std::string> wrong;
  const bool pipe = c.target == Target::kStdoutPipe;
  const bool died = signal != nullptr && r.status == 128 + signal->value;
  if (r.status == 128 + SIGKILL)
    wrong.push_back("no end within " + std::to_string(kTimeLimit) + " s");
  else if (r.status != 0 && r.status != 1 && !died)
    wrong.push_back("status " + std::to_string(r.status));
  if ((r.status == 0 || died) && !r.err.empty())
    wrong.push_back("a message without a failure");
  // What is left in the folder besides the target.
  std::vector<std::string> stray;
  bool present = false;
  for (const std::string& e : entries(s.folder())) {
    if (!s.name().empty() && e == s.name())
      present = true;
    else
      stray.push_back(e);
  }
  // A file the run could not remove (its removal failing from a call on)
  // may stay only where the failed run's one line names it, by a path to
  // its folder (the links of /dev/stdout followed, where a platform file
  // cannot see that they name a descriptor).
  const auto names = [&](const std::string& e) {
    const std::string start = "panewheel: cannot remove '";
    const std::size_t end = r.err.find("': ");
    if (r.err.rfind(start, 0) != 0 || end == std::string::npos ||
        !one_line(r.err, r.err.substr(start.size(), end - start.size())))
      return false;
    const std::string named = r.err.substr(start.size(), end - start.size());
    return named == e || (named.size() > e.size() &&
                          named.compare(named.size() - e.size() - 1,
                                        e.size() + 1, "/" + e) == 0);
  };
  const bool names_stray =
      r.status == 1 && stray.size() == 1 && names(stray[0]);
  if (r.status == 1 && !one_line(r.err, s.path()) && !names_stray &&
      !line_lost(r))
    wrong.push_back("not one line naming '" + s.path() + "'");
  if (names_stray)
    stray.clear();
  for (const std::string& e : stray) {
    struct stat st {};
    lstat((s.folder() + "/" + e).c_str(), &st);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(st.st_mode & 07777));
    wrong.push_back("left beside it: " + e + " (" + mode + ", " +
                    std::to_string(st.st_size) + " bytes)");
  }

  if (pipe) {
    // Every byte once and in order: the whole text, or a failure with a
    // part of it.
    const bool part = r.out.size() <= fresh.size() &&
                      fresh.compare(0, r.out.size(), r.out) == 0;
    if (r.status == 0 ? r.out != fresh : !part)
      wrong.push_back("the stream got " + described(r.out, {}, fresh));
  } else {
    file_kept(s, c, r, fresh, undo_may_fail, died, present, wrong);
  }
  std::string all;
  for (const std::string& w : wrong)
    all += (all.empty() ? "" : "; ") + w;
  return all;
}

// -------------------------------------------------------------- the loop

struct Result {
  std::string skip;                   // why the condition cannot be made
  std::vector<std::string> failures;  // each a line
  int calls = 0, runs = 0;
  int left_alone = 0;  // the sanitizer's calls for memory
};

// The new text the tool writes for the stage's path, undisturbed.
std::string new_text(const Condition& c, const std::vector<std::string>& args,
                     std::string& why) {
  TempDir dir;
  Setting s;
  s.own_dev = geteuid() == 0 && c.target >= Target::kStdoutFile;
  s.out_pipe = c.target >= Target::kStdoutFile;
  const Outcome r = run(kPanewheel, args, dir.path(), s);
  std::string text = s.out_pipe ? r.out : read_file(dir.file(args.front()));
  if (r.status != 0 || text.rfind(header(args.front(), "W"), 0) != 0)
    why = "the tool's undisturbed run failed: status " +
          std::to_string(r.status) + ", " + shown(r.err);
  return text;
}

Result every_call(const Condition& c) {
  Result result;
  const std::string row = name_of(c);
  const bool stdout_target = c.target >= Target::kStdoutFile;
  // A new text of two blocks of 256 KiB: the replaced route and a stream
  // write it a block at a time, and a file written in place a piece at a
  // time, each after the old bytes it covers are read.
  const std::vector<std::string> args = {
      stdout_target ? "/dev/stdout" : "w.inc", "W", "3000", "300"};
  std::string why;
  const std::string fresh = new_text(c, args, why);
  if (!why.empty()) {
    result.failures.push_back(row + ": " + why);
    return result;
  }
  if (fresh.size() <= std::size_t{256} * 1024)
    result.failures.push_back(row + ": the new text is one block");

  // The calls of one undisturbed run, from the judged open on.
  std::vector<Call> calls;
  {
    const Stage s(c, fresh);
    if (!s.why_not().empty()) {
      result.skip = s.why_not();
      return result;
    }
    const Outcome r = traced(s, args);
    if (const std::string wrong = broken(s, c, r, fresh, false, nullptr);
        !wrong.empty() || r.status != 0) {
      result.failures.push_back(row + ": the undisturbed run: status " +
                                std::to_string(r.status) + ", " + wrong +
                                ", stderr \"" + shown(r.err) + "\"");
      return result;
    }
    // The route the condition names, seen in the inode: the POSIX file
    // follows /dev/stdout to the file and replaces it.
    struct stat after {};
    if (s.old() && lstat(s.file().c_str(), &after) == 0 &&
        (after.st_ino == s.before().st_ino) != (c.route == Route::kInPlace) &&
        !(c.target == Target::kStdoutFile && !kLinuxFile)) {
      result.failures.push_back(row +
                                ": the undisturbed run took the other route");
      return result;
    }
    calls = calls_from_the_judged_open(r.trace, s.path());
  }
  if (calls.empty()) {
    result.failures.push_back(row + ": no judged open of '" + args[0] +
                              "' in the trace");
    return result;
  }
  result.calls = static_cast<int>(calls.size());

  // The target may not be read by the runner: nothing to put back.
  const bool unreadable =
      c.target == Target::kWriteOnly && c.runner == Runner::kMember;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (sanitizers_own(call.name)) {
      ++result.left_alone;
      continue;
    }
    std::vector<Fault> faults;
    for (const Errno& e : kErrors)
      faults.push_back({&e, false, nullptr});
    // Not EINTR from a call on: a signal interrupts a call once, and a
    // call that fails so for ever is tried again for ever.
    if (writes(call.name))
      for (const Errno& e : kErrors)
        if (e.value != EINTR)
          faults.push_back({&e, true, nullptr});
    for (const Signal& sig : kCleanupSignals)
      faults.push_back({nullptr, false, &sig});
    for (const Fault& f : faults) {
      const Stage s(c, fresh);
      const Outcome r = traced(s, args, &call, &f);
      ++result.runs;
      const std::string at = row + ": call " + std::to_string(i + 1) + " of " +
                             std::to_string(calls.size()) + ", " +
                             call.line.substr(0, 90) + " (" + call.name + " #" +
                             std::to_string(call.nth) + "), " + f.what();
      // The call must have been reached, and the fault met.  A signal at
      // the run's last call, its exit, comes too late to be delivered.
      int seen = 0;
      bool reached = false, injected = false, delivered = false;
      for (const std::string& line : lines_of(r.trace)) {
        if (call_of(line) == call.name && ++seen == call.nth) {
          reached = true;
          injected = line.find("(INJECTED)") != std::string::npos;
        }
        delivered =
            delivered ||
            (f.signal != nullptr &&
             line.rfind(std::string("--- ") + f.signal->name + " {", 0) == 0 &&
             line.find("SI_KERNEL") != std::string::npos);
      }
      const bool met =
          reached &&
          (f.signal == nullptr ? injected : delivered || i + 1 == calls.size());
      if (!met) {
        result.failures.push_back(at + ": the fault was never met (status " +
                                  std::to_string(r.status) + ")");
        continue;
      }
      const std::string wrong =
          broken(s, c, r, fresh, unreadable || f.onward, f.signal);
      if (!wrong.empty())
        result.failures.push_back(at + ": " + wrong + " (status " +
                                  std::to_string(r.status) + ", stderr \"" +
                                  shown(r.err) + "\")");
    }
  }
  return result;
}

class EveryCall : public testing::TestWithParam<Condition> {};

TEST_P(EveryCall, HoldsTheInvariant) {
  const Condition& c = GetParam();
  if (const std::string why = why_not_here(c); !why.empty())
    GTEST_SKIP() << why;
  Result result;
  if (c.target == Target::kMountPoint) {
#if SCENEINC_HAVE_MOUNT_NAMESPACES
    // The mounts are made in a mount namespace of the loop's own, which
    // reports through files.
    const TempDir out;
    std::string why;
    const int done = in_private_mounts(
        [&] {
          const Result inside = every_call(c);
          std::string failures;
          for (const std::string& f : inside.failures)
            failures += f + "\n";
          write_file(out.file("skip"), inside.skip);
          write_file(out.file("failures"), failures);
          write_file(out.file("counts"), std::to_string(inside.calls) + " " +
                                             std::to_string(inside.runs) + " " +
                                             std::to_string(inside.left_alone));
          return 0;
        },
        why);
    if (done < 0)
      GTEST_SKIP() << why;
    ASSERT_EQ(done, 0);
    result.skip = read_file(out.file("skip"));
    std::istringstream failures(read_file(out.file("failures")));
    for (std::string line; std::getline(failures, line);)
      result.failures.push_back(line);
    std::istringstream(read_file(out.file("counts"))) >> result.calls >>
        result.runs >> result.left_alone;
#else
    GTEST_SKIP() << "no mount namespace of the test's own here";
#endif
  } else {
    result = every_call(c);
  }
  if (!result.skip.empty())
    GTEST_SKIP() << result.skip;
  std::printf(
      "%s: %d calls from the judged open (%d for memory left to the "
      "sanitizer), %d runs, %zu failed\n",
      name_of(c).c_str(), result.calls, result.left_alone, result.runs,
      result.failures.size());
  for (const std::string& f : result.failures)
    ADD_FAILURE() << f;
}

// Each row shown by its name, which ctest's name of the test takes.
void PrintTo(const Condition& c, std::ostream* out) { *out << name_of(c); }

INSTANTIATE_TEST_SUITE_P(Faults, EveryCall, testing::ValuesIn(table()));

}  // namespace
