// Writing a scene include file: create it, frame one named union, write
// its elements a line at a time, close it.  Every line ends in CR LF on
// every platform, and all text goes through one buffer that is written out
// in whole blocks.  The file is replaced whole when it is closed
// (replace_file.h): until then the old one stays as it was.
//
// Failures are sticky: the first failed write is remembered, later text is
// dropped, and write_footer reports it, so a tool's main needs no checks
// between its lines.
#ifndef SCENEINC_INCLUDE_WRITER_H_
#define SCENEINC_INCLUDE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "diagnostics.h"
#include "draws.h"
#include "format.h"
#include "replace_file.h"

namespace sceneinc {

// The file goes out in blocks of this size at offsets that are multiples
// of it, which the kernel takes fastest; the line that crosses a block's
// end is carried over to the next one.
inline constexpr std::size_t kBufferSize = 256 * 1024;
// Room past the block's end for that line, so that a line shorter than
// this is written without a check for room.
inline constexpr std::size_t kSlack = 4096;

struct Output {
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  Replacement file;
  bool open = false;
  const char* path = "";
  int error = 0;  // errno of the first failed write, 0 while all is well
  // Bytes in the buffer: below kBufferSize between lines.
  std::size_t used = 0;
  // kBufferSize + kSlack bytes, on the heap: a main's stack may be smaller.
  std::unique_ptr<char[]> buffer;
};

// Opens `path` for writing; the file there is replaced when the output is
// closed.  On failure reports "cannot create 'path': reason" and returns
// false.
bool open_output(Output& o, const char* path);

// The five header lines: title comment, "//", credit, blank, union opening.
void write_header(Output& o, std::string_view title,
                  std::string_view union_name);

// Writes "}", flushes, closes and puts the file in place.  Returns kExitOk
// when every write, the close and the replacement succeeded; otherwise
// reports "cannot write 'path': reason", leaves the old file as it was and
// returns kExitFailure.
int write_footer(Output& o);

// Pieces of a line.  Text (string literals and string_view) is copied as
// it stands; numbers are converted as printf would with the conversion
// named.
struct Fixed3 {
  double value;  // "%.3f"
};
struct Tenths {
  std::int16_t value;  // "%.1f" of value / 10.0
};

// Writes the full block out and moves what went past it to the front.
void write_block(Output& o);

// Text of any length, in as many blocks as it takes.
void put_text(Output& o, std::string_view text);

namespace piece {

// The most characters each piece can add.
template <std::size_t N>
constexpr std::size_t bound(const char (&)[N]) {
  return N - 1;
}
constexpr std::size_t bound(std::string_view text) { return text.size(); }
constexpr std::size_t bound(std::int16_t) { return kMaxInt16Chars; }
constexpr std::size_t bound(Tenths) { return kMaxTenthsChars; }
constexpr std::size_t bound(Fixed3) { return kMaxNumberChars; }

template <std::size_t N>
inline char* emit(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}
inline char* emit(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}
inline char* emit(char* p, std::int16_t v) { return format_int16(p, v); }
inline char* emit(char* p, Tenths v) { return format_tenths(p, v.value); }
inline char* emit(char* p, Fixed3 v) { return format_fixed(p, v.value, 3); }
// Plain ints are refused: every integer in the files is a 16-bit value.
char* emit(char* p, int v) = delete;

inline void end_text(Output& o, char* end) {
  o.used = static_cast<std::size_t>(end - o.buffer.get());
  if (o.used >= kBufferSize)
    write_block(o);
}

// One piece of a line too long for the slack.  Numbers fit in it.
template <typename Piece>
inline void put(Output& o, const Piece& p) {
  if constexpr (std::is_same_v<Piece, std::string_view> ||
                std::is_array_v<Piece>) {
    put_text(o, p);
  } else {
    end_text(o, emit(o.buffer.get() + o.used, p));
  }
}

}  // namespace piece

// One line of the file: the pieces in order, then CR LF.  A line that fits
// in the slack (all but the longest names) is written with no check for
// room and one check for the block's end.
template <typename... Pieces>
inline void write_line(Output& o, const Pieces&... pieces) {
  const std::size_t bound = (std::size_t{2} + ... + piece::bound(pieces));
  if (bound <= kSlack) {
    char* p = o.buffer.get() + o.used;
    ((p = piece::emit(p, pieces)), ...);
    piece::end_text(o, piece::emit(p, "\r\n"));
  } else {
    (piece::put(o, pieces), ...);
    piece::put(o, "\r\n");
  }
}

// Whole lines made beforehand with line_text.
inline void write_text(Output& o, std::string_view lines) {
  if (lines.size() <= kSlack)
    piece::end_text(o, piece::emit(o.buffer.get() + o.used, lines));
  else
    put_text(o, lines);
}

// The text of one line, CR LF included, for a line that every element of a
// run repeats: it is formatted once and written with write_text.
template <typename... Pieces>
std::string line_text(const Pieces&... pieces) {
  std::string text((std::size_t{2} + ... + piece::bound(pieces)), '\0');
  char* p = text.data();
  ((p = piece::emit(p, pieces)), ...);
  p = piece::emit(p, "\r\n");
  text.resize(static_cast<std::size_t>(p - text.data()));
  return text;
}

}  // namespace sceneinc

#endif  // SCENEINC_INCLUDE_WRITER_H_
