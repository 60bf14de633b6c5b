// Writing a scene include file: create it, frame one named union, write
// its elements a line at a time, close it.  Every line ends in CR LF on
// every platform, and all text goes through one fixed buffer that is
// written out in large blocks.  The file is replaced whole when it is
// closed (replace_file.h): until then the old one stays as it was.
//
// Failures are sticky: the first failed write is remembered, later text is
// dropped, and write_footer reports it, so a tool's main needs no checks
// between its lines.
#ifndef SCENEINC_INCLUDE_WRITER_H_
#define SCENEINC_INCLUDE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "diagnostics.h"
#include "draws.h"
#include "format.h"
#include "replace_file.h"

namespace sceneinc {

// Large enough that a big file goes out in few write calls, each of which
// costs the kernel a file extension; small enough to stay a fixed cost.
inline constexpr std::size_t kBufferSize = 256 * 1024;

struct Output {
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  Replacement file;
  bool open = false;
  const char* path = "";
  int error = 0;  // errno of the first failed write, 0 while all is well
  std::size_t used = 0;
  // On the heap: a main's stack may be smaller than the buffer.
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

// Pieces of a line.  Text is copied as it stands; numbers are converted
// as printf would with the conversion named.
struct Fixed3 {
  double value;  // "%.3f"
};
struct Tenths {
  std::int16_t value;  // "%.1f" of value / 10.0
};

void flush(Output& o);

inline char* reserve(Output& o, std::size_t n) {
  if (kBufferSize - o.used < n)
    flush(o);
  return o.buffer.get() + o.used;
}

// Text of any length, in as many blocks as it takes.
void put_text(Output& o, std::string_view text);

namespace piece {

// The most characters a piece can add; text of unknown length has none.
inline constexpr std::size_t kUnbounded = ~std::size_t{0};
template <typename T>
inline constexpr std::size_t kBound = kUnbounded;
template <std::size_t N>
inline constexpr std::size_t kBound<char[N]> = N - 1;
template <>
inline constexpr std::size_t kBound<std::int16_t> = kMaxInt16Chars;
template <>
inline constexpr std::size_t kBound<Tenths> = kMaxTenthsChars;
template <>
inline constexpr std::size_t kBound<Fixed3> = kMaxNumberChars;

template <std::size_t N>
inline char* emit(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}
inline char* emit(char* p, std::int16_t v) { return format_int16(p, v); }
inline char* emit(char* p, Tenths v) { return format_tenths(p, v.value); }
inline char* emit(char* p, Fixed3 v) { return format_fixed(p, v.value, 3); }
// Plain ints are refused: every integer in the files is a 16-bit value.
char* emit(char* p, int v) = delete;

template <typename... Pieces>
constexpr std::size_t line_bound() {
  const std::size_t bounds[] = {2, kBound<Pieces>...};  // 2: CR LF
  std::size_t total = 0;
  for (std::size_t b : bounds) {
    if (b == kUnbounded)
      return kUnbounded;
    total += b;
  }
  return total;
}

template <typename Piece>
inline void put(Output& o, const Piece& p) {
  if constexpr (kBound<Piece> == kUnbounded) {
    put_text(o, p);
  } else {
    char* at = reserve(o, kBound<Piece>);
    o.used = static_cast<std::size_t>(emit(at, p) - o.buffer.get());
  }
}

}  // namespace piece

// One line of the file: the pieces in order, then CR LF.  A line whose
// length has a bound is checked against the buffer once, not per piece.
template <typename... Pieces>
inline void write_line(Output& o, const Pieces&... pieces) {
  constexpr std::size_t bound = piece::line_bound<Pieces...>();
  if constexpr (bound <= kBufferSize) {
    char* p = reserve(o, bound);
    ((p = piece::emit(p, pieces)), ...);
    p = piece::emit(p, "\r\n");
    o.used = static_cast<std::size_t>(p - o.buffer.get());
  } else {
    (piece::put(o, pieces), ...);
    piece::put(o, "\r\n");
  }
}

}  // namespace sceneinc

#endif  // SCENEINC_INCLUDE_WRITER_H_
