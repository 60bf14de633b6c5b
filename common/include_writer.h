// Writing a scene include file: create it, frame one named union, write
// its elements one at a time, close it.  Every line ends in CR LF on every
// platform, and all text goes through one buffer that is written out in
// whole blocks.  The file is replaced whole when it is closed
// (replace_file.h): until then the old one stays as it was.
//
// Failures are sticky: the first failed write is remembered, later text is
// dropped, and write_footer reports it, so a tool's main needs no checks
// between its lines.
#ifndef SCENEINC_INCLUDE_WRITER_H_
#define SCENEINC_INCLUDE_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "format.h"
#include "replace_file.h"

// The few calls that make up an element are inlined into it, so that its
// literal text becomes a few stores of constants.
#define SCENEINC_INLINE inline __attribute__((always_inline))

namespace sceneinc {

// The file goes out in blocks of this size at offsets that are multiples
// of it, which the kernel takes fastest; the element that crosses a
// block's end is carried over to the next one.
inline constexpr std::size_t kBufferSize = std::size_t{256} * 1024;
// An element of at most this many bytes is written without a check for
// room: it starts before the block's end, at worst on its last byte, and
// the buffer holds kSlack - 1 bytes past the block for the rest.
inline constexpr std::size_t kSlack = 4096;
inline constexpr std::size_t kBufferBytes = kBufferSize + kSlack - 1;

struct Output {
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  Replacement file;  // open while file.is_open()
  const char* path = "";
  int error = 0;  // errno of the first failed write, 0 while all is well
  // kBufferBytes, on the heap: a main's stack may be smaller.
  std::unique_ptr<char[]> buffer;
  char* at = nullptr;         // where the next text goes
  char* block_end = nullptr;  // buffer + kBufferSize; `at` is below it
                              // between elements
};

// Opens `path` for writing; the file there is replaced when the output is
// closed.  On failure reports "cannot create 'path': reason" and returns
// false.
bool open_output(Output& o, const char* path);

// Makes ready at once as much of the buffer as a file of about `bytes`
// bytes will use: one call, where each page would otherwise cost a fault
// at its first write.
void reserve(Output& o, std::size_t bytes);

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
// Text that every element of a run repeats, such as a box's first lines,
// made once with line_text.  Up to kRoom bytes it is copied in one move of
// the whole room, several times cheaper than a copy of a length known only
// at run time; the bytes past the text are overwritten by what follows.
struct RunText {
  static constexpr std::size_t kRoom = 64;
  explicit RunText(std::string_view text);
  std::string_view text;   // the caller's, which must outlive this
  char bytes[kRoom] = {};  // a copy of it, when it fits
};

// Writes the full block out and moves what went past it to the front.
void write_block(Output& o);

// Text of any length, in as many blocks as it takes.
void put_text(Output& o, std::string_view text);

// One line of an element: its pieces, then CR LF.  Made with line() in the
// call that writes it, since it refers to its pieces.
template <typename... Pieces>
struct Line {
  std::tuple<const Pieces&...> pieces;
};

template <typename... Pieces>
Line<Pieces...> line(const Pieces&... pieces) {
  return {std::tuple<const Pieces&...>(pieces...)};
}

namespace piece {

// The most bytes each piece may write.  Only text given as string_view
// or RunText has a size known at run time alone.
template <std::size_t N>
constexpr std::size_t bound(const char (&)[N]) {
  return N - 1;
}
constexpr std::size_t bound(std::string_view text) { return text.size(); }
inline std::size_t bound(const RunText& t) {
  return std::max(RunText::kRoom, t.text.size());
}
constexpr std::size_t bound(std::int16_t) { return kInt16Room; }
constexpr std::size_t bound(Tenths) { return kTenthsRoom; }
constexpr std::size_t bound(Fixed3) { return kMaxNumberChars; }
template <typename... Pieces>
constexpr std::size_t bound(const Line<Pieces...>& l) {
  return std::apply(
      [](const auto&... p) { return (std::size_t{2} + ... + bound(p)); },
      l.pieces);
}

template <std::size_t N>
inline char* emit(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}
inline char* emit(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}
inline char* emit(char* p, const RunText& t) {
  if (t.text.size() > RunText::kRoom)
    return emit(p, t.text);
  // In 16-byte moves: one whole copy may become a slow string instruction.
  for (std::size_t i = 0; i < RunText::kRoom; i += 16)
    std::memcpy(p + i, t.bytes + i, 16);
  return p + t.text.size();
}
inline char* emit(char* p, std::int16_t v) { return format_int16(p, v); }
inline char* emit(char* p, Tenths v) { return format_tenths(p, v.value); }
inline char* emit(char* p, Fixed3 v) { return format_fixed3(p, v.value); }
// Plain ints are refused: every integer in the files is a 16-bit value.
char* emit(char* p, int v) = delete;
template <typename... Pieces>
SCENEINC_INLINE char* emit(char* p, const Line<Pieces...>& l) {
  std::apply([&p](const auto&... x) { ((p = emit(p, x)), ...); }, l.pieces);
  return emit(p, "\r\n");
}

inline void end_text(Output& o, char* end) {
  o.at = end;
  if (end >= o.block_end)
    write_block(o);
}

// A piece of an element too long for the slack, written on its own.
// Numbers fit in the slack; text goes in as many blocks as it takes.
template <typename Number>
inline void put(Output& o, const Number& v) {
  end_text(o, emit(o.at, v));
}
template <std::size_t N>
inline void put(Output& o, const char (&literal)[N]) {
  put_text(o, std::string_view(literal, N - 1));
}
inline void put(Output& o, std::string_view text) { put_text(o, text); }
inline void put(Output& o, const RunText& t) { put_text(o, t.text); }
template <typename... Pieces>
inline void put(Output& o, const Line<Pieces...>& l) {
  std::apply([&o](const auto&... x) { (put(o, x), ...); }, l.pieces);
  put_text(o, "\r\n");
}

}  // namespace piece

// Writes the elements of one loop.  It keeps the place the next text goes
// to itself, where it stays in a register while the loop runs: the
// output's own would be stored and read back at every element, since the
// write of a block might change it.  The place is handed back to the
// output when the loop is done, so write nothing else to it meanwhile.
class Elements {
 public:
  explicit Elements(Output& o) : o_(o), at_(o.at) {}
  ~Elements() { o_.at = at_; }
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;

