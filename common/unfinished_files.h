// What a failed or stopped run must remove: its temporary file, and a file
// it created while that is still empty.  They are noted where the cleanup
// finds them, which removes them before the run dies: the handler of the
// cleanup signals on POSIX systems, reading fixed storage; on Windows the
// handler of Ctrl-C, Ctrl-Break and a closed console, on a thread of its
// own.  A noted file is removed only while its name still leads to the
// file noted: one that another user has put there since is theirs.
//
// Bodies: unfinished_files_posix.cc and unfinished_files_windows.cc.
#ifndef SCENEINC_UNFINISHED_FILES_H_
#define SCENEINC_UNFINISHED_FILES_H_

#ifndef _WIN32
#include <limits.h>
#include <signal.h>
#endif

#include <cstddef>
#include <cstdint>

namespace sceneinc::unfinished {

// A file as the run made it: where its name is, and which file it was.
struct FileRef {
#ifdef _WIN32
  const wchar_t* path;  // as the run named it
#else
  int folder;        // its folder, which stays open while it is noted
  const char* name;  // its name there, of fewer than kNameRoom bytes
#endif
  std::uint64_t device;  // the device or volume,
  std::uint64_t inode;   // and the file's number on it
};

#ifndef _WIN32
// The room for a name noted, its null included: any name a folder holds.
inline constexpr std::size_t kNameRoom = NAME_MAX + 1;
#endif

// Installs the cleanup, once: on POSIX systems the handler of the cleanup
// signals, each one that has no handler yet (one its caller ignored, nohup,
// stays ignored; one that another part of the process handles stays
// handled); on Windows the console's control handler.
void catch_cleanup_signals();

// Holds the cleanup off while what is noted and the folder may disagree:
// around a call that makes a file and the note of it, around a removal and
// its forgetting, and around a write in place, which the cleanup must find
// before or after and never midway.  On POSIX systems it masks the cleanup
// signals of the calling thread only: another thread of the process may
// still take one.  On Windows the cleanup's own thread waits for it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
#ifdef _WIN32
  bool taken_;  // false where this thread held it already
#else
  sigset_t old_;
#endif
};

// Notes the temporary file, removed while its name still leads to it; and
// a file the run made, removed while that is so and it is also still
// empty.
void note_temp(const FileRef& file);
void note_made(const FileRef& file);

bool made_is_noted();

// Takes a name off the note without removing it: the temporary file once
// renamed, a made file once written.
void forget_temp();
void forget_made();

// Removes the temporary file, if it is still the one noted, and forgets
// it: 0, or the error value of the look or the removal that failed, the
// file then still noted.
[[nodiscard]] int remove_temp();

// Removes all that is noted and still the run's, and forgets it.  Safe in
// the cleanup's handler and in a failed allocation's: on POSIX systems
// system calls on fixed storage alone.
void remove_all();

}  // namespace sceneinc::unfinished

#endif  // SCENEINC_UNFINISHED_FILES_H_
