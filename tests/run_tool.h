// Running a tool as a child process, in a folder of its own, with its
// standard output and error captured: a POSIX form and a Windows form.
#ifndef SCENEINC_TESTS_RUN_TOOL_H_
#define SCENEINC_TESTS_RUN_TOOL_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_info.h"
#include "temp_dir.h"

#ifndef _WIN32
extern char** environ;
#endif

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// The tools under test, as the build made them.
inline const char kRigloom[] = RIGLOOM_PATH;
inline const char kPanewheel[] = PANEWHEEL_PATH;
inline const char kLampscatter[] = LAMPSCATTER_PATH;

#ifdef SCENEINC_EMULATOR
// A cross build's tools run under its emulator (qemu-user): its path and
// its arguments come before the tool's path.
inline const char* const kEmulator[] = {SCENEINC_EMULATOR};
#endif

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
// "ENOSPC"), and with `onward` every later one too.  With `when` 0, none
// fails, and every call is recorded.
struct Fault {
  std::string calls, error;
  int when = 1;
  bool onward = false;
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
#else
  // Standard error as the child gets it: the capture file, no handle at
  // all, a handle value that is not open in the child, or a pipe whose
  // reading end is closed.
  enum class Err { captured, missing, not_open, broken } err = Err::captured;
  Err out = Err::captured;  // standard output, in the same ways
#endif
};

// Text a tool wrote on a console stream, with the CR LF that Windows makes
// of each line break there read back as a bare line feed.
inline std::string console_text(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
      text += out[i];
  return text;
}

#ifdef _WIN32

inline std::wstring wide(const std::string& utf8) {
  return path_of(utf8).wstring();
}

// One argument quoted as the C runtime and CommandLineToArgvW read it.
inline std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

// A tool started in the background; wait() collects it.
class Child {
 public:
  Child(const char* program, const std::vector<std::string>& args,
        const std::string& cwd, const Setting& setting = {})
      : capture_(std::make_unique<TempDir>()) {
    std::wstring line = quoted(wide(program));
    for (const auto& a : args)
      line += L" " + quoted(wide(a));

    // The environment but for SOURCE_DATE_EPOCH, then that as chosen.
    std::wstring env;
    const wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1)
      if (_wcsnicmp(p, L"SOURCE_DATE_EPOCH=", 18) != 0)
        env.append(p).push_back(L'\0');
    FreeEnvironmentStringsW(const_cast<wchar_t*>(block));
    if (setting.epoch)
      env.append(L"SOURCE_DATE_EPOCH=" + wide(*setting.epoch)).push_back(L'\0');
    env.push_back(L'\0');

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    auto create = [&](const char* name) {
      return CreateFileW(wide(capture_->file(name)).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = create("out"), err = create("err");
    for (const auto& [handle, how] :
         {std::pair{&out, setting.out}, std::pair{&err, setting.err}}) {
      if (how == Setting::Err::missing) {
        CloseHandle(*handle);
        *handle = nullptr;
      } else if (how == Setting::Err::not_open) {
        // Open here, but not inherited: in the child the value names
        // nothing.
        SetHandleInformation(*handle, HANDLE_FLAG_INHERIT, 0);
      } else if (how == Setting::Err::broken) {
        HANDLE reader = nullptr, writer = nullptr;
        CloseHandle(*handle);
        *handle = nullptr;
        if (CreatePipe(&reader, &writer, &inherit, 0)) {
          CloseHandle(reader);
          *handle = writer;
        }
      }
    }
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION info = {};
    // Under wine a start now and then fails while many tests start tools
    // at once; it succeeds when tried again.
    for (int attempt = 0; attempt < 5 && process_ == nullptr; ++attempt) {
      if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT, env.data(),
                         wide(cwd).c_str(), &start, &info)) {
        process_ = info.hProcess;
        CloseHandle(info.hThread);
      } else {
        Sleep(200);
      }
    }
    CloseHandle(in);
    if (out != nullptr)
      CloseHandle(out);
    if (err != nullptr)
      CloseHandle(err);
  }
  ~Child() {
    if (process_ != nullptr)
      CloseHandle(process_);
  }
  Child(Child&& other) noexcept
      : capture_(std::move(other.capture_)), process_(other.process_) {
    other.process_ = nullptr;
  }

  Outcome wait() {
    Outcome r;
    DWORD code = 0;
    if (process_ != nullptr &&
        WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process_, &code))
      r.status = static_cast<int>(code);
    // Usage, --help and diagnostics are console text: CR LF here.
    r.out = console_text(read_file(capture_->file("out")));
    r.err = console_text(read_file(capture_->file("err")));
    return r;
  }

 private:
  std::unique_ptr<TempDir> capture_;
  HANDLE process_ = nullptr;
};

