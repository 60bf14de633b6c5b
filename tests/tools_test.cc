// The three tools end to end, each run in a folder of its own, with a
// fixed SOURCE_DATE_EPOCH wherever the output is random.
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "build_info.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace {

// ---------------------------------------------------------------- rigloom

// The lattice as the stays drawing describes it, printed with printf.
std::string printf_stays() {
  // This pi is rounded up, so a quarter turn lands just past the exact angle. The cosine at 90
  // degrees comes out as a tiny negative number and prints as -0.000, where a closer pi would
  // print 0.000 and the byte comparison would fail.
  const double r2d = 3.1415927 / 180;
  // The angle may be negative: crossed() asks for a - 5, which is -5 on its first step. With r 450
  // that gives x 448.288 and z -39.220, the mirror of the point at +5.
  auto point = [&](int a, double r, float y) {
    // The longest text the calls below can give, with three numbers such as -500.000, takes about
    // 41 characters, so 96 leaves room. Larger radii need a look at this size, since snprintf cuts
    // off what does not fit.
    char b[96];
    std::snprintf(b, sizeof b, "      < %.3f, %.3f, %.3f >,\r\n",
                  std::cos(a * r2d) * r, static_cast<double>(y),
                  std::sin(a * r2d) * r);
    return std::string(b);
  };
  // Both points come with their own CR LF from point(), so the text is five lines long, which the
  // index sums in the tests rely on. The radius is passed as text because ".5" must appear without
  // a leading zero.
  auto cylinder = [](const std::string& a, const std::string& b,
                     const char* radius) {
    return "   cylinder {\r\n" + a + b + "      " + radius + "\r\n   }\r\n";
  };
  // Joins two rings with 36 steps of two cylinders, 72 in all. Each point of the first ring goes
  // to the points 5 degrees to either side on the second, so the second ring's joints sit half a
  // step off the first's.
  auto crossed = [&](double r1, float y1, double r2, float y2,
                     const char* radius) {
    std::string s;
    for (int a = 0; a < 360; a += 10) {
      s += cylinder(point(a, r1, y1), point(a + 5, r2, y2), radius);
      s += cylinder(point(a, r1, y1), point(a - 5, r2, y2), radius);
    }
    return s;
  };
  // Five lines like a cylinder, so that balls can be found by the same stride of 5.
  auto ball = [](const std::string& p) {
    return "   sphere {\r\n" + p +
           "      4\r\n      texture { T_Brass_5E }\r\n   }\r\n";
  };
  // The order of these calls is the order in the file. Cylinders 0 to 71 leave the top ring, 72 to
  // 143 the inner ring, 144 to 179 are the spokes and 180 to 251 the thin lower part; 72 balls
  // follow.
  std::string s = header("stays.inc", "Stays");
  s += crossed(500, 500, 450, 100, "2");
  s += crossed(50, 450, 450, 100, "2");
  // The inner end has radius 0, but the product keeps the sign of the cosine and sine, so some of
  // these zeros print as -0.000.
  for (int a = 0; a < 360; a += 10)
    s += cylinder(point(a, 0, 100), point(a, 450, 100), "2");
  // The radius changes to .5 here, at cylinder 180, which is the boundary that the placement test
  // checks.
  s += crossed(60, -70, 50, -200, ".5");
  // The lower balls sit at a + 5 because that is where crossed() ends its cylinders: the end at a
  // - 5 is the a + 5 of the step before.
  for (int a = 0; a < 360; a += 10)
    s += ball(point(a, 500, 500)) + ball(point(a + 5, 450, 100));
  return s + "}\r\n";
}

// Line `k` (0 to 4) of cylinder `i` (0 to 251), after the 5 header lines.
const std::string& cylinder_line(const std::vector<std::string>& lines, int i,
                                 int k) {
  return lines.at(5 + 5 * static_cast<std::size_t>(i) +
                  static_cast<std::size_t>(k));
}

TEST(Rigloom, WritesTheLattice) {
  TempDir dir;
  const Outcome r = run(kRigloom, {}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Comparing the whole listing also shows that no temporary or second file is left in the folder.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"stays.inc"});
  const std::string text = read_file(dir.file("stays.inc"));
  // 5 header lines, 252 cylinders and 72 balls of 5 lines each, and the closing brace: 5 + 1260 +
  // 360 + 1 = 1626. A wrong count shows up here as two numbers, ahead of the comparison of the
  // whole text.
  EXPECT_EQ(crlf_lines(text).size(), 1626u);
  EXPECT_EQ(text.substr(text.size() - 3), "}\r\n");
  EXPECT_EQ(text, printf_stays());
}

