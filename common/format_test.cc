/*
 * Compares each conversion with the C library's printf, whose bytes it must reproduce. The two
 * 16-bit conversions are run over their whole range; doubles are too many for that, so they are
 * covered by chosen edge cases, random values and dense grids of fractions.
 */
#include "format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using sceneinc::format_fixed3;
using sceneinc::format_int16;
using sceneinc::format_tenths;

std::string fixed(double v) {
  char buf[sceneinc::kFixed3Room];
  // The conversion returns the end of its text and need not write a terminating null, so the
  // string is built from the two pointers.
  return std::string(buf, format_fixed3(buf, v));
}

std::string printf_fixed(double v) {
  // The longest text, that of -DBL_MAX, has 314 characters: sign, 309 digits, point and three
  // decimals.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

TEST(FormatFixed, SignOfZero) {
  EXPECT_EQ(fixed(-0.0), "-0.000");
  EXPECT_EQ(fixed(-0.00001), "-0.000");
  EXPECT_EQ(fixed(-0.0004999), "-0.000");
  EXPECT_EQ(fixed(0.0), "0.000");
}

TEST(FormatFixed, MatchesPrintfOnChosenValues) {
  // In the ties, 0.0625 is 62.5 thousandths and goes down to 0.062, while 0.1875 is 187.5 and goes
  // up to 0.188.
  const double values[] = {
      0.0, -0.0, -0.00001, 1e-300, -DBL_TRUE_MIN, 0.0005, -0.0005, 0.0015,
      0.0025, 1.0005, 2.0005,
      // exact binary ties: printf rounds them to even
      0.0625, 0.1875, -0.5625, 1.0625, 0.25, 0.75, 2.5, 1024.0625,
      // just either side of a tie
      std::nextafter(0.0625, 0.0), std::nextafter(0.0625, 1.0),
      std::nextafter(0.25, 0.0), std::nextafter(0.25, 1.0), 0.05, 0.15, 0.35,
      448.2883730, 39.2199, 116.469, -39.220, 32767.95, -32768.05,
      123456789.0005, 4503599627370495.5, 9007199254740993.0, 1e22, -1e300,
      // carries into the integer part, and the edges of the exact path
      0.9995, -0.9995, 9.9995, 999.9996, 0.96, 0.999, std::ldexp(1.0, 52),
      std::nextafter(std::ldexp(1.0, 52), 0.0), std::ldexp(1.0, -1022),
      std::ldexp(1.0, -60), std::ldexp(1.0, -64), std::ldexp(3.0, -65), DBL_MAX,
      -DBL_MAX};
  for (double v : values)
    EXPECT_EQ(fixed(v), printf_fixed(v)) << "value " << v;
}

TEST(FormatFixed, MatchesPrintfOnManyValues) {
  std::mt19937_64 gen(20261222);
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 100000; ++i) {
    double any;
    const std::uint64_t b = bits(gen);
    std::memcpy(&any, &b, sizeof any);
    // Random bits reach exponents that the coordinates never have; the third value walks from -25
    // to just under 25 in steps of 0.0005.
    for (double v : {coordinate(gen), any,
                     // near the thousandths where ties would lie
                     (i - 50000) / 2000.0}) {
      if (std::isnan(v) || std::isinf(v))
        continue;
      ASSERT_EQ(fixed(v), printf_fixed(v)) << "value " << v;
    }
  }
}

// Exact binary fractions: every odd multiple of 1/16 is a tie at three
// decimals.
TEST(FormatFixed, MatchesPrintfOnBinaryFractions) {
  // 1000 is 8 * 125, so a fraction leaves exactly half a thousandth only when it reduces to
  // sixteenths; quarters come out whole.
  for (const double denominator : {4.0, 16.0, 64.0, 1024.0, 65536.0})
    for (int i = -50000; i <= 50000; ++i) {
      const double v = i / denominator;
      ASSERT_EQ(fixed(v), printf_fixed(v)) << "value " << v;
    }
}

TEST(FormatInt16, MatchesPrintfForEveryValue) {
  // The counter is an int because an int16_t could never exceed 32767 and the loop would not end.
  for (int i = -32768; i <= 32767; ++i) {
    char buf[16], want[16];
    const auto v = static_cast<std::int16_t>(i);
    std::snprintf(want, sizeof want, "%d", v);
    ASSERT_EQ(std::string(buf, format_int16(buf, v)), want);
  }
}

TEST(FormatTenths, MatchesPrintfOfQuotientForEveryValue) {
  for (int i = -32768; i <= 32767; ++i) {
    // Even a single digit needs 8 bytes in buf, since a small value is copied as a whole
    // SmallText.
    char buf[16], want[16];
    const auto t = static_cast<std::int16_t>(i);
    std::snprintf(want, sizeof want, "%.1f", t / 10.0);
    ASSERT_EQ(std::string(buf, format_tenths(buf, t)), want);
  }
}

}  // namespace
