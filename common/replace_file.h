// The file a run writes, replaced whole: the bytes go to a temporary file
// beside the target, renamed over it once every one is out.  Where the new
// file cannot be all that the old one was, the old one is written in
// place, whole at the finish; a device or a FIFO is streamed.  The kernel
// judges the path as it judges fopen(path, "w"), and a run never changes
// who owns a file.  doc/replacing.md has every rule.
//
// Its bodies: replace_file_posix.cc on POSIX systems, over the file
// system's hooks of file_system.h, and replace_file_windows.cc; both over
// the calls of file_io.h and the cleanup of unfinished_files.h.  Errors are
// the values of error_text.h.
#ifndef SCENEINC_REPLACE_FILE_H_
#define SCENEINC_REPLACE_FILE_H_

#include <cstddef>
#include <string>

#include "in_place.h"

namespace sceneinc {

struct Replacement {
#ifdef _WIN32
  void* handle = nullptr;  // the file's HANDLE while it is open
  std::wstring target;     // the file that gets the bytes
  std::wstring temp;       // the temporary file; empty when written in place
  // A disk file written in place: its text is kept here and written over
  // the old one at the finish, undone if that fails.
  bool in_place_file = false;
  InPlaceText text;
  bool is_open() const { return handle != nullptr; }
#else
  int fd = -1;       // where the bytes go
  int judged = -1;   // the target as the kernel let us open it, kept open
                     // until the new file is in place
  int folder = -1;   // the target's own folder, links followed
  std::string name;  // the target's name in that folder
  std::string temp;  // the temporary file's name there; empty when in place
  // A regular file written in place: its text is kept here and written
  // over the old one at the finish, undone if that fails.
  bool in_place_file = false;
  InPlaceText text;
  int reader = -1;  // the same file opened for reading, to keep the old
                    // bytes that the new ones overwrite; -1 if refused
  bool is_open() const { return fd >= 0; }
#endif
  // What a failed run says besides its error: that a file written in
  // place could not be given its old text back (the new text is then left
  // whole where it can be), or the path of a file of its own that it could
  // not remove.
  bool old_text_lost = false;
  std::string left;
};

// Opens the file that will become `path`.  Returns 0, or the error value
// that stopped it; the target is then untouched.
[[nodiscard]] int begin_replace(Replacement& r, const char* path);

// Writes all `n` bytes.  Returns 0 or an error value.
[[nodiscard]] int write_all(Replacement& r, const char* data, std::size_t n);

// Closes the file and renames it over the target.  Returns 0 or an error
// value; on failure the temporary file is gone and the target untouched,
// or, written in place where its old text could not be put back
// (old_text_lost), holding the new text.
[[nodiscard]] int finish_replace(Replacement& r);

// Closes the file and removes the temporary one; the target stays as it
// was (a target written in place keeps what was written).
void abandon_replace(Replacement& r);

}  // namespace sceneinc

#endif  // SCENEINC_REPLACE_FILE_H_