#else

// A tool started in the background; wait() collects it.  Everything the
// child needs is made before fork(), which leaves it nothing to allocate.
class Child {
 public:
  Child(const char* program, const std::vector<std::string>& args,
        const std::string& cwd, const Setting& setting = {})
      : capture_(std::make_unique<TempDir>()) {
    const std::string out_file =
        setting.out_file.empty() ? capture_->file("out") : setting.out_file;
    const std::string err_file = capture_->file("err");
    std::vector<char*> argv;
    std::vector<std::string> strace;
    if (setting.fault) {
      strace_log_ = capture_->file("strace");
      // The run's user writes it.
      write_file(strace_log_, "");
      if (setting.user != 0 && geteuid() == 0 &&
          chown(strace_log_.c_str(), setting.user, setting.user) != 0)
        return;
      const Fault& f = *setting.fault;
      strace = {kStrace, "-qq", "-o", strace_log_};
      if (f.when > 0)
        strace.insert(strace.end(),
                      {"-e", "trace=/" + f.calls, "-e",
                       "inject=/" + f.calls + ":error=" + f.error + ":when=" +
                           std::to_string(f.when) + (f.onward ? "+" : "")});
      for (std::string& word : strace)
        argv.push_back(word.data());
    }
#ifdef SCENEINC_EMULATOR
    for (const char* word : kEmulator)
      argv.push_back(const_cast<char*>(word));
#endif
    argv.push_back(const_cast<char*>(program));
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("SOURCE_DATE_EPOCH=", 0) != 0 &&
          !(setting.fault && std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0))
        env_text.emplace_back(*e);
    if (setting.epoch)
      env_text.push_back("SOURCE_DATE_EPOCH=" + *setting.epoch);
    // The leak checker of a sanitized build cannot work under a tracer.
    if (setting.fault)
      env_text.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> env;
    for (std::string& e : env_text)
      env.push_back(e.data());
    env.push_back(nullptr);
    int pipe_ends[2] = {-1, -1};
    if (setting.out_pipe && pipe(pipe_ends) != 0)
      return;
    // The user's own pipe, as a shell of theirs would make it: a path that
    // names it (/dev/stdout) opens it again with the user's rights.
    if (setting.out_pipe && setting.user != 0 && geteuid() == 0 &&
        fchown(pipe_ends[1], setting.user, setting.user) != 0)
      return;
    // Closed by the exec: the constructor returns once the tool runs, so
    // that what a test does next (a signal) meets the tool, not the setup.
    int started[2] = {-1, -1};
    // POSIX has no pipe2 (macOS lacks it); no other thread starts a
    // child meanwhile.
    if (pipe(started) != 0 || fcntl(started[1], F_SETFD, FD_CLOEXEC) != 0)
      return;

    out_file_ = out_file;
    time_limit_ = setting.time_limit;
    pid_ = fork();
    if (pid_ != 0) {
      if (pipe_ends[1] >= 0)
        close(pipe_ends[1]);
      out_pipe_ = pipe_ends[0];
      close(started[1]);
      char byte;
      while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
      }
      close(started[0]);
      return;
    }
    close(started[0]);
    // A process group of its own: a run stopped in the test's group would
    // get SIGHUP from the kernel should that group be orphaned meanwhile
    // (the shell that started the tests gone while a test holds it).
    setpgid(0, 0);
