#include "unfinished_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace {

extern "C" void counted(int /*sig*/) {}
extern "C" void counted_with_info(int /*sig*/, siginfo_t* /*info*/,
                                  void* /*context*/) {}

// What the process has for `sig` now.
struct sigaction action_of(int sig) {
  struct sigaction a {};
  sigaction(sig, nullptr, &a);
  return a;
}

// The cleanup takes only the signals at their default: one ignored stays
// ignored, one with a handler of another part of the process keeps it,
// and the profiling timers' signals are left alone.  SignalsHeld holds
// only the signals the cleanup took.  In a process of its own, since the
// handler is installed once a process.
TEST(UnfinishedFiles, TheCleanupTakesOnlySignalsNoOneHandles) {
  const auto check = [] {
    signal(SIGUSR1, counted);
    struct sigaction info {};
    info.sa_sigaction = counted_with_info;
    info.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR2, &info, nullptr);
    signal(SIGHUP, SIG_IGN);
    for (const int sig : {SIGTERM, SIGINT, SIGPROF, SIGVTALRM})
      signal(sig, SIG_DFL);
    sceneinc::unfinished::catch_cleanup_signals();
    int wrong = 0;
    const auto expect = [&wrong](bool holds, int bit) {
      if (!holds)
        wrong |= bit;
    };
    expect(action_of(SIGUSR1).sa_handler == counted, 1);
    expect(action_of(SIGUSR2).sa_sigaction == counted_with_info, 2);
    expect(action_of(SIGHUP).sa_handler == SIG_IGN, 4);
    for (const int sig : {SIGTERM, SIGINT})
      expect(action_of(sig).sa_handler != SIG_DFL &&
                 action_of(sig).sa_handler != SIG_IGN,
             8);
    for (const int sig : {SIGPROF, SIGVTALRM})
      expect(action_of(sig).sa_handler == SIG_DFL, 16);
    {
      const sceneinc::unfinished::SignalsHeld held;
      sigset_t now;
      sigprocmask(SIG_BLOCK, nullptr, &now);
      expect(sigismember(&now, SIGTERM) == 1, 32);
      expect(sigismember(&now, SIGUSR1) == 0, 64);
      expect(sigismember(&now, SIGPROF) == 0, 64);
    }
    std::_Exit(wrong);
  };
  // The exit status names what went wrong: 1 and 2 a handler taken over,
  // 4 an ignored signal caught, 8 a default one left, 16 a profiling
  // signal taken, 32 and 64 the wrong signals held.
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
}

}  // namespace
#endif