// Checks literal numbers and positions, so that a mistake shared by the tool and printf_stays()
// would still be seen.
TEST(Rigloom, PlacesRingsSpokesAndBallsAtTheStatedPoints) {
  TempDir dir;
  ASSERT_EQ(run(kRigloom, {}, dir.path()).status, 0);
  const auto lines = crlf_lines(read_file(dir.file("stays.inc")));
  // This has to stop the test when it fails, because lines[] and the iterator ranges below do not
  // check their bounds.
  ASSERT_EQ(lines.size(), 1626u);

  // Two whole cylinders and the start of a third. The third begins one step on: 500 * cos 10 is
  // 492.404 and 500 * sin 10 is 86.824, and its far end at 15 degrees on the 450 ring is 434.667
  // and 116.469.
  const std::vector<std::string> first = {
      "   cylinder {",
      "      < 500.000, 500.000, 0.000 >,",
      "      < 448.288, 100.000, 39.220 >,",
      "      2",
      "   }",
      "   cylinder {",
      "      < 500.000, 500.000, 0.000 >,",
      "      < 448.288, 100.000, -39.220 >,",
      "      2",
      "   }",
      "   cylinder {",
      "      < 492.404, 500.000, 86.824 >,",
      "      < 434.667, 100.000, 116.469 >,"};
  // Indexes 5 to 17: the 13 lines that follow the header.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.begin() + 18),
            first);

  // The top ring at the quarter turns of the first pass (step angle / 10,
  // two cylinders a step).
  EXPECT_EQ(cylinder_line(lines, 2 * 9, 1),
            "      < -0.000, 500.000, 500.000 >,");
  // At 180 degrees the sine has just passed zero into the negative, so z prints as -0.000.
  EXPECT_EQ(cylinder_line(lines, 2 * 18, 1),
            "      < -500.000, 500.000, -0.000 >,");
  // At 270 degrees the cosine has just turned positive, so here x is 0.000 without a sign, unlike
  // at 90.
  EXPECT_EQ(cylinder_line(lines, 2 * 27, 1),
            "      < 0.000, 500.000, -500.000 >,");

  // Spokes: cylinders 144 to 179 start on the axis, keeping the signs of
  // the cosine and sine.
  for (int step = 0; step < 36; ++step) {
    const int angle = 10 * step;
    // 90 counts as negative and 270 does not, since the rounded pi puts both slightly past the
    // exact quarter turn.
    const std::string x = angle >= 90 && angle <= 260 ? "-0.000" : "0.000";
    // 180 is included for the same reason; at 0 the sine is exactly zero and has no sign.
    const std::string z = angle >= 180 ? "-0.000" : "0.000";
    EXPECT_EQ(cylinder_line(lines, 144 + step, 1),
              "      < " + x + ", 100.000, " + z + " >,")
        << "angle " << angle;
    // For the outer ends the height alone is compared; the full point is checked once, for the
    // first spoke.
    EXPECT_NE(cylinder_line(lines, 144 + step, 2).find(", 100.000, "),
              std::string::npos);
  }
  EXPECT_EQ(cylinder_line(lines, 144, 2), "      < 450.000, 100.000, 0.000 >,");

  // The first 180 cylinders (72 + 72 + 36) have radius 2 and the last 72 have .5.
  for (int i = 0; i < 252; ++i) {
    EXPECT_EQ(cylinder_line(lines, i, 0), "   cylinder {");
    EXPECT_EQ(cylinder_line(lines, i, 3), i < 180 ? "      2" : "      .5");
    EXPECT_EQ(cylinder_line(lines, i, 4), "   }");
  }
  // The first cylinder of the thin part, which runs from the ring at -70 down to the one at -200.
  EXPECT_EQ(cylinder_line(lines, 180, 1), "      < 60.000, -70.000, 0.000 >,");

  // 72 balls after the cylinders, alternating top ring and lower ring.
  for (int b = 0; b < 72; ++b) {
    // The cylinders end at index 1264, so ball 0 starts at 1265 and ball 71 at 1620, which leaves
    // index 1625 for the closing brace.
    const std::size_t at = 5 + 5 * 252 + 5 * static_cast<std::size_t>(b);
    EXPECT_EQ(lines[at], "   sphere {");
    // Even balls belong to the top ring at height 500, odd ones to the lower ring at 100.
    EXPECT_NE(lines[at + 1].find(b % 2 ? ", 100.000, " : ", 500.000, "),
              std::string::npos);
    EXPECT_EQ(lines[at + 2], "      4");
    EXPECT_EQ(lines[at + 3], "      texture { T_Brass_5E }");
    EXPECT_EQ(lines[at + 4], "   }");
  }
  // The point of ball 0, one line into its block; the next check, five lines on, is the point of
  // ball 1 at 5 degrees.
  EXPECT_EQ(lines[5 + 5 * 252 + 1], "      < 500.000, 500.000, 0.000 >,");
  EXPECT_EQ(lines[5 + 5 * 252 + 6], "      < 448.288, 100.000, 39.220 >,");
  EXPECT_EQ(lines.back(), "}");
}

TEST(Rigloom, ArgumentsChangeNothingAndAnOldFileIsReplaced) {
  TempDir plain, other;
  ASSERT_EQ(run(kRigloom, {}, plain.path()).status, 0);
  // Far longer than the lattice, so a tool that wrote over the old file without cutting it would
  // leave a tail of x's.
  write_file(other.file("stays.inc"), std::string(300000, 'x'));
  // SOURCE_DATE_EPOCH is not set for this run, and the file must still equal the one from the
  // plain run.
  const Outcome r =
      run(kRigloom, {"a", "-x", "12"}, other.path(), std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "rigloom: warning: arguments are ignored: 'a' '-x' '12'\n");
  EXPECT_EQ(read_file(other.file("stays.inc")),
            read_file(plain.file("stays.inc")));
}

// -------------------------------------------------------------- panewheel

std::string box(int nearZ, int farZ, const char* angle) {
  // Both depths are passed in ready-made, so that a test can state a wrapped value itself. The
  // angle is text because its one decimal is part of what is compared. The block is five lines
  // long.
  return "   box {\r\n      < -4, -5, " + std::to_string(nearZ) +
         " >,\r\n      <  4,  5, " + std::to_string(farZ) +
         " >\r\n      rotate < 0, " + angle + ", 0 >\r\n   }\r\n";
}

TEST(Panewheel, FourBoxesFromSeedZero) {
  TempDir dir;
  // The angles fit the draws 0, 346, 130 and 10982 scaled to tenths of a degree: 346 * 3600 /
  // 32768 is 38, hence 3.8; 130 gives 14, hence 1.4; 10982 gives 1206, hence 120.6.
  const Outcome r =
      run(kPanewheel, {"ring.inc", "Window_Ring", "4", "300"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("ring.inc")),
            header("ring.inc", "Window_Ring") + box(290, 310, "0.0") +
                box(290, 310, "3.8") + box(290, 310, "1.4") +
                box(290, 310, "120.6") + "}\r\n");
}

TEST(Panewheel, DepthsWrapIn16Bits) {
  // The depths are the radius minus and plus 10, brought back into 16 bits. 32767 + 10 = 32777
  // becomes -32759, and -32768 - 10 = -32778 becomes 32758. 40000 itself reads as -25536, and
  // "abc" reads as 0.
  const struct {
    const char* radius;
    int nearZ, farZ;
  } cases[] = {
      {"300", 290, 310},         {"0", -10, 10},
      {"32767", 32757, -32759},  {"-32768", 32758, -32758},
      {"40000", -25546, -25526}, {"abc", -10, 10},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // One box is enough, as the first draw of seed 0 turns it by 0.0. Standard error is not
    // compared here: some of these runs warn, and WarnOfLikelyMistakes covers the texts.
    ASSERT_EQ(run(kPanewheel, {"w.inc", "W", "1", c.radius}, dir.path()).status,
              0);
    EXPECT_EQ(read_file(dir.file("w.inc")),
              header("w.inc", "W") + box(c.nearZ, c.farZ, "0.0") + "}\r\n")
        << "radius " << c.radius;
  }
}

