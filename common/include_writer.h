// Writing a scene include file: create it, frame one named union, write
// its elements one at a time, close it.  Every line ends in CR LF on every
// platform, and all text goes through one buffer that is written out in
// whole blocks.  The file is replaced whole when it is closed
// (replace_file.h): until then the old one stays as it was.  A streamed
// target (a FIFO, /dev/stdout) gets the text as it is written.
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
#include <string_view>

#include "format.h"
#include "replace_file.h"

namespace sceneinc {

// The file goes out in blocks of this size at offsets that are multiples
// of it, which the kernel takes fastest; the element that crosses a
// block's end is carried over to the next one.
inline constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
// The room of an element: the most bytes it may write.  An element starts
// before the block's end, at worst on its last byte, so the buffer holds
// kElementRoom - 1 bytes past the block, and an element needs no check for
// room, only one for the block's end.
inline constexpr std::size_t kElementRoom = 4096;
inline constexpr std::size_t kBufferBytes = kBlockSize + kElementRoom - 1;

struct Output {
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

  Replacement file;
  const char* path = "";
  int error = 0;  // errno of the first failed write, 0 while all is well
  // kBufferBytes, on the heap: a main's stack may be smaller.
  std::unique_ptr<char[]> buffer;
  char* at = nullptr;         // where the next text goes
  char* block_end = nullptr;  // buffer + kBlockSize; `at` is below it
                              // between elements
};

// Opens `path` for writing; the file there is replaced when the output is
// closed.  On failure reports "cannot create 'path': reason" and returns
// false.
[[nodiscard]] bool open_output(Output& o, const char* path);

// The five header lines: title comment, "//", credit, blank, union opening.
void write_header(Output& o, std::string_view title,
                  std::string_view union_name);

// Writes "}", flushes, closes and puts the file in place.  Returns kExitOk
// when every write, the close and the replacement succeeded; otherwise
// reports "cannot write 'path': reason" and returns kExitFailure.  The old
// file is then as it was, but for two cases: a streamed target keeps what
// was written, and a file written in place whose old text could not be put
// back holds the new one, which the line says.
[[nodiscard]] int write_footer(Output& o);

// Text of any length, such as a name from the command line, in as many
// blocks as it takes.
void put_text(Output& o, std::string_view text);

// Writes the full block out and moves what went past it to the front.
// Returns where the next text goes, o.at.  Declared here for
// write_element, which calls it when an element crosses the block's end.
char* write_block(Output& o);

// The pieces of an element besides its literal text.  Each is written as
// printf would write it with the conversion named.
struct Fixed3 {
  double value;  // "%.3f"
};
struct Tenths {
  std::int16_t value;  // "%.1f" of value / 10.0
};
// A 16-bit integer is written as "%d"; a plain int is refused, since every
// integer in the files is a 16-bit value.

// Text that every element of a run repeats, such as a box's first three
// lines, made once from pieces and copied whole into each element: a copy
// of a fixed size is several times cheaper than one whose length is known
// only at run time.  It owns its bytes.
class RepeatedText {
 public:
  static constexpr std::size_t kRoom = 80;

  template <typename... Pieces>
  explicit RepeatedText(const Pieces&... pieces);

  // In 16-byte moves: one whole copy may compile to a string instruction,
  // which made panewheel 9% slower.  The bytes past the text are
  // overwritten by what follows it.
  char* copy_to(char* out) const {
    for (std::size_t i = 0; i < kRoom; i += 16)
      std::memcpy(out + i, bytes_ + i, 16);
    return out + size_;
  }

 private:
  char bytes_[kRoom] = {};
  std::size_t size_ = 0;
};

namespace piece {

// The room of each piece: the most bytes it may write.
template <typename Piece>
inline constexpr std::size_t kRoom = 0;
template <std::size_t N>
inline constexpr std::size_t kRoom<char[N]> = N - 1;
template <>
inline constexpr std::size_t kRoom<std::int16_t> = kInt16Room;
template <>
inline constexpr std::size_t kRoom<Tenths> = kTenthsRoom;
template <>
inline constexpr std::size_t kRoom<Fixed3> = kFixed3Room;
template <>
inline constexpr std::size_t kRoom<RepeatedText> = RepeatedText::kRoom;

// A literal longer than 32 bytes in 16-byte moves, the last one
// overlapping the one before, so that no byte past it is read or written:
// g++ may compile one whole copy of it to a string instruction (rep
// movsb), which doubled lampscatter's instructions a tower and cost it 2%.
// Shorter ones compile to moves as they are.
template <std::size_t N>
inline char* emit(char* p, const char (&literal)[N]) {
  constexpr std::size_t n = N - 1;
  if constexpr (n > 32) {
    for (std::size_t i = 0; i + 16 < n; i += 16)
      std::memcpy(p + i, literal + i, 16);
    std::memcpy(p + n - 16, literal + n - 16, 16);
  } else {
    std::memcpy(p, literal, n);
  }
  return p + n;
}
inline char* emit(char* p, std::int16_t v) { return format_int16(p, v); }
inline char* emit(char* p, Tenths v) { return format_tenths(p, v.value); }
inline char* emit(char* p, Fixed3 v) { return format_fixed3(p, v.value); }
inline char* emit(char* p, const RepeatedText& t) { return t.copy_to(p); }
char* emit(char* p, int v) = delete;

template <typename... Pieces>
inline constexpr std::size_t kTotalRoom = (std::size_t{0} + ... +
                                           kRoom<Pieces>);

}  // namespace piece

template <typename... Pieces>
RepeatedText::RepeatedText(const Pieces&... pieces) {
  static_assert(piece::kTotalRoom<Pieces...> <= kRoom,
                "the repeated text may not fit");
  char* p = bytes_;
  ((p = piece::emit(p, pieces)), ...);
  size_ = static_cast<std::size_t>(p - bytes_);
}

// One element of the union, or any run of whole lines: its pieces in
// order.  The tools give an element's constant text as adjacent string
// literals, one line of the file on each line of the source with its
// "\r\n": the compiler joins them, and each run of them between two
// numbers is one copy.  The element's room is known from its pieces'
// types, so it is written with no check for room and one for the block's
// end.
template <typename... Pieces>
inline void write_element(Output& o, const Pieces&... pieces) {
  static_assert(piece::kTotalRoom<Pieces...> <= kElementRoom,
                "an element may not fit past the block's end");
  char* p = o.at;
  ((p = piece::emit(p, pieces)), ...);
  o.at = p;
  if (p >= o.block_end)
    write_block(o);
}

}  // namespace sceneinc

#endif  // SCENEINC_INCLUDE_WRITER_H_
