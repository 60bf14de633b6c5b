#include "draws.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<int> outputs(std::int64_t seed, int n) {
  sceneinc::srand(seed);
  std::vector<int> out;
  for (int i = 0; i < n; ++i)
    out.push_back(sceneinc::rand());
  return out;
}

TEST(Generator, KnownOutputs) {
  EXPECT_EQ(outputs(0, 5), (std::vector<int>{0, 346, 130, 10982, 1090}));
  EXPECT_EQ(outputs(1, 5), (std::vector<int>{346, 130, 10982, 1090, 11656}));
}

TEST(Generator, SeedKeepsOnlyTheLow16BitsOfTheTime) {
  EXPECT_EQ(outputs(65536, 5), outputs(0, 5));
  EXPECT_EQ(outputs(65537 + 65536 * 3, 5), outputs(1, 5));
  EXPECT_EQ(outputs(1766400000, 8), outputs(1766400000 % 65536, 8));
  EXPECT_NE(outputs(2, 5), outputs(1, 5));
}

TEST(Random, FirstDrawsFromSeedZero) {
  sceneinc::srand(0);
  std::vector<int> draws;
  for (int i = 0; i < 4; ++i)
    draws.push_back(sceneinc::random(3600));
  EXPECT_EQ(draws, (std::vector<int>{0, 38, 14, 1206}));
}

// Seeded with 12345, the generator's outputs are 15301, 24996, 10921,
// 23577, ...; each draw takes one of them, (r * n) / 32768.
TEST(Random, PinnedDrawsFromOneSeed) {
  const struct {
    int n;
    std::vector<int> draws;
  } cases[] = {
      {1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {2, {0, 1, 0, 1, 1, 0, 1, 1}},
      {350, {163, 266, 116, 251, 206, 110, 234, 176}},
      {360, {168, 274, 119, 259, 212, 114, 241, 181}},
      {3600, {1681, 2746, 1199, 2590, 2122, 1141, 2412, 1810}},
      {32767, {15300, 24995, 10920, 23576, 19315, 10385, 21958, 16483}},
  };
  for (const auto& c : cases) {
    sceneinc::srand(12345);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.draws.size(); ++i)
      got.push_back(sceneinc::random(static_cast<std::int16_t>(c.n)));
    EXPECT_EQ(got, c.draws) << "n " << c.n;
    // One step per draw: the generator goes on from the ninth output.
    EXPECT_EQ(sceneinc::rand(), 32360) << "n " << c.n;
  }
}

// A loop's Draws goes on from the shared generator and hands it back where
// it left off.
TEST(Random, DrawsTakesOverTheGenerator) {
  sceneinc::srand(12345);
  std::vector<int> got;
  {
    sceneinc::Draws draws;
    for (int i = 0; i < 4; ++i)
      got.push_back(draws.random(3600));
  }
  for (int i = 0; i < 4; ++i)
    got.push_back(sceneinc::random(3600));
  EXPECT_EQ(got,
            (std::vector<int>{1681, 2746, 1199, 2590, 2122, 1141, 2412, 1810}));
}

TEST(Random, StaysInRange) {
  for (const int wide : {1, 2, 350, 360, 3600, 32767}) {
    const auto n = static_cast<std::int16_t>(wide);
    sceneinc::srand(54321);
    for (int i = 0; i < 5000; ++i) {
      const int d = sceneinc::random(n);
      ASSERT_GE(d, 0) << "n " << n;
      ASSERT_LT(d, n) << "n " << n;
    }
  }
}

TEST(Atoi, Conversions) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"0", 0},
      {"12", 12},
      {"32767", 32767},
      {"-32768", -32768},
      {"32768", -32768},  // 16-bit wraps
      {"-32769", 32767},
      {"40000", -25536},
      {"65535", -1},
      {"65546", 10},
      {"4294967297", 1},  // 32-bit wrap before narrowing
      {"99999999999", -6145},
      {"-4294967306", -10},
      {"12abc", 12},
      {"+5", 5},
      {"-", 0},
      {"+", 0},
      {"abc", 0},
      {"", 0},
      {"+-5", 0},
      {" - 5", 0},
      {"  -7x", -7},
      {"\t\n\v\f\r 42", 42},
      {"007", 7},
      {"1e3", 1},
      {"3.9", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sceneinc::atoi(c.text), c.value) << "text '" << c.text << "'";
}

TEST(ParseEpoch, AcceptsOnlyWholeSecondsInRange) {
  const struct {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"1766400000", true, 1766400000},
      {"4102444800", true, 4102444800},  // 2100: past a 32-bit time_t
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.5", false, 0},
      {"12abc", false, 0},
      {"1e9", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t seconds = -1;
    EXPECT_EQ(sceneinc::parse_epoch(c.text, seconds), c.ok)
        << "text '" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(seconds, c.value) << "text '" << c.text << "'";
    }
  }
}

}  // namespace