TEST(Panewheel, TitleKeepsThePathAndLaterArgumentsAreIgnored) {
  TempDir dir;
  // The folder must exist beforehand: a path into a missing folder is an error, as the Faults test
  // shows.
  make_folder(dir.file("sub"));
  ASSERT_EQ(run(kPanewheel, {"sub/../sub/w.inc", "Odd-Name", "0", "1", "more"},
                dir.path())
                .status,
            0);
  // The file is found by its short path, while the title inside keeps the long one as typed.
  EXPECT_EQ(read_file(dir.file("sub/w.inc")),
            header("sub/../sub/w.inc", "Odd-Name") + "}\r\n");
}

TEST(Panewheel, AFullCountTurnsEveryTenthOfADegree) {
  TempDir dir;
  ASSERT_EQ(
      run(kPanewheel, {"big.inc", "W", "32767", "300"}, dir.path()).status, 0);
  const auto lines = crlf_lines(read_file(dir.file("big.inc")));
  // 163841 lines: the header, five for each of the 32767 boxes and the closing brace.
  ASSERT_EQ(lines.size(), 5u + 5u * 32767u + 1u);
  // Exactly one decimal and no needless leading zero, so 03.8 or 3.80 would fail. regex_match has
  // to match the whole line, so nothing may follow either.
  const std::regex angle(
      R"(      rotate < 0, ((0|[1-9][0-9]{0,2})\.[0-9]), 0 >)");
  std::set<std::string> turns;
  // Steps from box to box; the condition ends the loop at the closing brace, which stands alone.
  for (std::size_t i = 5; i + 1 < lines.size(); i += 5) {
    ASSERT_EQ(lines[i + 1], "      < -4, -5, 290 >,");
    ASSERT_EQ(lines[i + 2], "      <  4,  5, 310 >");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i + 3], m, angle)) << lines[i + 3];
    // Group 1 is the angle with its decimal, such as "3.8". The set drops repeats, so its size is
    // the number of different angles.
    turns.insert(m[1]);
  }
  // Indexes 8 and 13 are the rotate lines of the first two boxes, and they repeat the 0.0 and 3.8
  // of the four-box test.
  EXPECT_EQ(lines[8], "      rotate < 0, 0.0, 0 >");
  EXPECT_EQ(lines[13], "      rotate < 0, 3.8, 0 >");
  // Every tenth of a degree from 0.0 to 359.9 turns up, and nothing else.
  EXPECT_EQ(turns.size(), 3600u);
  // The pattern would let angles up to 999.9 through, so both ends of the expected range are
  // looked up as well.
  EXPECT_EQ(turns.count("0.0"), 1u);
  EXPECT_EQ(turns.count("359.9"), 1u);
}

// ------------------------------------------------------------ lampscatter

std::string tower(int distance, int turn) {
  // Five lines, as FullCountStaysInRange expects when it steps through the file. Distance and turn
  // are whole numbers and the height of -80 is fixed.
  return "   object {\r\n      Light_Tower\r\n      translate < " +
         std::to_string(distance) + ", -80, 0 >\r\n      rotate < 0, " +
         std::to_string(turn) + ", 0 >\r\n   }\r\n";
}

TEST(Lampscatter, TowersFromSeedZero) {
  // Seed 0 gives 0, 346, 130, 10982: distance 470 + 0 * 350 / 32768, turn
  // 346 * 360 / 32768, and so on.
  TempDir dir;
  const Outcome r = run(kLampscatter, {"2"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"lgtpos.inc"});
  // The second tower uses the other two draws: 130 * 350 / 32768 is 1, giving 471, and 10982 * 360
  // / 32768 is 120. The divisions drop the fraction.
  EXPECT_EQ(read_file(dir.file("lgtpos.inc")),
            header("lgtpos.inc", "Light_Towers") + tower(470, 3) +
                tower(471, 120) + "}\r\n");
}

// Any SOURCE_DATE_EPOCH seeds the stated generator with its low 16 bits,
// 2100 and the largest value included, on every platform whatever the
// width of its clock: each step multiplies the state by 22695477 and adds
// 1 (mod 2^32), and a draw is bits 16 to 30 of the new state; a tower
// takes one draw for its distance and one for its turn.
TEST(Lampscatter, TowersFromTheLow16BitsOfAnyEpoch) {
  // 65541 is 65536 + 5, so its low bits are 5. The last value is 2^63 - 1, whose low 16 bits are
  // all set.
  const struct {
    const char* epoch;
    std::uint32_t seed;
  } cases[] = {
      {"0", 0},
      {"65541", 5},
      {"4102444800", 0x5700},  // 2100-01-01, 0xF4865700: past a 32-bit time_t
      {"9223372036854775807", 0xFFFF},
  };
  for (const auto& c : cases) {
    // Being 32 bits wide and unsigned, the state wraps modulo 2^32 by itself.
    std::uint32_t state = c.seed;
    auto draw = [&state] {
      // From seed 0 the first step gives 1, whose draw is 0; the second gives 22695478, whose draw
      // is 346. These are the first two numbers of the test above.
      state = state * 22695477u + 1u;
      return static_cast<int>((state >> 16) & 0x7FFFu);
    };
    std::string want = header("lgtpos.inc", "Light_Towers");
    for (int i = 0; i < 5; ++i) {
      // The distance is drawn in a statement of its own so that it comes before the turn. With
      // both draws in one call's arguments, the compiler could take them in either order.
      const int distance = 470 + draw() * 350 / 32768;
      want += tower(distance, draw() * 360 / 32768);
    }
    TempDir dir;
    const Outcome r = run(kLampscatter, {"5"}, dir.path(), c.epoch);
    EXPECT_EQ(r.status, 0) << c.epoch;
    EXPECT_EQ(read_file(dir.file("lgtpos.inc")), want + "}\r\n") << c.epoch;
  }
}

