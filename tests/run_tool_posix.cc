// Running a tool on POSIX systems: fork and execve, with everything the
// child needs made before the fork, which leaves it nothing to allocate;
// under strace where the setting fails a call, and under the emulator of
// a cross build.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_tool.h"
#include "temp_dir.h"

extern char** environ;

#ifdef SCENEINC_EMULATOR
// A cross build's tools run under its emulator (qemu-user): its path and
// its arguments come before the tool's path.
inline const char* const kEmulator[] = {SCENEINC_EMULATOR};
#endif

Child::Child(const char* program, const std::vector<std::string>& args,
             const std::string& cwd, const Setting& setting)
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
    const auto inject = [](const Fault& f) {
      return "inject=/" + f.calls + ":error=" + f.error +
             ":when=" + std::to_string(f.when) +
             (f.onward      ? "+"
              : f.times > 1 ? ".." + std::to_string(f.when + f.times - 1)
                            : "");
    };
    const Fault& f = *setting.fault;
    strace = {kStrace, "-qq", "-o", strace_log_};
    if (f.when > 0 && setting.also)
      strace.insert(
          strace.end(),
          {"-e", "trace=/(" + f.calls + ")|(" + setting.also->calls + ")", "-e",
           inject(f), "-e", inject(*setting.also)});
    else if (f.when > 0)
      strace.insert(strace.end(), {"-e", "trace=/" + f.calls, "-e", inject(f)});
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
Child::~Child() {
  if (out_pipe_ >= 0)
    close(out_pipe_);
}
Child::Child(Child&& other) noexcept
    : capture_(std::move(other.capture_)),
      out_file_(std::move(other.out_file_)),
      strace_log_(std::move(other.strace_log_)),
      time_limit_(other.time_limit_),
      pid_(other.pid_),
      out_pipe_(other.out_pipe_) {
  other.out_pipe_ = -1;
}

pid_t Child::pid() const { return pid_; }

bool Child::stop() {
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
    return false;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info,
                WSTOPPED | WEXITED | WNOWAIT) == 0 &&
         info.si_code == CLD_STOPPED;
}

Outcome Child::wait() {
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
  r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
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
