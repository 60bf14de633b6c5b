#include "format.h"

#include <charconv>

namespace sceneinc {

char* format_fixed(char* out, double value, int digits) {
  // to_chars rounds the exact binary value correctly, as glibc's printf
  // does, and keeps the sign of negative zero.
  return std::to_chars(out, out + kMaxNumberChars, value,
                       std::chars_format::fixed, digits)
      .ptr;
}

namespace {

char* put_unsigned(char* out, unsigned value) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    *out++ = digits[--n];
  return out;
}

// Magnitude of a 16-bit value, widened first so that -32768 has one.
unsigned magnitude(char*& out, std::int16_t value) {
  const int wide = value;
  if (wide < 0) {
    *out++ = '-';
    return static_cast<unsigned>(-wide);
  }
  return static_cast<unsigned>(wide);
}

}  // namespace

char* format_int16(char* out, std::int16_t value) {
  const unsigned u = magnitude(out, value);
  return put_unsigned(out, u);
}

char* format_tenths(char* out, std::int16_t tenths) {
  const unsigned u = magnitude(out, tenths);
  out = put_unsigned(out, u / 10);
  *out++ = '.';
  *out++ = static_cast<char>('0' + u % 10);
  return out;
}

}  // namespace sceneinc