TEST(Lampscatter, FullCountStaysInRange) {
  TempDir dir;
  // The epoch is fixed so that the extremes checked at the end come out the same on each run.
  ASSERT_EQ(run(kLampscatter, {"32767"}, dir.path(), "1766400000").status, 0);
  const auto lines = crlf_lines(read_file(dir.file("lgtpos.inc")));
  ASSERT_EQ(lines.size(), 5u + 5u * 32767u + 1u);
  // The starting values lie outside the possible ranges, so the first tower replaces all four.
  int low = 1000, high = -1, first = 1000, last = -1;
  for (std::size_t i = 5; i + 1 < lines.size(); i += 5) {
    int distance = -1, turn = -1;
    char rest = 0;
    ASSERT_EQ(lines[i + 1], "      Light_Tower");
    // The trailing %c is there to catch extra text: a correct line converts one value and returns
    // 1, and one with anything after it returns 2.
    ASSERT_EQ(std::sscanf(lines[i + 2].c_str(),
                          "      translate < %d, -80, 0 >%c", &distance, &rest),
              1)
        << lines[i + 2];
    ASSERT_EQ(std::sscanf(lines[i + 3].c_str(), "      rotate < 0, %d, 0 >%c",
                          &turn, &rest),
              1)
        << lines[i + 3];
    // sscanf also takes forms such as +3 or 03, so the line is rebuilt from the number and
    // compared exactly.
    ASSERT_EQ(lines[i + 3],
              "      rotate < 0, " + std::to_string(turn) + ", 0 >");
    low = std::min(low, distance), high = std::max(high, distance);
    first = std::min(first, turn), last = std::max(last, turn);
  }
  // The largest draw, 32767, gives 470 + 32767 * 350 / 32768 = 819 and a turn of 359. Reaching
  // both ends shows that the full range is used and never passed.
  EXPECT_EQ(low, 470);
  EXPECT_EQ(high, 819);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 359);
}

// ----------------------------------------------------- both random tools

const char kPanewheelUsage[] =
    "\nERROR: You must pass in the output filename, the name of the window "
    "object, the number of windows, and the radius\n"
    "FORMAT: panewheel filename.inc objname nwindows radius\n";
// The usage texts are expected on standard output, while a one-line message that points to --help
// goes to standard error.
const char kLampscatterUsage[] =
    "\nERROR: You must pass in the number of Light Towers to place\n";

// A count of 0 or less, or one that reads as 0, writes the empty union.
TEST(RandomTools, CountsWithoutElements) {
  // "abc" and the empty string have no digits and read as 0; 65536 wraps to 0 in 16 bits.
  for (const char* count : {"0", "-5", "-32768", "abc", "", "65536"}) {
    TempDir wheel, towers;
    ASSERT_EQ(
        run(kPanewheel, {"w.inc", "W", count, "300"}, wheel.path()).status, 0);
    EXPECT_EQ(read_file(wheel.file("w.inc")), header("w.inc", "W") + "}\r\n")
        << "count '" << count << "'";
    // The second argument draws a warning at most: the status stays 0 and the file is the same.
    ASSERT_EQ(run(kLampscatter, {count, "ignored"}, towers.path()).status, 0);
    EXPECT_EQ(read_file(towers.file("lgtpos.inc")),
              header("lgtpos.inc", "Light_Towers") + "}\r\n")
        << "count '" << count << "'";
  }
}

TEST(RandomTools, UsageFailsAndTouchesNothing) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {kPanewheel, {}, kPanewheelUsage},
      {kPanewheel, {"w.inc"}, kPanewheelUsage},
      {kPanewheel, {"w.inc", "W"}, kPanewheelUsage},
      {kPanewheel, {"w.inc", "W", "3"}, kPanewheelUsage},
      {kLampscatter, {}, kLampscatterUsage},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The epoch is not a number either, yet the message expected is the one about missing
    // arguments, so the arguments must be checked first.
    const Outcome r = run(c.program, c.args, dir.path(), "bad");
    // Status 2 stands for a command line or environment that is refused; a file that cannot be
    // created or written gives 1, as in Faults.
    EXPECT_EQ(r.status, 2) << c.program << " " << c.args.size();
    EXPECT_EQ(r.out, c.out);
    const std::string name = tool_name(c.program);
    EXPECT_EQ(r.err, name + ": missing arguments; try '" + name + " --help'\n");
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST(RandomTools, RefusedEpochLeavesTheFileAlone) {
#ifdef _WIN32
  // Windows treats setting a variable to nothing as removing it, so the empty case is replaced
  // there by a second "1.5".
  std::printf(
      "not on Windows: an empty SOURCE_DATE_EPOCH (a variable "
      "cannot be set to nothing there)\n");
#endif
  // Which values are refused is the unit tests' business (draws_test.cc);
  // here, that each tool refuses one and keeps its file.
  for (const char* epoch :
       {kWindows ? "1.5" : "", "1.5", "9223372036854775808"}) {
    for (const ToolRun& t : random_runs("3")) {
      TempDir dir;
      const std::string file = t.file;
      // No file is made where there was none.
      TempDir empty;
      // The same refusal is tried twice, first in an empty folder and then over a file that
      // exists, as a tool could create a file in one case and truncate it in the other.
      const Outcome none = run(t.program, t.args, empty.path(), epoch);
      EXPECT_EQ(none.status, 2) << "'" << epoch << "'";
      EXPECT_TRUE(entries(empty.path()).empty()) << "'" << epoch << "'";
      write_file(dir.file(file), "keep");
      const Outcome r = run(t.program, t.args, dir.path(), epoch);
      EXPECT_EQ(r.status, 2) << "'" << epoch << "'";
      EXPECT_EQ(r.out, "");
      const std::string name = tool_name(t.program);
      // rfind with position 0 tests whether the text starts with the prefix. The full wording is
      // compared in the FIFO test below.
      EXPECT_EQ(r.err.rfind(name + ": SOURCE_DATE_EPOCH must be ", 0), 0u)
          << r.err;
      // One line break means one message: no warning or second error comes with the refusal.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      EXPECT_EQ(read_file(dir.file(file)), "keep");
      // The listing also shows that nothing was left beside the kept file.
      EXPECT_EQ(entries(dir.path()), std::vector<std::string>{file});
    }
  }
}

