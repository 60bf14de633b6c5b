// Number conversions of the generated files, written straight into a
// caller's buffer.  Each gives exactly the bytes of the printf conversion
// named beside it.
#ifndef SCENEINC_FORMAT_H_
#define SCENEINC_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sceneinc {

// The room of each conversion below: the most bytes it may write.  The
// widest double in fixed notation has 309 integer digits, plus sign, point
// and decimals; the 16-bit ones copy a whole SmallText, which is more than
// their digits.
inline constexpr std::size_t kFixed3Room = 320;
inline constexpr std::size_t kInt16Room = 8;
inline constexpr std::size_t kTenthsRoom = 8;

// "%.3f" of `value`; '-' whenever the sign bit is set, so -0.0 and
// -0.00001 give "-0.000".  Values below 2^52 take an exact integer path;
// the rest goes to snprintf.
char* format_fixed3(char* out, double value);

// The text of a small value, ready to copy: most numbers in the files are
// a box's turn (0 to 3599 tenths) or a tower's distance or turn (below
// 1000), and a copy of known length is several times cheaper than the
// digits' arithmetic.
struct SmallText {
  char text[7];  // the digits, then padding
  std::uint8_t size;
};
static_assert(sizeof(SmallText) <= kInt16Room &&
              sizeof(SmallText) <= kTenthsRoom);
inline constexpr int kSmallInts = 1000;
inline constexpr int kSmallTenths = 3600;
extern const std::array<SmallText, kSmallInts> kIntText;
extern const std::array<SmallText, kSmallTenths> kTenthsText;

char* format_int16_digits(char* out, std::int16_t value);
char* format_tenths_digits(char* out, std::int16_t tenths);

// Copied whole, in one move: the bytes past the digits are overwritten
// by whatever follows.
inline char* copy_small(char* out, const SmallText& t) {
  std::memcpy(out, &t, sizeof t);
  return out + t.size;
}

// "%d" of a 16-bit value.
inline char* format_int16(char* out, std::int16_t value) {
  if (value >= 0 && value < kSmallInts)
    return copy_small(out, kIntText[static_cast<std::size_t>(value)]);
  return format_int16_digits(out, value);
}

// "%.1f" of tenths / 10.0.  The quotient is never within 0.05 of a
// rounding boundary, so its digits are those of the integer itself, and
// the slow general conversion is not needed.
inline char* format_tenths(char* out, std::int16_t tenths) {
  if (tenths >= 0 && tenths < kSmallTenths)
    return copy_small(out, kTenthsText[static_cast<std::size_t>(tenths)]);
  return format_tenths_digits(out, tenths);
}

}  // namespace sceneinc

#endif  // SCENEINC_FORMAT_H_
