// Number conversions of the generated files, written straight into a
// caller's buffer.  Each gives exactly the bytes of the printf conversion
// named beside it.
#ifndef SCENEINC_FORMAT_H_
#define SCENEINC_FORMAT_H_

#include <cstddef>
#include <cstdint>

namespace sceneinc {

// Room that any conversion below may need: the widest double in fixed
// notation has 309 integer digits, plus sign, point and decimals.
inline constexpr std::size_t kMaxNumberChars = 320;
inline constexpr std::size_t kMaxInt16Chars = 6;   // "-32768"
inline constexpr std::size_t kMaxTenthsChars = 7;  // "-3276.8"

// "%.Nf" of `value` for digits from 0 to 6; '-' whenever the sign bit is
// set, so -0.0 and -0.00001 give "-0.000".  Digits from 0 to 3 and values
// below 2^52 take an exact integer path; the rest goes to snprintf.
char* format_fixed(char* out, double value, int digits);

// "%d" of a 16-bit value.
char* format_int16(char* out, std::int16_t value);

// "%.1f" of tenths / 10.0.  The quotient is never within 0.05 of a
// rounding boundary, so its digits are those of the integer itself, and
// the slow general conversion is not needed.
char* format_tenths(char* out, std::int16_t tenths);

}  // namespace sceneinc

#endif  // SCENEINC_FORMAT_H_
