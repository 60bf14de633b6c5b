/*
 * Holds the generator to exact numbers at three stages: the state a seed leaves, the raw outputs
 * and the draws scaled to a range. Seed text is checked through parse_epoch alone, then through
 * randomize with the environment variable really set. The environment belongs to the whole
 * process, so that last test removes the variable when it is done.
 */
#include "draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The seed goes on at its full 64 bits, which leaves the cut to 16 bits to srand, where the tests
// need it.
std::vector<int> outputs(std::int64_t seed, int n) {
  sceneinc::Generator g;
  g.srand(seed);
  std::vector<int> out;
  for (int i = 0; i < n; ++i)
    out.push_back(g.rand());
  return out;
}

TEST(Generator, KnownOutputs) {
  // From state 0 the first step gives state 1, whose upper half is 0; the second gives 22695478,
  // and that shifted right by 16 is 346. Seed 1 thus runs one step ahead of seed 0.
  EXPECT_EQ(outputs(0, 5), (std::vector<int>{0, 346, 130, 10982, 1090}));
  EXPECT_EQ(outputs(1, 5), (std::vector<int>{346, 130, 10982, 1090, 11656}));
  // Never seeded, it draws as if seeded with 1.
  sceneinc::Generator unseeded;
  std::vector<int> first;
  for (int i = 0; i < 5; ++i)
    first.push_back(unseeded.rand());
  EXPECT_EQ(first, outputs(1, 5));
}

TEST(Generator, SeedKeepsOnlyTheLow16BitsOfTheTime) {
  EXPECT_EQ(outputs(65536, 5), outputs(0, 5));
  // The sum is 262145, or 4 * 65536 + 1, so its low 16 bits are 1.
  EXPECT_EQ(outputs(65537 + 65536 * 3, 5), outputs(1, 5));
  EXPECT_EQ(outputs(1766400000, 8), outputs(1766400000 % 65536, 8));
  EXPECT_NE(outputs(2, 5), outputs(1, 5));
  // All 16 of them: the top one counts.
  EXPECT_NE(outputs(32768, 5), outputs(0, 5));
  sceneinc::Generator g;
  // Wider than 32 bits: the cast in srand drops the leading 1, and the mask then leaves 0xFFFF.
  g.srand(0x12345FFFF);
  EXPECT_EQ(g.state, 0xFFFFu);
}

TEST(Random, FirstDrawsFromSeedZero) {
  sceneinc::Generator g;
  g.srand(0);
  std::vector<int> draws;
  for (int i = 0; i < 4; ++i)
    draws.push_back(g.random(3600));
  // The raw outputs 0, 346, 130 and 10982 scaled to 3600: 346 * 3600 / 32768 is 38.01, cut to 38.
  EXPECT_EQ(draws, (std::vector<int>{0, 38, 14, 1206}));
}

// Seeded with 12345, the generator's outputs are 15301, 24996, 10921,
// 23577, ...; each draw takes one of them, (r * n) / 32768.
TEST(Random, PinnedDrawsFromOneSeed) {
  // For n = 350 the first draw is 15301 * 350 / 32768 = 163.4, cut to 163. With n = 1 each draw is
  // 0 but still uses up a step, which the check after the draws relies on.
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
    sceneinc::Generator g;
    g.srand(12345);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.draws.size(); ++i)
      got.push_back(g.random(static_cast<std::int16_t>(c.n)));
    EXPECT_EQ(got, c.draws) << "n " << c.n;
    // One step per draw: the generator goes on from the ninth output.
    EXPECT_EQ(g.rand(), 32360) << "n " << c.n;
  }
}

TEST(Random, StaysInRange) {
  // The largest output, 32767, times n and divided by 32768 stays below n, so n itself cannot come
  // up.
  for (const int wide : {1, 2, 350, 360, 3600, 32767}) {
    const auto n = static_cast<std::int16_t>(wide);
    sceneinc::Generator g;
    g.srand(54321);
    for (int i = 0; i < 5000; ++i) {
      const int d = g.random(n);
      ASSERT_GE(d, 0) << "n " << n;
      ASSERT_LT(d, n) << "n " << n;
    }
  }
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
    // The 0 beside a rejected text is filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(seconds, c.value) << "text '" << c.text << "'";
    }
  }
}

// The seed comes from SOURCE_DATE_EPOCH when it is set; a value that is
// not whole seconds seeds nothing and says so, on one line.
TEST(Randomize, FromSourceDateEpoch) {
  const struct {
    const char* epoch;
    bool ok;
    std::uint32_t state;
  } cases[] = {
      {"0", true, 0},
      {"65541", true, 5},
      {"1766400000", true, 1766400000 % 65536},
      {"4102444800", true, 4102444800 % 65536},  // 2100: past a 32-bit time_t
      {"", false, 0},
      {"-1", false, 0},
      {"1 ", false, 0},
      {"1\n2", false, 0},
      {"\x1b[31m", false, 0},
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    // An empty value would remove the variable, and randomize would then succeed with the clock's
    // time.
    if (*c.epoch == '\0')
      continue;  // a variable cannot be set to nothing there
    _putenv_s("SOURCE_DATE_EPOCH", c.epoch);
#else
    setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
#endif
    sceneinc::Generator g;
    // A state that none of the accepted epochs gives, so an untouched generator can be told from a
    // seeded one.
    g.state = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceneinc::randomize(g), c.ok) << "'" << c.epoch << "'";
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.ok) {
      EXPECT_EQ(g.state, c.state) << "'" << c.epoch << "'";
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(g.state, 12345u) << "'" << c.epoch << "'";
      // Searching backwards from position 0 can match only at the very start, so this compares the
      // prefix and leaves the quoted value out.
      EXPECT_EQ(err.rfind("sceneinc: SOURCE_DATE_EPOCH must be a whole number "
                          "of seconds since 1970-01-01 (decimal digits only, "
                          "at most 9223372036854775807), not '",
                          0),
                0u)
          << err;
      // The case with a line feed inside it must come out escaped, or there would be two.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
#ifdef _WIN32
  _putenv_s("SOURCE_DATE_EPOCH", "");
#else
  unsetenv("SOURCE_DATE_EPOCH");
#endif
}

}  // namespace
