#include "in_place.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "unfinished_files.h"

namespace sceneinc {

namespace {

constexpr std::size_t kPiece = InPlaceText::kPiece;

using Pieces = std::vector<std::unique_ptr<char[]>>;

// A piece of fresh memory, left as it is: the bytes read or copied into it
// are all that is ever read of it.  The pages of what is to be filled are
// asked for at once (fault_in), and only those: a small text takes few.
std::unique_ptr<char[]> new_piece() {
  return std::unique_ptr<char[]>(new char[kPiece]);
}

// The old bytes that the new text covers, read a piece at a time just
// before the piece of text that overwrites them, into the memory of the
// piece written last: piece i holds `sizes[i]` bytes from i * kPiece,
// fewer than a piece where the file ended first.
struct OldBytes {
  Pieces pieces;
  std::vector<std::size_t> sizes;
};

// What a write in place has changed so far: the file's length, how much
// of the new text stands at its start, how much of that the old bytes have
// been put back over since, and whether an old byte that no one kept has
// gone.  A failed write puts back what changed and takes no step that
// would change nothing: the cut of a file already at its length, whose
// failure could cost it.
struct Changes {
  std::uint64_t length = 0;
  std::uint64_t written = 0;
  std::uint64_t restored = 0;
  bool lost = false;
};

// The lock, waited for kLockTries times kLockPauseMs at most.
int lock(io::File f) {
  int err = 0;
  for (int i = 0; i < kLockTries; ++i) {
    if (i > 0)
      io::pause_ms(kLockPauseMs);
    bool busy = false;
    err = io::try_lock(f, busy);
    if (!busy)
      return err;
  }
  return err;
}

// The length of piece `i` of a text of `length` bytes.
std::size_t piece_size(std::uint64_t length, std::size_t i) {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(kPiece, length - i * kPiece));
}

// Puts the old text back, where it was kept: its bytes over the new ones,
// then its length.  False where that cannot be done or fails.  A piece of
// the text whose memory holds old bytes is read back from the file before
// the old bytes go over it, so that the new text can still be made whole
// where the undo fails.
bool put_back(io::File out, io::File reader, std::uint64_t length,
              Pieces& pieces, OldBytes& old, std::uint64_t old_length,
              Changes& c) {
  if (c.lost)
    return false;
  std::unique_ptr<char[]> spare;
  for (std::size_t i = 0; i < old.pieces.size(); ++i) {
    const std::uint64_t at = i * kPiece;
    if (at >= c.written)
      break;
    if (!pieces[i]) {
      if (!spare)
        spare = new_piece();
      const std::size_t n = piece_size(length, i);
      std::size_t got = 0;
      if (io::read_at(reader, spare.get(), n, at, got) != 0 || got != n)
        return false;
      pieces[i] = std::move(spare);
    }
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(old.sizes[i], c.written - at));
    std::size_t done = 0;
    const int err = io::write_fully_at(out, old.pieces[i].get(), n, at, &done);
    c.restored = at + done;
    if (err != 0)
      return false;
    spare = std::move(old.pieces[i]);
  }
  if (c.length != old_length) {
    if (io::set_length(out, old_length) != 0)
      return false;
    c.length = old_length;
  }
  return true;
}

// Where the old text cannot be put back: the new one, whole and cut to its
// length, rather than a mix of the two.  At the offsets themselves, so
// that a failed write or seek does not stop it.
void fall_forward(io::File out, std::uint64_t length, const Pieces& pieces,
                  Changes& c) {
  const auto write_range = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const auto i = static_cast<std::size_t>(from / kPiece);
      const auto skip = static_cast<std::size_t>(from % kPiece);
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(piece_size(length, i) - skip, to - from));
      if (io::write_fully_at(out, pieces[i].get() + skip, n, from) != 0)
        return false;
      from += n;
    }
    return true;
  };
  if (write_range(0, c.restored))
    c.restored = 0;
  if (write_range(c.written, length))
    c.written = length;
  if (c.length > length && io::set_length(out, length) == 0)
    c.length = length;
}

}  // namespace

