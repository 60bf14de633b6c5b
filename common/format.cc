#include "format.h"

#include <charconv>
#include <cstring>

namespace sceneinc {

char* format_fixed(char* out, double value, int digits) {
  // to_chars rounds the exact binary value correctly, as glibc's printf
  // does, and keeps the sign of negative zero.
  return std::to_chars(out, out + kMaxNumberChars, value,
                       std::chars_format::fixed, digits)
      .ptr;
}

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

char* put_pair(char* out, unsigned value) {
  std::memcpy(out, kPairs + 2 * value, 2);
  return out + 2;
}

// Decimal digits of a value below 100000, two at a time.
char* put_unsigned(char* out, unsigned value) {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100)
    return put_pair(out, value);
  if (value < 1000) {
    *out = static_cast<char>('0' + value / 100);
    return put_pair(out + 1, value % 100);
  }
  if (value < 10000)
    return put_pair(put_pair(out, value / 100), value % 100);
  *out = static_cast<char>('0' + value / 10000);
  value %= 10000;
  return put_pair(put_pair(out + 1, value / 100), value % 100);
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