// A refused SOURCE_DATE_EPOCH ends the run before the file is opened: a
// FIFO in its place, which no one reads, would hold an open for writing
// forever.  rigloom reads no SOURCE_DATE_EPOCH, so a bad one changes
// nothing for it.
TEST(AllTools, ARefusedEpochEndsTheRunBeforeTheFileIsOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: there are no FIFOs";
#else
  Setting bad;
  bad.epoch = "1.5";
  // Without a limit a tool that opened the FIFO would hang the test. Child::wait() kills the run
  // after ten seconds and reports 128 + SIGKILL, which the message below turns into a plain
  // statement of the cause.
  bad.time_limit = 10;
  for (const ToolRun& t : random_runs("3")) {
    const std::string name = tool_name(t.program);
    TempDir dir;
    // The FIFO stands where the tool would write its output, and the test never opens it for
    // reading.
    ASSERT_EQ(mkfifo(dir.file(t.file).c_str(), 0644), 0);
    const Outcome r = run(t.program, t.args, dir.path(), bad);
    EXPECT_EQ(r.status, 2) << name
                           << (r.status == 128 + SIGKILL
                                   ? ": it opened the FIFO"
                                   : "");
    EXPECT_EQ(r.err, name +
                         ": SOURCE_DATE_EPOCH must be a whole number of "
                         "seconds since 1970-01-01 (decimal digits only, at "
                         "most 9223372036854775807), not '1.5'\n");
    // The FIFO must still be there and nothing beside it.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{t.file});
  }

  TempDir plain, dir;
  ASSERT_EQ(run(kRigloom, {}, plain.path()).status, 0);
  // The same bad setting is given to rigloom, and its file is compared with one from an ordinary
  // run.
  const Outcome r = run(kRigloom, {}, dir.path(), bad);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("stays.inc")),
            read_file(plain.file("stays.inc")));
#endif
}

// A run seeded by the clock writes what SOURCE_DATE_EPOCH set to one of
// the seconds it ran in writes, however slow the machine; so two runs
// within one second write the same file.
TEST(RandomTools, SeedsFromTheClock) {
  for (const ToolRun& t : random_runs("50")) {
    TempDir first, second;
    // The clock is read around each run, so the second that the tool used lies between the two
    // readings on either side of it.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(run(t.program, t.args, first.path(), std::nullopt).status, 0);
    const std::time_t between = std::time(nullptr);
    ASSERT_EQ(run(t.program, t.args, second.path(), std::nullopt).status, 0);
    const std::time_t after = std::time(nullptr);
    const std::string got = read_file(first.file(t.file));

    bool matched = false;
    // Tries each second the first run may have seen. With before 100 and between 101, both 100 and
    // 101 are run and one of them must give the same file.
    for (std::time_t s = before; s <= between && !matched; ++s) {
      TempDir fixed;
      run(t.program, t.args, fixed.path(), std::to_string(s));
      matched = read_file(fixed.file(t.file)) == got;
    }
    EXPECT_TRUE(matched) << t.file << ": seeded by no second from " << before
                         << " to " << between;
    // Equal readings prove that both runs fell within one second. Otherwise their seeds may
    // differ, and the files are not compared.
    if (before == after) {
      EXPECT_EQ(read_file(second.file(t.file)), got) << t.file;
    }
  }
}

TEST(RandomTools, SeedsAreTheLow16BitsOfTheTime) {
  // The seeds are 5, 65541 = 65536 + 5, 6 and 32773 = 32768 + 5. The second differs from the first
  // above the low 16 bits and must give the same file; the fourth differs in the top one of those
  // bits and must not.
  TempDir a, b, c, d;
  run(kPanewheel, {"w.inc", "W", "20", "300"}, a.path(), "5");
  run(kPanewheel, {"w.inc", "W", "20", "300"}, b.path(), "65541");
  run(kPanewheel, {"w.inc", "W", "20", "300"}, c.path(), "6");
  run(kPanewheel, {"w.inc", "W", "20", "300"}, d.path(), "32773");
  EXPECT_EQ(read_file(a.file("w.inc")), read_file(b.file("w.inc")));
  EXPECT_NE(read_file(a.file("w.inc")), read_file(c.file("w.inc")));
  EXPECT_NE(read_file(a.file("w.inc")), read_file(d.file("w.inc")))
      << "the 16th bit must count";
}

// --------------------------------------------------------------- warnings

