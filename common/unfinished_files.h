// What a failed or stopped run must remove, on POSIX systems: its
// temporary file, and a file it created while that is still empty.  They
// are noted in fixed storage, which the handler of the cleanup signals
// reads to remove them before the run dies by the signal.  The folder
// stays noted while either name is.
#ifndef SCENEINC_UNFINISHED_FILES_H_
#define SCENEINC_UNFINISHED_FILES_H_

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstddef>

namespace sceneinc::unfinished {

// The room for a name noted, its null included: any name a folder holds.
inline constexpr std::size_t kNameRoom = NAME_MAX + 1;

// Gives each cleanup signal the handler that removes what is noted, once;
// a signal its caller ignored (nohup) stays ignored.
void catch_cleanup_signals();

// Holds the cleanup signals back while what is noted and the folder may
// disagree: around a call that makes a file and the note of it, and
// around a removal and its forgetting.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Notes `name` in `folder`, the file `st` (a name that fits kNameRoom): the
// temporary file, removed while it is still that file; and a file the run made,
// removed while it is also still empty.  `folder` stays open while it is noted.
void note_temp(int folder, const char* name, const struct stat& st);
void note_made(int folder, const char* name, const struct stat& st);

bool made_is_noted();

// Takes a name off the note without removing it: the temporary file once
// renamed, a made file once written.
void forget_temp();
void forget_made();

// Removes the temporary file, if it is still the one noted, and forgets
// it: 0, or the errno value of the look or the removal that failed, the
// file then still noted.
int remove_temp();

// Removes all that is noted and still the run's, and forgets it.  Safe in
// a signal or allocation failure handler: system calls on fixed storage
// alone.
void remove_all();

}  // namespace sceneinc::unfinished

#endif  // SCENEINC_UNFINISHED_FILES_H_
