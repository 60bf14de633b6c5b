#include "format.h"

#include <cstdio>
#include <cstring>

namespace sceneinc {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

char* put_pair(char* out, unsigned value) {
  std::memcpy(out, kPairs + std::size_t{2} * value, 2);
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

// Writes the sign of a negative 16-bit value and returns its magnitude,
// widened first so that -32768 has one.
unsigned put_sign(char*& out, std::int16_t value) {
  const int wide = value;
  if (wide < 0) {
    *out++ = '-';
    return static_cast<unsigned>(-wide);
  }
  return static_cast<unsigned>(wide);
}

// Decimal digits of any 64-bit value; the short ones two at a time.
char* put_decimal(char* out, std::uint64_t value) {
  if (value < 100000)
    return put_unsigned(out, static_cast<unsigned>(value));
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0)
    *out++ = digits[--n];
  return out;
}

// Decimal text of v, with a point before the last digit when `tenths`.
constexpr SmallText small_text(int v, bool tenths) {
  SmallText t{};
  char digits[6] = {};
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 || (tenths && n < 2));
  for (int i = n - 1; i >= 0; --i) {
    t.text[t.size++] = digits[i];
    if (tenths && i == 1)
      t.text[t.size++] = '.';
  }
  return t;
}

template <std::size_t N>
constexpr std::array<SmallText, N> small_table(bool tenths) {
  std::array<SmallText, N> table{};
  for (std::size_t i = 0; i < N; ++i)
    table[i] = small_text(static_cast<int>(i), tenths);
  return table;
}

// ".000" to ".999".
constexpr std::array<std::array<char, 4>, 1000> thousandths() {
  std::array<std::array<char, 4>, 1000> table{};
  for (int i = 0; i < 1000; ++i)
    table[static_cast<std::size_t>(i)] = {'.', static_cast<char>('0' + i / 100),
                                          static_cast<char>('0' + i / 10 % 10),
                                          static_cast<char>('0' + i % 10)};
  return table;
}

constexpr std::array<std::array<char, 4>, 1000> kThousandths = thousandths();

}  // namespace

const std::array<SmallText, kSmallInts> kIntText =
    small_table<kSmallInts>(false);
const std::array<SmallText, kSmallTenths> kTenthsText =
    small_table<kSmallTenths>(true);

char* format_fixed3(char* out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  // 2^52 and above, infinities and NaN never occur in the files; the C
  // library converts them.
  if (biased >= 1075)
    return out + std::snprintf(out, kFixed3Room, "%.3f", value);

  // Below 2^52 the value is exactly m / 2^shift.  Scaled by 1000, m still
  // fits in 64 bits, so the rounding to the last digit is done on the exact
  // value, ties to even, as printf does it.
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int shift = 1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  const std::uint64_t scaled = m * 1000;
  std::uint64_t q = 0;  // with shift >= 64 the value is below half a unit
  if (shift < 64) {
    q = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0))
      ++q;
  }

  if ((bits >> 63) != 0)
    *out++ = '-';
  // A coordinate below 1000, as all of them are: both halves from tables.
  if (q < std::uint64_t{1000} * kSmallInts)
    out = copy_small(out, kIntText[static_cast<std::size_t>(q / 1000)]);
  else
    out = put_decimal(out, q / 1000);
  std::memcpy(out, kThousandths[static_cast<std::size_t>(q % 1000)].data(), 4);
  return out + 4;
}

char* format_int16_digits(char* out, std::int16_t value) {
  const unsigned u = put_sign(out, value);
  return put_unsigned(out, u);
}

char* format_tenths_digits(char* out, std::int16_t tenths) {
  const unsigned u = put_sign(out, tenths);
  out = put_unsigned(out, u / 10);
  *out++ = '.';
  *out++ = static_cast<char>('0' + u % 10);
  return out;
}

}  // namespace sceneinc