// Likely mistakes are named on standard error, one line each; the file and
// the exit status are what they are without the warning.  Each kind once
// for each tool that can meet it: which texts each check warns of is the
// unit tests' business (arguments_test.cc).
TEST(RandomTools, WarnOfLikelyMistakes) {
  // The warnings are listed in the order they must be printed. The wrapped numbers come from
  // adding or taking 65536: count 40000 reads as -25536 and 65537 as 1, and radius -32765 puts the
  // near side at -32775, which becomes 32761.
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* file;
    std::string contents;  // empty: not compared here
    std::vector<std::string> warnings;
  } cases[] = {
      {kPanewheel,
       {"w.inc", "My Ring", "0", "300"},
       "w.inc",
       header("w.inc", "My Ring") + "}\r\n",
       {"union name 'My Ring' is not a name the renderer accepts (a letter "
        "or underscore, then letters, digits and underscores); it is "
        "written as typed",
        "count '0' writes an empty union"}},
      {kPanewheel,
       {"w.inc", "union", "0", "300"},
       "w.inc",
       "",
       {"union name 'union' is a reserved word of the renderer; it is "
        "written as typed",
        "count '0' writes an empty union"}},
      {kPanewheel,
       {"w.inc", "W", "40000", "300"},
       "w.inc",
       header("w.inc", "W") + "}\r\n",
       {"count '40000' is outside -32768..32767 and wraps; it is read as "
        "-25536",
        "count '40000' writes an empty union"}},
      {kPanewheel,
       {"w.inc", "W", "2", "32767"},
       "w.inc",
       header("w.inc", "W") + box(32757, -32759, "0.0") +
           box(32757, -32759, "3.8") + "}\r\n",
       {"radius '32767' puts the boxes from 32757 to 32777, which wraps to "
        "32757 to -32759"}},
      {kPanewheel,
       {"w.inc", "W", "2", "-32765"},
       "w.inc",
       "",
       {"radius '-32765' puts the boxes from -32775 to -32755, which wraps "
        "to 32761 to -32755"}},
      {kPanewheel,
       {"w.inc", "W", "twelve", "3x"},
       "w.inc",
       header("w.inc", "W") + "}\r\n",
       {"count 'twelve' has no digits; it is read as 0",
        "count 'twelve' writes an empty union",
        "radius '3x' has text after its digits; it is read as 3"}},
#ifndef _WIN32  // where no file name may hold a line break
      {kPanewheel,
       {"a\nb.inc", "W", "0", "300"},
       "a\nb.inc",
       header("a\nb.inc", "W") + "}\r\n",
       {"file name 'a\\nb.inc' contains a line break, which the file's "
        "first line carries into the scene",
        "count '0' writes an empty union"}},
#endif
      {kLampscatter,
       {"twelve"},
       "lgtpos.inc",
       header("lgtpos.inc", "Light_Towers") + "}\r\n",
       {"count 'twelve' has no digits; it is read as 0",
        "count 'twelve' writes an empty union"}},
      {kLampscatter,
       {"3x"},
       "lgtpos.inc",
       "",
       {"count '3x' has text after its digits; it is read as 3"}},
      {kLampscatter,
       {"65536"},
       "lgtpos.inc",
       header("lgtpos.inc", "Light_Towers") + "}\r\n",
       {"count '65536' is outside -32768..32767 and wraps; it is read as 0",
        "count '65536' writes an empty union"}},
      {kLampscatter,
       {"-5"},
       "lgtpos.inc",
       header("lgtpos.inc", "Light_Towers") + "}\r\n",
       {"count '-5' writes an empty union"}},
      {kPanewheel,
       {"r.inc", "R", "-5", "300"},
       "r.inc",
       header("r.inc", "R") + "}\r\n",
       {"count '-5' writes an empty union"}},
      // One object draws the renderer's "Should have at least 2 objects
      // in csg", as none does.
      {kPanewheel,
       {"r.inc", "R", "1", "300"},
       "r.inc",
       header("r.inc", "R") + box(290, 310, "0.0") + "}\r\n",
       {"count '1' writes a union of one object, which the renderer warns "
        "of"}},
      {kLampscatter,
       {"65537"},
       "lgtpos.inc",
       header("lgtpos.inc", "Light_Towers") + tower(470, 3) + "}\r\n",
       {"count '65537' is outside -32768..32767 and wraps; it is read as 1",
        "count '65537' writes a union of one object, which the renderer "
        "warns of"}},
      // The renderer refuses a name of 256 characters ("String too long")
      // and takes one of 255 (NoWarningForPlainArguments).
      {kPanewheel,
       {"w.inc", std::string(256, 'W'), "0", "300"},
       "w.inc",
       header("w.inc", std::string(256, 'W')) + "}\r\n",
       {"union name '" + std::string(256, 'W') +
            "' is longer than the 255 characters the renderer accepts; it "
            "is written as typed",
        "count '0' writes an empty union"}},
      {kLampscatter,
       {"2", "-o", "foo.inc"},
       "lgtpos.inc",
       "",
       {"arguments after the count are ignored: '-o' 'foo.inc'"}},
      {kPanewheel,
       {"w.inc", "W", "2", "300", "extra"},
       "w.inc",
       header("w.inc", "W") + box(290, 310, "0.0") + box(290, 310, "3.8") +
           "}\r\n",
       {"arguments after the radius are ignored: 'extra'"}},
      {kPanewheel,
       {"-", "W", "2", "300"},
       "-",
       header("-", "W") + box(290, 310, "0.0") + box(290, 310, "3.8") + "}\r\n",
       {"file name '-' writes a file named '-'; use /dev/stdout for standard "
        "output"}},
      // A union name is written as typed, whatever it starts with.
      {kPanewheel,
       {"w.inc", "-o", "2", "300"},
       "w.inc",
       header("w.inc", "-o") + box(290, 310, "0.0") + box(290, 310, "3.8") +
           "}\r\n",
       {"union name '-o' is not a name the renderer accepts (a letter or "
        "underscore, then letters, digits and underscores); it is written "
        "as typed"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Outcome r = run(c.program, c.args, dir.path());
    const std::string name = tool_name(c.program);
    // Puts the tool's name before each text, so the cases hold the wording alone. The whole of
    // standard error is compared, so a missing, extra or misplaced warning fails.
    std::string expected;
    for (const std::string& w : c.warnings)
      expected += name + ": warning: " + w + "\n";
    // A warning must leave the exit status at 0.
    EXPECT_EQ(r.status, 0) << expected;
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    if (!c.contents.empty()) {
      EXPECT_EQ(read_file(dir.file(c.file)), c.contents) << expected;
    }
  }
}

TEST(RandomTools, NoWarningForPlainArguments) {
  // These sit just inside the limits: 32757 + 10 is 32767 and -32758 - 10 is -32768, so neither
  // radius wraps, and 255 characters is the longest name accepted. A leading space or plus sign in
  // a number is accepted too.
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {kPanewheel, {"ring.inc", "Window_Ring", "12", "300"}},
      {kPanewheel, {"scenes/../w.inc", "_w2", "+5", "-300"}},
      {kPanewheel, {"w.inc", "Box", " 7", "32757"}},
      {kPanewheel, {"w.inc", std::string(255, 'W'), "2", "300"}},
      {kPanewheel, {"w.inc", "W", "2", "-32758"}},
      {kLampscatter, {"14"}},
      {kLampscatter, {"+2"}},
      {kLampscatter, {"32767"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The path scenes/../w.inc needs this folder on POSIX systems, where each part of a path must
    // exist before ".." can leave it.
    make_folder(dir.file("scenes"));
    const Outcome r = run(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

// ------------------------------------------------------------ all tools

// What a fault looks like on each platform.  Where Windows differs, it is
// for a reason of its own, given beside the case.
TEST(AllTools, Faults) {
  // A full device of the test's own: Windows has none.
  const TempDir devices;
  // This text is what the note at the end prints on Windows; elsewhere own_device() replaces it
  // when it fails.
  std::string full, why = "not on Windows: there is no full device";
#ifndef _WIN32
  // The node lives in the devices folder, which has to outlast all the runs below. An empty result
  // means that it could not be made or opened, and the cases that need it are left out.
  full = own_device(devices, "full", 1, 7, why);
#endif
  for (const ToolRun& t : big_runs()) {
    const std::string name = tool_name(t.program);
    // A folder in the file's place.  Windows opens no folder for writing
    // and says so as it does for any file it may not write.
    TempDir dir;
    make_folder(dir.file(t.file));
    Outcome r = run(t.program, t.args, dir.path());
    EXPECT_EQ(r.status, 1) << name;
    // The same mistake has two reasons: EISDIR for a folder on POSIX systems, EACCES on Windows.
    EXPECT_EQ(r.err, name + ": cannot create '" + t.file +
                         "': " + reason(kWindows ? EACCES : EISDIR) + "\n");
    EXPECT_EQ(r.out, "");
    // The folder in the way must survive the failed run.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{t.file});

    // The full device, the file reached through a link.
#ifndef _WIN32
    if (!full.empty()) {
      // rigloom and lampscatter take no file name, so a link with the expected name leads them to
      // the device.
      TempDir linked;
      ASSERT_EQ(symlink(full.c_str(), linked.file(t.file).c_str()), 0);
      r = run(t.program, t.args, linked.path());
      EXPECT_EQ(r.status, 1) << name;
      // The message says "write", not "create": the open succeeds and the failure comes when the
      // data is written out.
      EXPECT_EQ(r.err, name + ": cannot write '" + t.file +
                           "': " + reason(ENOSPC) + "\n");
      EXPECT_EQ(r.out, "");
    }
#endif
  }
  // Prints a note rather than failing, since making a device node takes rights that an ordinary
  // user lacks.
  if (full.empty())
    std::printf("note: no run into a full device: %s\n", why.c_str());

  // Names only panewheel can be given.
  struct Name {
    std::string path, err;
  };
  // The tool does not make the missing folder, and an empty name is reported like a file that is
  // not found.
  std::vector<Name> names = {
      {"missing/w.inc",
       "panewheel: cannot create 'missing/w.inc': " + reason(ENOENT) + "\n"},
      {"", "panewheel: cannot create '': " + reason(ENOENT) + "\n"},
  };
  // panewheel can be given the device's path directly, so no link is needed.
  if (!full.empty())
    names.push_back({full, "panewheel: cannot write '" + full +
                               "': " + reason(ENOSPC) + "\n"});
  TempDir dir;
  for (const auto& c : names) {
    const Outcome r = run(kPanewheel, {c.path, "W", "3", "300"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Not one of the failed runs may leave a file behind; the device is in another folder and does
  // not count here.
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A message names what it quotes with its control characters escaped,
// so that no name can forge a line of its own.
TEST(Diagnostics, ControlCharactersCannotForgeALine) {
  TempDir dir;
  // The name holds a line feed, a carriage return and an escape character. Its slash makes the
  // first part a folder that does not exist, so the creation fails and the name is quoted in an
  // error as well as in a warning.
  const Outcome r =
      run(kPanewheel, {"a\nrigloom: fine\r\x1b[2J/w.inc", "W", "3", "300"},
          dir.path());
  // Windows refuses such a name outright.
  const std::string refused = reason(kWindows ? EINVAL : ENOENT);
  EXPECT_EQ(r.status, 1);
  // The control characters appear as the visible texts \n, \r and \x1b, so the output has exactly
  // two real line breaks, one at the end of each message.
  EXPECT_EQ(
      r.err,
      "panewheel: warning: file name 'a\\nrigloom: fine\\r\\x1b[2J/w.inc' "
      "contains a line break, which the file's first line carries into "
      "the scene\n"
      "panewheel: cannot create 'a\\nrigloom: fine\\r\\x1b[2J/w.inc': " +
          refused + "\n");
}

#ifndef _WIN32
TEST(AllTools, RunWithASmallStack) {
  for (const ToolRun& t : big_runs()) {
    const std::string name = tool_name(t.program);
    TempDir dir;
    Setting small;
    // 200 KiB, or 204800 bytes. The child sets the limit before the exec, so the tool runs under
    // it from its start.
    small.stack = rlim_t{200} * 1024;
    const Outcome r = run(t.program, t.args, dir.path(), small);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
  }
}
#endif

TEST(AllTools, HelpAndVersionTouchNoFile) {
  // The file each tool would write if it ran normally; panewheel's matches the name passed in the
  // arguments below.
  const struct {
    const char* program;
    const char* file;
  } tools[] = {
      {kRigloom, "stays.inc"},
      {kPanewheel, "w.inc"},
      {kLampscatter, "lgtpos.inc"},
  };
  // "/?" asks for help on Windows; elsewhere it is a path like any other.
  std::vector<std::string> helps = {"--help", "-h"};
  if (kWindows)
    helps.insert(helps.end(), {"/?", "-?", "/h"});
  for (const auto& t : tools) {
    const std::string name = tool_name(t.program);
    TempDir dir;
    // If a tool did its usual work as well as printing help, this text would be gone.
    write_file(dir.file(t.file), "keep");
    Outcome r;
    std::string first;
    for (const std::string& help : helps) {
      // The arguments after the option would be a complete panewheel command, so this also shows
      // that help takes precedence over them.
      r = run(t.program, {help, "w.inc", "W", "3", "300"}, dir.path());
      EXPECT_EQ(r.status, 0) << name << " " << help;
      // The first spelling's text becomes the reference, and the others must print the same.
      if (first.empty())
        first = r.out;
      EXPECT_EQ(r.out, first) << help;
      EXPECT_EQ(r.out.rfind(std::string("Usage: ") + name, 0), 0u) << r.out;
      // Windows: the zip holds no man pages, but README.txt.
      const std::string page =
          kWindows ? std::string("\nSee README.txt beside ") + name + ".exe.\n"
                   : std::string("\nSee ") + name + "(1).\n";
      // Compares the end of the output with the expected last line. The min keeps the offset from
      // wrapping below zero when the output is shorter than that line.
      EXPECT_EQ(
          r.out.substr(r.out.size() - std::min(r.out.size(), page.size())),
          page);
      // The help must name the output: panewheel's is an argument, shown as filename.inc, and the
      // other two have a fixed file.
      EXPECT_NE(r.out.find(name == std::string("panewheel") ? "filename.inc"
                                                            : t.file),
                std::string::npos);
      EXPECT_EQ(r.err, "");
    }
    r = run(t.program, {"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, name + " " + sceneinc::kVersion + "\n");
    EXPECT_EQ(read_file(dir.file(t.file)), "keep");
    EXPECT_EQ(entries(dir.path()).size(), 1u);
#ifndef _WIN32
    // Text that cannot be written is a failure, not silence, whether the
    // output is full or closed.
    const TempDir devices;
    std::string why;
    Setting full, closed;
    // Standard output goes to the full device, so the text fails with ENOSPC. If no node can be
    // made the name stays empty, which Child takes to mean its own capture file, so such a run
    // must be skipped.
    full.out_file = own_device(devices, "full", 1, 7, why);
    // The child closes descriptor 1 before the exec, so the tool's writes fail with EBADF.
    closed.out_closed = true;
    if (full.out_file.empty())
      std::printf("note: no help into a full device: %s\n", why.c_str());
    for (const char* option : {"--help", "--version"}) {
      if (!full.out_file.empty()) {
        r = run(t.program, {option}, dir.path(), full);
        EXPECT_EQ(r.status, 1) << name << " " << option;
        EXPECT_EQ(r.err, name + ": cannot write to standard output: " +
                             reason(ENOSPC) + "\n");
      }
      r = run(t.program, {option}, dir.path(), closed);
      EXPECT_EQ(r.status, 1) << name << " " << option << " closed";
      EXPECT_EQ(r.err, name + ": cannot write to standard output: " +
                           reason(EBADF) + "\n");
    }
#endif
  }
}

// Names outside ASCII reach the file as typed, in UTF-8, and a folder
// named in any script can hold the files.
TEST(AllTools, NonAsciiNamesArriveWhole) {
  TempDir dir;
  // Two scripts and a space, so a conversion through a single-script code page would lose part of
  // the name.
  const std::string folder = "Кириллица 中文";
  make_folder(dir.file(folder));
  const std::string name = "Ünïcode_名";
  const std::string file = folder + "/ring.inc";
  Outcome r = run(kPanewheel, {file, name, "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The union name is outside what the renderer accepts, so it draws a warning, and the name must
  // come back unchanged in that message too.
  EXPECT_EQ(r.err, "panewheel: warning: union name '" + name +
                       "' is not a name the renderer accepts (a letter or "
                       "underscore, then letters, digits and underscores); "
                       "it is written as typed\n"
                       "panewheel: warning: count '0' writes an empty union\n");
  EXPECT_EQ(read_file(dir.file(file)), header(file, name) + "}\r\n");

  // Here the folder is the working directory rather than part of an argument, which tests the
  // other way a name reaches the system.
  r = run(kLampscatter, {"0"}, dir.file(folder));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir.file(folder + "/lgtpos.inc")),
            header("lgtpos.inc", "Light_Towers") + "}\r\n");
  EXPECT_EQ(run(kRigloom, {}, dir.file(folder)).status, 0);
  EXPECT_EQ(crlf_lines(read_file(dir.file(folder + "/stays.inc"))).size(),
            1626u);
}

// The tools have no options but help and version: anything else written as
// an option, where a tool reads a file name, a count or a radius, is
// refused before any file is touched, rather than read as a name or as 0.
TEST(RandomTools, UnknownOptionsTouchNoFile) {
  // Some cases could be taken for something else: --helpme and --version.inc merely begin like
  // known options, and "-o ring.inc" is also short of arguments, yet the unknown option is what
  // must be reported.
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* option;
  } cases[] = {
      {kLampscatter, {"--count=3"}, "--count=3"},
      {kLampscatter, {"-x"}, "-x"},
      {kLampscatter, {"--", "3"}, "--"},
      {kLampscatter, {"--helpme"}, "--helpme"},
      {kLampscatter, {"-?"}, "-?"},
      {kPanewheel, {"-o", "ring.inc", "W", "2", "100"}, "-o"},
      {kPanewheel, {"-o", "ring.inc"}, "-o"},
      {kPanewheel, {"--", "ring.inc", "W", "2", "100"}, "--"},
      {kPanewheel, {"--version.inc", "W", "0", "0"}, "--version.inc"},
      {kPanewheel, {"ring.inc", "W", "-x", "100"}, "-x"},
      {kPanewheel, {"ring.inc", "W", "2", "--radius=100"}, "--radius=100"},
      {kPanewheel, {"-?", "ring.inc", "W", "2", "100"}, "-?"},
  };
  for (const auto& c : cases) {
    const std::string name = tool_name(c.program);
    // Windows answers -? as it does /?.
    if (kWindows && c.option == std::string("-?"))
      continue;
    // Comparing through std::string compares the text of the paths; two char pointers would be
    // compared by address.
    const std::string file =
        c.program == std::string(kPanewheel) ? "ring.inc" : "lgtpos.inc";
    // The empty folder shows that no file is created, the other that an existing file is neither
    // changed nor joined by another.
    TempDir empty, dir;
    write_file(dir.file(file), "keep\r\n");
    // Pointers, because a TempDir cannot be copied.
    for (const TempDir* d : {&empty, &dir}) {
      const Outcome r = run(c.program, c.args, d->path());
      EXPECT_EQ(r.status, 2) << name << " " << c.option;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, name + ": unknown option '" + c.option + "'; try '" +
                           name + " --help'\n");
    }
    EXPECT_TRUE(entries(empty.path()).empty()) << name << " " << c.option;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{file});
    EXPECT_EQ(read_file(dir.file(file)), "keep\r\n");
  }
}

// A file whose name starts with '-' is written when named by a path, and a
// number with a '-' is a number.
TEST(RandomTools, ADashFileByItsPathAndNegativeNumbers) {
  TempDir dir;
  // The leading ./ makes this a path and not an option. The radius of -5 is read as a number and
  // gives depths -15 and 5.
  Outcome r = run(kPanewheel, {"./-o", "W", "2", "-5"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The file on disk is named -o, while its title keeps the ./ as typed.
  EXPECT_EQ(
      read_file(dir.file("-o")),
      header("./-o", "W") + box(-15, 5, "0.0") + box(-15, 5, "3.8") + "}\r\n");
  // -1 is a valid count, unlike -x in the test above: it is warned of and writes the empty union
  // instead of being refused with status 2.
  r = run(kLampscatter, {"-1"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "lampscatter: warning: count '-1' writes an empty union\n");
  EXPECT_EQ(read_file(dir.file("lgtpos.inc")),
            header("lgtpos.inc", "Light_Towers") + "}\r\n");
}

}  // namespace
