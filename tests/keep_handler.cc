// Preloaded into a tool (LD_PRELOAD) by tests/replace_test.cc, as a
// sampling profiler or another library of the process would be: it gives
// SIGUSR1 a handler of its own before the tool's main runs, and raises the
// signal at the tool's first fchmod, the replaced route's last step on its
// temporary file.  The handler says so on standard error; a tool whose
// cleanup took the signal over dies by it instead.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

extern "C" void handled(int /*sig*/) {
  static const char kLine[] = "the preloaded handler ran\n";
  static_cast<void>(write(2, kLine, sizeof kLine - 1));
}

__attribute__((constructor)) void set_up() { signal(SIGUSR1, handled); }

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  using Call = int (*)(int, mode_t);
  static const auto real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fchmod"));
  raise(SIGUSR1);
  return real(fd, mode);
}
