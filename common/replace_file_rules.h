// The rules of the file replacement that its bodies share, declared here
// for them and for their unit tests (common/replace_file_test.cc): the
// temporary file's name, and how a run chooses its route (POSIX) or takes
// a name for a device (Windows).  The tools reach the replacement only
// through replace_file.h.
#ifndef SCENEINC_REPLACE_FILE_RULES_H_
#define SCENEINC_REPLACE_FILE_RULES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sceneinc {

// The most of the target's name that a temporary file's name keeps, in
// bytes of UTF-8 or UTF-16 units, and what follows it (the X's drawn):
// together within the 255 that a name in a folder may take.
inline constexpr std::size_t kTempNameKept = 200;
inline constexpr char kTempSuffix[] = ".XXXXXX.tmp";

// The names a run tries for its temporary file before it gives up: a name
// taken (by another run, or a file left by one) costs one more try.
inline constexpr int kTempNameTries = 100;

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

#ifdef _WIN32
// Whether the path names a device (NUL, CON, PRN, AUX, COM1 to COM9, LPT1
// to LPT9, with any extension, or a \\.\ name), which takes the text as a
// stream.
bool names_a_device(const std::wstring& path);
#else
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

}  // namespace sceneinc

#endif  // SCENEINC_REPLACE_FILE_RULES_H_
