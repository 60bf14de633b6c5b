// The POSIX body of unfinished_files.h: the notes in fixed storage, and
// the handler of the cleanup signals that reads them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "unfinished_files.h"

namespace sceneinc::unfinished {

namespace {

// Every signal whose default ends the process and that a user, a terminal
// or a pipeline sends in ordinary use.  Not the profiling timers' SIGPROF
// and SIGVTALRM: only a profiler in the process sets them off, and it
// handles them itself.
const int kCleanupSignals[] = {SIGHUP,  SIGINT,  SIGTERM, SIGQUIT, SIGPIPE,
                               SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};

// A name noted, and the file it was when noted: a file another user has
// renamed onto the name since is theirs.
struct Noted {
  char name[kNameRoom];
  std::uint64_t device;
  std::uint64_t inode;
};

volatile sig_atomic_t noted_folder = -1;
Noted temp_file;
Noted made_file;

void note(Noted& n, const FileRef& file) {
  std::memcpy(n.name, file.name, std::strlen(file.name) + 1);
  n.device = file.device;
  n.inode = file.inode;
  noted_folder = file.folder;
}

void forget(Noted& n) {
  n.name[0] = '\0';
  if (temp_file.name[0] == '\0' && made_file.name[0] == '\0')
    noted_folder = -1;
}

bool is_noted(const struct stat& st, const Noted& n) {
  return static_cast<std::uint64_t>(st.st_dev) == n.device &&
         static_cast<std::uint64_t>(st.st_ino) == n.inode;
}

// True while the noted name in `folder` is still the file noted (and
// still empty, if `empty`).
bool still_ours(int folder, const Noted& n, bool empty) {
  struct stat st {};
  return n.name[0] != '\0' &&
         fstatat(folder, n.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         is_noted(st, n) && (!empty || st.st_size == 0);
}

extern "C" void remove_all_and_die(int sig) {
  remove_all();
  // Dying by the same signal tells the caller what happened.
  signal(sig, SIG_DFL);
  raise(sig);
}

// The cleanup signals that got the handler, which SignalsHeld holds.
sigset_t caught;

}  // namespace

void catch_cleanup_signals() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  // Only a signal at its default, which would end the run without a word,
  // gets the handler: one that its caller ignored (nohup) stays ignored,
  // and one that another part of the process handles (a library, a
  // profiler) stays that handler.
  sigemptyset(&caught);
  for (const int sig : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 &&
        (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
      sigaddset(&caught, sig);
  }
  struct sigaction action {};
  action.sa_handler = remove_all_and_die;
  action.sa_mask = caught;
  for (const int sig : kCleanupSignals)
    if (sigismember(&caught, sig) == 1)
      sigaction(sig, &action, nullptr);
}

SignalsHeld::SignalsHeld() { sigprocmask(SIG_BLOCK, &caught, &old_); }

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void note_temp(const FileRef& file) { note(temp_file, file); }

void note_made(const FileRef& file) { note(made_file, file); }

bool made_is_noted() { return made_file.name[0] != '\0'; }

void forget_temp() { forget(temp_file); }

void forget_made() { forget(made_file); }

int remove_temp() {
  const int folder = noted_folder;
  if (folder >= 0 && temp_file.name[0] != '\0') {
    // Gone already is as good as removed; another file at the name is not
    // the run's to remove.
    struct stat st {};
    if (fstatat(folder, temp_file.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        return errno;
    } else if (is_noted(st, temp_file) &&
               unlinkat(folder, temp_file.name, 0) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  forget_temp();
  return 0;
}

void remove_all() {
  const int folder = noted_folder;
  if (folder < 0)
    return;
  if (still_ours(folder, temp_file, false))
    unlinkat(folder, temp_file.name, 0);
  // One that another process has written into since is kept.
  if (still_ours(folder, made_file, true))
    unlinkat(folder, made_file.name, 0);
  temp_file.name[0] = '\0';
  made_file.name[0] = '\0';
  noted_folder = -1;
}

}  // namespace sceneinc::unfinished
