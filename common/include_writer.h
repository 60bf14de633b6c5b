// Writing a scene include file: create it, frame one named union, write
// its elements a line at a time, close it.  Every line ends in CR LF on
// every platform, and all text goes through one fixed buffer that is
// written out in large blocks.
//
// Failures are sticky: the first failed write is remembered, later text is
// dropped, and write_footer reports it, so a tool's main needs no checks
// between its lines.
#ifndef SCENEINC_INCLUDE_WRITER_H_
#define SCENEINC_INCLUDE_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "diagnostics.h"
#include "draws.h"
#include "format.h"

namespace sceneinc {

inline constexpr std::size_t kBufferSize = 64 * 1024;

struct Output {
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  std::FILE* file = nullptr;
  const char* path = "";
  int error = 0;  // errno of the first failed write, 0 while all is well
  std::size_t used = 0;
  char buffer[kBufferSize];
};

// Creates or truncates `path` for writing.  On failure reports
// "cannot create 'path': reason" and returns false.
bool open_output(Output& o, const char* path);

// The five header lines: title comment, "//", credit, blank, union opening.
void write_header(Output& o, std::string_view title,
                  std::string_view union_name);

// Writes "}", flushes and closes.  Returns kExitOk when every write and the
// close succeeded; otherwise reports "cannot write 'path': reason" and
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
  return o.buffer + o.used;
}

inline void put(Output& o, std::string_view text) {
  while (!text.empty()) {
    char* p = reserve(o, 1);
    const std::size_t n = std::min(text.size(), kBufferSize - o.used);
    std::memcpy(p, text.data(), n);
    o.used += n;
    text.remove_prefix(n);
  }
}

template <std::size_t N>
inline void put(Output& o, const char (&literal)[N]) {
  put(o, std::string_view(literal, N - 1));
}

inline void put(Output& o, const char* text) {
  put(o, std::string_view(text));
}

inline void put(Output& o, std::int16_t value) {
  char* p = reserve(o, kMaxNumberChars);
  o.used += static_cast<std::size_t>(format_int16(p, value) - p);
}

inline void put(Output& o, Fixed3 value) {
  char* p = reserve(o, kMaxNumberChars);
  o.used += static_cast<std::size_t>(format_fixed(p, value.value, 3) - p);
}

inline void put(Output& o, Tenths value) {
  char* p = reserve(o, kMaxNumberChars);
  o.used += static_cast<std::size_t>(format_tenths(p, value.value) - p);
}

// Plain ints are refused: every integer in the files is a 16-bit value.
void put(Output& o, int) = delete;

// One line of the file: the pieces in order, then CR LF.
template <typename... Pieces>
inline void write_line(Output& o, const Pieces&... pieces) {
  (put(o, pieces), ...);
  put(o, "\r\n");
}

}  // namespace sceneinc

#endif  // SCENEINC_INCLUDE_WRITER_H_
