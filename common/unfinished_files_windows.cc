// The Windows body of unfinished_files.h: the notes under a lock, which
// the handler of Ctrl-C, Ctrl-Break and a closed console takes on the
// thread the system starts for it, so that it finds them whole.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "file_io.h"
#include "unfinished_files.h"

namespace sceneinc::unfinished {

namespace {

struct Noted {
  std::wstring path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

SRWLOCK lock = SRWLOCK_INIT;
std::atomic<DWORD> holder{0};  // the thread that holds the lock, or 0
Noted temp_file;
Noted made_file;

void note(Noted& n, const FileRef& file) {
  const SignalsHeld held;
  n.path = file.path;
  n.device = file.device;
  n.inode = file.inode;
}

void forget(Noted& n) {
  const SignalsHeld held;
  n.path.clear();
}

// The noted file removed, if it is still the file noted (and still empty,
// if `empty`), and forgotten; with the lock held.
int remove_noted(Noted& n, bool empty) {
  const int err =
      n.path.empty() ? 0 : io::remove_if_same(n.path, n.device, n.inode, empty);
  if (err == 0)
    n.path.clear();
  return err;
}

BOOL WINAPI remove_all_and_end(DWORD /*event*/) {
  // The file is open with FILE_SHARE_DELETE: it goes when the process
  // ends, even while a write is under way.
  const SignalsHeld held;
  remove_noted(temp_file, false);
  remove_noted(made_file, true);
  // The status of a run ended by Ctrl-C, and no return from here: the main
  // thread may be anywhere, so nothing of the C++ runtime runs after this.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void catch_cleanup_signals() {
  static bool installed = false;
  if (!installed)
    installed = SetConsoleCtrlHandler(remove_all_and_end, TRUE) != 0;
}

// Taken once a thread: a thread that holds it already (a failed
// allocation in a held step, whose handler removes what is noted) goes on.
SignalsHeld::SignalsHeld() : taken_(holder != GetCurrentThreadId()) {
  if (taken_) {
    AcquireSRWLockExclusive(&lock);
    holder = GetCurrentThreadId();
  }
}

SignalsHeld::~SignalsHeld() {
  if (taken_) {
    holder = 0;
    ReleaseSRWLockExclusive(&lock);
  }
}

void note_temp(const FileRef& file) { note(temp_file, file); }

void note_made(const FileRef& file) { note(made_file, file); }

bool made_is_noted() {
  const SignalsHeld held;
  return !made_file.path.empty();
}

void forget_temp() { forget(temp_file); }

void forget_made() { forget(made_file); }

int remove_temp() {
  const SignalsHeld held;
  return remove_noted(temp_file, false);
}

void remove_all() {
  const SignalsHeld held;
  remove_noted(temp_file, false);
  remove_noted(made_file, true);
  temp_file.path.clear();
  made_file.path.clear();
}

}  // namespace sceneinc::unfinished