#if SCENEINC_HAVE_MOUNT_NAMESPACES
    if (setting.own_dev &&
        (unshare(CLONE_NEWNS) != 0 ||
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k") !=
             0 ||
         symlink("/proc/self/fd", "/dev/fd") != 0 ||
         symlink("/proc/self/fd/1", "/dev/stdout") != 0))
      _exit(125);
#else
    // No /dev of the child's own can be made here: the run is refused
    // rather than given the machine's.
    if (setting.own_dev)
      _exit(125);
#endif
    const int out =
        setting.out_pipe
            ? pipe_ends[1]
            : open(out_file.c_str(),
                   O_WRONLY | O_CREAT | (setting.out_kept ? 0 : O_TRUNC), 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    if (setting.out_pipe)
      close(pipe_ends[0]);
    if (setting.out_closed)
      close(1);
    if (setting.err_closed)
      close(2);
    if (setting.in_closed)
      close(0);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (setting.file_size != RLIM_INFINITY) {
      const rlimit limit = {setting.file_size, setting.file_size};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setting.stack != RLIM_INFINITY) {
      const rlimit limit = {setting.stack, setting.stack};
      setrlimit(RLIMIT_STACK, &limit);
    }
    if (setting.files != RLIM_INFINITY) {
      // The descriptors above the limit go, as if the caller had few.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != started[1])
          close(fd);
      const rlimit limit = {setting.files, setting.files};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Every signal as a fresh session has it, whatever ours are, but for
    // those the case ignores.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP)
        signal(sig, SIG_DFL);
    for (const int sig : setting.ignored)
      signal(sig, SIG_IGN);
    if (setting.umask >= 0)
      ::umask(static_cast<mode_t>(setting.umask));
    if (setting.user != 0 && geteuid() == 0) {
      const gid_t groups[] = {setting.user, setting.group};
      if (setgroups(setting.group != 0 ? 2 : 1, groups) != 0 ||
          setgid(setting.user) != 0 || setuid(setting.user) != 0)
        _exit(126);
    }
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  ~Child() {
    if (out_pipe_ >= 0)
      close(out_pipe_);
  }
  Child(Child&& other) noexcept
      : capture_(std::move(other.capture_)),
        out_file_(std::move(other.out_file_)),
        strace_log_(std::move(other.strace_log_)),
        time_limit_(other.time_limit_),
        pid_(other.pid_),
        out_pipe_(other.out_pipe_) {
    other.out_pipe_ = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Stops the child where it is; false if it has ended (it is not reaped).
  bool stop() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
      return false;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info,
                  WSTOPPED | WEXITED | WNOWAIT) == 0 &&
           info.si_code == CLD_STOPPED;
  }

  Outcome wait() {
    Outcome r;
    if (pid_ <= 0) {
      r.err = "the tool could not be started";
      return r;
    }
    std::string piped;
    if (out_pipe_ >= 0) {
      char block[4096];
      ssize_t n;
      while ((n = read(out_pipe_, block, sizeof block)) > 0)
        piped.append(block, static_cast<std::size_t>(n));
    }
    int wstatus = 0;
    // A run that would hang (on a FIFO no one reads) ends by SIGKILL.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_);
    while (time_limit_ > 0 && waitpid(pid_, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end)
        kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (time_limit_ <= 0)
      waitpid(pid_, &wstatus, 0);
    r.status =
        WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (out_pipe_ >= 0)
      r.out = piped;
    else if (fs::is_regular_file(path_of(out_file_)))  // not /dev/full
      r.out = read_file(out_file_);
    r.err = read_file(capture_->file("err"));
    if (!strace_log_.empty())
      r.trace = read_file(strace_log_);
    r.injected = r.trace.find("(INJECTED)") != std::string::npos;
    return r;
  }

 private:
  std::unique_ptr<TempDir> capture_;
  std::string out_file_;
  std::string strace_log_;
  int time_limit_ = 0;
  pid_t pid_ = -1;
  int out_pipe_ = -1;
};

#endif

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