char* InPlaceText::room(std::size_t& size) {
  if (size_ == pieces_.size() * kPiece)
    pieces_.push_back(new_piece());
  const std::size_t used = size_ - (pieces_.size() - 1) * kPiece;
  size = kPiece - used;
  return pieces_.back().get() + used;
}

void InPlaceText::append(const char* data, std::size_t n) {
  while (n > 0) {
    std::size_t size = 0;
    char* to = room(size);
    const std::size_t k = std::min(size, n);
    io::fault_in(to, k);
    std::memcpy(to, data, k);
    grew(k);
    data += k;
    n -= k;
  }
}

void InPlaceText::clear() {
  pieces_.clear();
  pieces_.shrink_to_fit();
  size_ = 0;
}

namespace {

// The steps of a write in place, each noted in `c` as it changes the file
// of `old_length` bytes: the room reserved, then each piece of the text
// written in turn from the start, the old bytes it covers read just
// before it into the piece written last; then a duplicate closed, so that
// a file system that writes at the close (NFS) reports its error while the
// file can still be put back; last the cut, where the file is longer,
// since the bytes it cuts are not kept.  Where no old bytes are kept, a
// longer old text is cut first: its tail is lost either way, and a cut
// that fails then costs nothing.
int overwrite(io::File out, io::File reader, std::uint64_t length,
              Pieces& pieces, std::uint64_t old_length, Changes& c,
              OldBytes& old) {
  const bool kept = reader != io::kNoFile;
  if (length > 0) {
    bool grown = false;
    if (const int err = io::reserve(out, length, grown); err != 0)
      return err;
    if (grown)
      c.length = std::max(c.length, length);
  }
  if (!kept && c.length > length) {
    if (const int err = io::set_length(out, length); err != 0)
      return err;
    c.length = length;
    c.lost = true;
  }
  if (const int err = io::rewind(out); err != 0)
    return err;
  const std::uint64_t covered = kept ? std::min(old_length, length) : 0;
  std::unique_ptr<char[]> spare;
  for (std::size_t i = 0; i * kPiece < length; ++i) {
    const std::uint64_t at = i * kPiece;
    const std::size_t n = piece_size(length, i);
    if (at < covered) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, covered - at));
      if (!spare) {
        spare = new_piece();
        io::fault_in(spare.get(), want);
      }
      std::size_t got = 0;
      if (const int err = io::read_at(reader, spare.get(), want, at, got);
          err != 0)
        return err;
      old.pieces.push_back(std::move(spare));
      old.sizes.push_back(got);
    }
    std::size_t done = 0;
    const int err = io::write_fully(out, pieces[i].get(), n, &done);
    c.written += done;
    c.length = std::max(c.length, c.written);
    if (!kept && done > 0 && old_length > 0)
      c.lost = true;
    if (err != 0)
      return err;
    // Written whole: its memory takes the old bytes the next piece covers.
    if (at + n < covered)
      spare = std::move(pieces[i]);
  }
  if (const int err = io::close_check(out); err != 0)
    return err;
  if (c.length > length) {
    if (const int err = io::set_length(out, length); err != 0)
      return err;
    c.length = length;
  }
  return 0;
}

}  // namespace

int write_in_place(io::File out, io::File reader, InPlaceText& text,
                   bool& old_text_lost) {
  old_text_lost = false;
  if (const int err = lock(out); err != 0)
    return err;
  std::uint64_t old_length = 0;
  int err = io::size_of(out, old_length);
  if (err == 0) {
    const unfinished::SignalsHeld held;
    Changes c;
    c.length = old_length;
    OldBytes old;
    err = overwrite(out, reader, text.size(), text.pieces_, old_length, c, old);
    if (err != 0 &&
        !put_back(out, reader, text.size(), text.pieces_, old, old_length, c)) {
      fall_forward(out, text.size(), text.pieces_, c);
      old_text_lost = true;
    }
  }
  io::unlock(out);
  return err;
}

}  // namespace sceneinc