  // One element of the union, or any run of whole lines: its pieces in
  // order, text and numbers as for line(), or whole line()s, ending where
  // a line ends.  The tools give an element's constant text as adjacent
  // string literals, one line of the file on each line of the source with
  // its "\r\n": the compiler joins them, and each run of them between two
  // numbers is one copy.  An element that fits in the slack, as all of the
  // tools' do, is written with no check for room and one check for the
  // block's end.
  template <typename... Pieces>
  SCENEINC_INLINE void write(const Pieces&... pieces) {
    const std::size_t bound = (std::size_t{0} + ... + piece::bound(pieces));
    if (bound <= kSlack) {
      char* p = at_;
      ((p = piece::emit(p, pieces)), ...);
      at_ = p;
      if (p >= o_.block_end)
        at_ = hand_over(o_, p);
    } else {
      o_.at = at_;
      (piece::put(o_, pieces), ...);
      at_ = o_.at;
    }
  }

 private:
  static char* hand_over(Output& o, char* at) {
    o.at = at;
    write_block(o);
    return o.at;
  }

  Output& o_;
  char* at_;
};

// One element on its own, as Elements::write.
template <typename... Pieces>
SCENEINC_INLINE void write_element(Output& o, const Pieces&... pieces) {
  Elements(o).write(pieces...);
}

// One line on its own: the pieces in order, then CR LF.
template <typename... Pieces>
inline void write_line(Output& o, const Pieces&... pieces) {
  write_element(o, line(pieces...));
}

// The text of one line, CR LF included, for a line that every element of a
// run repeats: it is formatted once and given to write_element as text.
template <typename... Pieces>
std::string line_text(const Pieces&... pieces) {
  const auto l = line(pieces...);
  std::string text(piece::bound(l), '\0');
  char* end = piece::emit(text.data(), l);
  text.resize(static_cast<std::size_t>(end - text.data()));
  return text;
}

}  // namespace sceneinc

#endif  // SCENEINC_INCLUDE_WRITER_H_
