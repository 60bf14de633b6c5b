// A regular file written in place, whole, at the finish, the same way on
// every platform: the text gathered first, then under a lock that every
// run takes, with the room for the new length reserved before the first
// byte changes and the old bytes the new ones cover kept, so that a
// failed write puts the old text back.  Over the platform's calls of
// file_io.h, with the cleanup held off meanwhile (unfinished_files.h).
#ifndef SCENEINC_IN_PLACE_H_
#define SCENEINC_IN_PLACE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "file_io.h"

namespace sceneinc {

// How long a run waits for another that is writing the same file in
// place: tried every 10 ms for 10 s.  A run writes its file in
// milliseconds, so a lock held longer is not another run's.  A blocking
// wait with a bound would need a timer signal, and the alarm is a cleanup
// signal: so it polls.
inline constexpr int kLockTries = 1000;
inline constexpr unsigned kLockPauseMs = 10;

// The text of a file written in place, kept as it comes in pieces of
// kPiece bytes: a text grown in one buffer would be copied at each
// doubling, and hold up to twice its size meanwhile.  The pieces already
// written hold the old bytes that the next ones overwrite, so that the
// write needs little more memory than the text.
class InPlaceText {
 public:
  static constexpr std::size_t kPiece = std::size_t{256} * 1024;

  // Appends `n` bytes.
  void append(const char* data, std::size_t n);
  // The room at the text's end, at least one byte, for `grew` to take as
  // text: a reader fills it without a copy.
  char* room(std::size_t& size);
  void grew(std::size_t n) { size_ += n; }

  std::size_t size() const { return size_; }
  void clear();

 private:
  friend int write_in_place(io::File, io::File, InPlaceText&, bool&);
  std::vector<std::unique_ptr<char[]>> pieces_;
  std::size_t size_ = 0;
};

// Writes `text` over the file `out` from its start and cuts it to the
// text's length.  The old bytes are read through `reader`, the same file
// open for reading (it may be `out` itself), or not kept where `reader`
// is io::kNoFile: the lock and the reservation are then the file's
// protection, and a longer old text is cut before the write, its tail
// being lost either way.  A step that fails puts back what changed; where
// that cannot be done, the new text is made whole and cut to its length,
// and `old_text_lost` says so.  The text's pieces are spent: clear it
// after.  Returns 0, or the error value of the step that failed.
[[nodiscard]] int write_in_place(io::File out, io::File reader,
                                 InPlaceText& text, bool& old_text_lost);

}  // namespace sceneinc

#endif  // SCENEINC_IN_PLACE_H_
