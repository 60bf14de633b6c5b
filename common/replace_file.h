// The file a run writes, replaced whole: the bytes go to a temporary file
// beside the target, renamed over it once every one is out.  Where the new
// file cannot be all that the old one was, the old one is written in
// place, whole at the finish; a device or a FIFO is streamed.  The kernel
// judges the path as it judges fopen(path, "w"), and a run never changes
// who owns a file.  doc/replacing.md has every rule.
//
// Its bodies: replace_file_posix.cc on POSIX systems, over the file system's
// hooks of file_system.h and the cleanup of unfinished_files.h, and
// replace_file_windows.cc.
#ifndef SCENEINC_REPLACE_FILE_H_
#define SCENEINC_REPLACE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sceneinc {

struct Replacement {
#ifdef _WIN32
  void* handle = nullptr;  // the file's HANDLE while it is open
  std::wstring target;     // the file that gets the bytes
  std::wstring temp;       // the temporary file; empty when written in place
  std::uint32_t temp_volume = 0;  // the temporary file's identity, so that
  std::uint64_t temp_index = 0;   // only that very file is ever removed
  void* made = nullptr;           // a file this run made in place, to remove
  bool in_place = false;          // a disk file written in place: the text is
  std::string text;               // gathered here and written whole at the end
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
  std::string text;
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

// The most of the target's name that a temporary file's name keeps, in
// bytes of UTF-8 or UTF-16 units, and what follows it (the X's drawn):
// together within the 255 that a name in a folder may take.
inline constexpr std::size_t kTempNameKept = 200;
inline constexpr char kTempSuffix[] = ".XXXXXX.tmp";

// The next name to try for the temporary file beside the target: its
// folder (with the separator, or empty) and its name, cut to
// kTempNameKept units so that the suffix keeps it within what a folder
// can hold, then kTempSuffix drawn from `state`.  The cut
// never splits a character: half of one is no name a file system must
// take.  Not the tools' generator: its sequence belongs to the file's
// draws.
template <typename String>
String temp_name(const String& folder, const String& name,
                 std::uint64_t& state) {
  using Char = typename String::value_type;
  state = state * 6364136223846793005u + 1442695040888963407u;
  std::size_t keep = name.size() < kTempNameKept ? name.size() : kTempNameKept;
  if (keep < name.size()) {
    if constexpr (sizeof(Char) == 1) {
      // Back to the byte that starts a UTF-8 sequence.
      while (keep > 0 &&
             (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    } else if constexpr (sizeof(Char) == 2) {
      // Before the second half of a surrogate pair.
      const auto unit = static_cast<char16_t>(name[keep]);
      if (unit >= 0xDC00 && unit <= 0xDFFF)
        --keep;
    }
  }
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  String temp = folder + name.substr(0, keep);
  int drawn = 0;
  for (const char c : std::string_view(kTempSuffix)) {
    if (c == 'X') {
      temp += static_cast<Char>(kDigits[(state >> (10 + 9 * drawn)) % 36]);
      ++drawn;
    } else {
      temp += static_cast<Char>(c);
    }
  }
  return temp;
}

// Makes sure the standard streams are open, so that no file the run opens
// can take the place of one and receive its messages.  A closed input gets
// the null device; a closed output or error gets a descriptor that takes
// no writes, and naming it as the target (/dev/stdout) fails with EBADF.
void open_standard_streams();

// Removes what an unfinished run made: its temporary file, and a file it
// created while that is still empty.  Safe in a signal or allocation
// failure handler.
void remove_unfinished_files();

// Opens the file that will become `path`.  Returns 0, or the errno value
// that stopped it; the target is then untouched.
int begin_replace(Replacement& r, const char* path);

// Writes all `n` bytes.  Returns 0 or an errno value.
int write_all(Replacement& r, const char* data, std::size_t n);

// Closes the file and renames it over the target.  Returns 0 or an errno
// value; on failure the temporary file is gone and the target untouched,
// or, written in place where its old text could not be put back
// (old_text_lost), holding the new text.
int finish_replace(Replacement& r);

// Closes the file and removes the temporary one; the target stays as it
// was (a target written in place keeps what was written).
void abandon_replace(Replacement& r);

#ifndef _WIN32
// How a run writes its target, decided from what it has found so far:
// replaced by a new file, written in place, or failed with `error`.
struct Route {
  enum Way { kReplace, kInPlace, kFail };
  Way way = kReplace;
  int error = 0;  // the errno value, for kFail
};

// What a run finds, in the order it asks; a step not yet taken reads as
// one that went well (false, or 0).
struct TargetFacts {
  bool regular_file = false;   // the walk found the regular file the kernel
                               // opened
  bool mount_point = false;    // that file is mounted over its entry
  bool keeps_entries = false;  // its folder is append-only or immutable
  int make_error = 0;          // the errno value of making the temporary file
  int carry_error = 0;         // the errno value of giving it the old file's
                               // owner, group, ACL, attributes and mode
};

// A file is replaced where a new one can be all that the old one was.
// Anything but a regular file, a mount point or a folder that keeps its
// entries is written in place; so is a file whose new one the system
// refuses to make (EPERM, EACCES, ENOTSUP, EOPNOTSUPP, and EROFS or ENOENT
// from a file system that makes no file) or to give the old metadata.  Any
// other error, such as a full disk or quota, fails the run: writing in
// place would meet the same want of room.
Route choose_route(const TargetFacts& facts);
#endif

// What an error value of the functions above means, for a message.  On
// Windows a system error that no errno value names is passed on as it is,
// so that the message can give the system's own text for it.
#ifdef _WIN32
const char* error_text(int error);
#else
inline const char* error_text(int error) { return std::strerror(error); }
#endif

}  // namespace sceneinc

#endif  // SCENEINC_REPLACE_FILE_H_
