// Running a tool as a child process, in a folder of its own, with its
// standard output and error captured: one interface, a POSIX body
// (run_tool_posix.cc) and a Windows one (run_tool_windows.cc).
#ifndef SCENEINC_TESTS_RUN_TOOL_H_
#define SCENEINC_TESTS_RUN_TOOL_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_info.h"
#include "temp_dir.h"

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// The tools under test, as the build made them.
inline const char kRigloom[] = RIGLOOM_PATH;
inline const char kPanewheel[] = PANEWHEEL_PATH;
inline const char kLampscatter[] = LAMPSCATTER_PATH;

// One run of a tool: its program, its arguments, and the file they have
// it write ("" for none).  The name it gives itself is tool_name(program).
struct ToolRun {
  const char* program;
  std::vector<std::string> args;
  const char* file;
};

// The name a tool gives itself in its messages.
inline const char* tool_name(const char* program) {
  const std::string p = program;
  return p == kRigloom     ? "rigloom"
         : p == kPanewheel ? "panewheel"
                           : "lampscatter";
}

// Each tool writing a file of 30 KiB or more.
inline std::vector<ToolRun> big_runs() {
  return {
      {kRigloom, {}, "stays.inc"},
      {kPanewheel, {"big.inc", "W", "32767", "300"}, "big.inc"},
      {kLampscatter, {"32767"}, "lgtpos.inc"},
  };
}

// Each tool that draws its elements, drawing `count` of them.
inline std::vector<ToolRun> random_runs(const std::string& count) {
  return {
      {kPanewheel, {"w.inc", "W", count, "300"}, "w.inc"},
      {kLampscatter, {count}, "lgtpos.inc"},
  };
}

// The C library's text for an errno value, which ends a tool's message:
// the words differ from one C library to another (glibc, musl, Windows').
inline std::string reason(int error) { return std::strerror(error); }

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  int signal = 0;   // the signal that ended it, 0 where it exited
  std::string out, err;
  bool injected = false;  // the fault of the setting was met
  std::string trace;      // strace's record of the run, with a fault
};

#ifndef _WIN32
// strace, which fails a system call inside a run; empty where there is
// none, or where the tools run under an emulator, which it cannot see into.
#if defined(SCENEINC_STRACE) && !defined(SCENEINC_EMULATOR)
inline const char kStrace[] = SCENEINC_STRACE;
#else
inline const char kStrace[] = "";
#endif

// The `when`-th call (from 1) of the system calls whose names match
// `calls`, a regular expression, fails with `error` (a name such as
// "ENOSPC"), and the `times` - 1 after it too, or with `onward` every
// later one.  With `when` 0, none fails, and every call is recorded.
struct Fault {
  std::string calls, error;
  int when = 1;
  bool onward = false;
  int times = 1;
};
#endif

// What the child gets besides its arguments.
struct Setting {
  // SOURCE_DATE_EPOCH, or removed from the environment when empty.
  std::optional<std::string> epoch = std::string("0");
#ifndef _WIN32
  rlim_t file_size = RLIM_INFINITY;  // RLIMIT_FSIZE, in bytes
  rlim_t stack = RLIM_INFINITY;      // RLIMIT_STACK, in bytes
  rlim_t files = RLIM_INFINITY;      // RLIMIT_NOFILE
  std::vector<int> ignored;          // signals ignored from the start
  int umask = -1;                    // the child's umask, if set
  uid_t user = 0;                    // run as this user, when we are root
  gid_t group = 0;                   // and a member of this group too
  bool out_pipe = false;             // standard output is a pipe (the user's)
  std::string out_file;              // or this file, when given
  bool out_kept = false;             // opened without cutting it
  bool out_closed = false;           // standard output is closed
  bool err_closed = false;           // standard error is closed
  bool in_closed = false;            // standard input is closed
  // A /dev of the child's own (the superuser's only): an empty tmpfs but
  // for the links fd and stdout, in a mount namespace of its own, so that
  // a run that names /dev/stdout can change nothing of the machine's /dev.
  bool own_dev = false;
  int time_limit = 0;          // seconds, if any, before the child is killed
  std::optional<Fault> fault;  // a failed system call, through strace
  std::optional<Fault> also;   // and one of other calls, with it
#else
  // Standard error as the child gets it: the capture file, no handle at
  // all, a handle value that is not open in the child, or a pipe whose
  // reading end is closed.
  enum class Err { captured, missing, not_open, broken } err = Err::captured;
  Err out = Err::captured;  // standard output, in the same ways
#endif
};

#ifdef _WIN32
// A path's UTF-8 text in the UTF-16 that Windows' calls take.
std::wstring wide(const std::string& utf8);
#endif

// A tool started in the background; wait() collects it.
class Child {
 public:
  Child(const char* program, const std::vector<std::string>& args,
        const std::string& cwd, const Setting& setting = {});
  ~Child();
  Child(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

#ifndef _WIN32
  pid_t pid() const;

  // Stops the child where it is; false if it has ended (it is not reaped).
  bool stop();
#endif

  Outcome wait();

 private:
  std::unique_ptr<TempDir> capture_;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  std::string out_file_;
  std::string strace_log_;
  int time_limit_ = 0;
  pid_t pid_ = -1;
  int out_pipe_ = -1;
#endif
};

// Runs `program` with `args` in `cwd` and waits for it.
inline Outcome run(const char* program, const std::vector<std::string>& args,
                   const std::string& cwd, const Setting& setting = {}) {
  return Child(program, args, cwd, setting).wait();
}

// The same with only SOURCE_DATE_EPOCH chosen.
inline Outcome run(const char* program, const std::vector<std::string>& args,
                   const std::string& cwd,
                   const std::optional<std::string>& epoch) {
  Setting setting;
  setting.epoch = epoch;
  return run(program, args, cwd, setting);
}

// The five header lines of a file titled `title` declaring `name`.
inline std::string header(const std::string& title, const std::string& name) {
  return "// " + title + "\r\n//\r\n// Generated by: " + sceneinc::kCredit +
         "\r\n\r\n#declare " + name + " = union {\r\n";
}

#endif  // SCENEINC_TESTS_RUN_TOOL_H_
