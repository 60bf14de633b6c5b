#include "arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The value of a command-line number, wrapped to 16 bits, as the C
// library's atol narrowed to 16 bits would give it, but the same on every
// platform and without its undefined overflow.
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
    EXPECT_EQ(sceneinc::read_number(c.text).value, c.value)
        << "text '" << c.text << "'";
}

// A number is read as atoi reads it, with a warning for each likely
// mistake, one line each; the value is the same with or without it.
TEST(NumberArgument, WarnsOfLikelyMistakes) {
  const struct {
    const char* text;
    int value;
    std::vector<std::string> warnings;
  } cases[] = {
      {"12", 12, {}},
      {" 7", 7, {}},
      {"+5", 5, {}},
      {"-3", -3, {}},
      {"32767", 32767, {}},
      {"-32768", -32768, {}},
      {"twelve", 0, {"count 'twelve' has no digits; it is read as 0"}},
      {"", 0, {"count '' has no digits; it is read as 0"}},
      {"-", 0, {"count '-' has no digits; it is read as 0"}},
      {"3x", 3, {"count '3x' has text after its digits; it is read as 3"}},
      {"20 30",
       20,
       {"count '20 30' has text after its digits; it is read as 20"}},
      {"32768",
       -32768,
       {"count '32768' is outside -32768..32767 and wraps; it is read as "
        "-32768"}},
      {"-32769",
       32767,
       {"count '-32769' is outside -32768..32767 and wraps; it is read as "
        "32767"}},
      {"40000",
       -25536,
       {"count '40000' is outside -32768..32767 and wraps; it is read as "
        "-25536"}},
      {"65536",
       0,
       {"count '65536' is outside -32768..32767 and wraps; it is read as 0"}},
      {"70000z",
       4464,
       {"count '70000z' has text after its digits; it is read as 4464",
        "count '70000z' is outside -32768..32767 and wraps; it is read as "
        "4464"}},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceneinc::number_argument("count", c.text), c.value) << c.text;
    std::string expected;
    for (const std::string& w : c.warnings)
      expected += "sceneinc: warning: " + w + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.text;
  }
}

// A count of 0 or less writes an empty union, and one of 1 a union of one
// object, which the renderer warns of: legal, but seldom meant.
TEST(CountArgument, WarnsOfAnEmptyUnionOrOneOfOneObject) {
  const std::string one =
      "' writes a union of one object, which the renderer warns of\n";
  const struct {
    const char* text;
    int value;
    std::string warning;  // after any of number_argument's
  } cases[] = {
      {"2", 2, ""},
      {"32767", 32767, ""},
      {"1", 1, "sceneinc: warning: count '1" + one},
      {"+1", 1, "sceneinc: warning: count '+1" + one},
      {"65537", 1, "sceneinc: warning: count '65537" + one},
      {"0", 0, "sceneinc: warning: count '0' writes an empty union\n"},
      {"-5", -5, "sceneinc: warning: count '-5' writes an empty union\n"},
      {"40000", -25536,
       "sceneinc: warning: count '40000' writes an empty union\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(sceneinc::count_argument(c.text), c.value) << c.text;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string& warning = c.warning;
    ASSERT_GE(err.size(), warning.size()) << c.text;
    EXPECT_EQ(err.substr(err.size() - warning.size()), warning) << c.text;
    if (warning.empty()) {
      EXPECT_EQ(err, "") << c.text;
    }
  }
}

// Arguments past the last one a tool reads are named, all on one line.
TEST(ExtraArguments, AreNamedAsIgnored) {
  char tool[] = "tool", a[] = "3", b[] = "-o", c[] = "x\ny.inc";
  char* argv[] = {tool, a, b, c, nullptr};
  const struct {
    int argc, read;
    const char* last;
    const char* err;
  } cases[] = {
      {2, 1, "count", ""},
      {1, 0, nullptr, ""},
      {4, 1, "count",
       "sceneinc: warning: arguments after the count are ignored: '-o' "
       "'x\\ny.inc'\n"},
      {3, 0, nullptr, "sceneinc: warning: arguments are ignored: '3' '-o'\n"},
  };
  for (const auto& t : cases) {
    testing::internal::CaptureStderr();
    sceneinc::check_extra_arguments(t.argc, argv, t.read, t.last);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), t.err) << t.argc;
  }
}

// A union name the renderer accepts after #declare passes in silence;
// anything else is named, and written as typed all the same.
TEST(UnionName, WarnsOfNamesTheRendererRefuses) {
  const std::string not_a_name =
      "' is not a name the renderer accepts (a letter or underscore, then "
      "letters, digits and underscores); it is written as typed\n";
  const std::string reserved =
      "' is a reserved word of the renderer; it is written as typed\n";
  // The renderer takes 255 characters and refuses 256 ("String too
  // long"); a name too long and wrong besides is named for the wrong.
  const std::string too_long =
      "' is longer than the 255 characters the renderer accepts; it is "
      "written as typed\n";
  const std::string longest = "W" + std::string(253, 'w') + "9";
  const std::string one_more = longest + "_";
  const std::string spaced = one_more + " x";
  const struct {
    const char* name;
    const std::string* warning;  // nullptr: none
  } cases[] = {
      {longest.c_str(), nullptr},
      {one_more.c_str(), &too_long},
      {spaced.c_str(), &not_a_name},
      {"Window_Ring", nullptr},
      {"_w2", nullptr},
      {"Box", nullptr},
      {"ring9", nullptr},
      {"Z0123456789", nullptr},
      {"x_", nullptr},
      {"My Ring", &not_a_name},
      {"2nd", &not_a_name},
      {"", &not_a_name},
      {"ring-2", &not_a_name},
      {"ring.", &not_a_name},
      {"\xc3\x9c"
       "ber",
       &not_a_name},
      {"union", &reserved},
      {"box", &reserved},
      {"x", &reserved},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    sceneinc::check_union_name(c.name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.warning != nullptr ? std::string("sceneinc: warning: union "
                                                 "name '") +
                                         c.name + *c.warning
                                   : std::string())
        << c.name;
  }
}

// A line break in a file name, CR or LF, would end the file's first line
// early, and the renderer would read the rest as scene text.  A name of
// '-' alone is a file, not standard output.  Other names that start with
// '-' are options (refused before this) or names like any other.
TEST(FileName, WarnsOfALineBreakOrADash) {
  const std::string line_break =
      "' contains a line break, which the file's first line carries into "
      "the scene\n";
  const struct {
    const char* name;
    std::string err;
  } cases[] = {
      {"ring.inc", ""},
      {"my ring.inc", ""},
      {"ring-2.inc", ""},
      {"./-o", ""},
      {"-5.inc", ""},
      {"a\nb.inc", "sceneinc: warning: file name 'a\\nb.inc" + line_break},
      {"a\rb.inc", "sceneinc: warning: file name 'a\\rb.inc" + line_break},
      // Not standard output, as a Unix user may expect.
      {"-",
       "sceneinc: warning: file name '-' writes a file named '-'; use "
       "/dev/stdout for standard output\n"},
      {"-\n", "sceneinc: warning: file name '-\\n" + line_break},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    sceneinc::check_file_name(c.name);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
  }
}

// '-' and then a letter, '-' or '?' is an option; a number, a lone '-' and
// a path that merely holds a '-' are not.  On Windows a switch, '/' and
// letters only or "/?", is one too; elsewhere it is a path.
TEST(Option, IsADashThenALetterADashOrAQuestionMark) {
  for (const char* text : {"-o", "-x", "-h", "-Z", "--", "--count=3",
                           "--version.inc", "-?", "-ring.inc"})
    EXPECT_TRUE(sceneinc::is_option(text)) << text;
  for (const char* text : {"-5", "-0", "-", "", "5", "+5", "-.5", "-_x", " -x",
                           "./-o", "ring-2.inc", "-1x"})
    EXPECT_FALSE(sceneinc::is_option(text)) << text;
  for (const char* text : {"/?", "/h", "/HELP", "/v", "/version", "/x"})
    EXPECT_EQ(sceneinc::is_option(text), sceneinc::kSlashSwitches) << text;
  for (const char* text :
       {"/", "//", "/help.inc", "/h2", "/?x", "/-h", "\\help", ".\\help",
        "./help", "/tmp/ring.inc", "C:/h"})
    EXPECT_FALSE(sceneinc::is_option(text)) << text;
}

// A switch is '/' and then letters only, or "/?", on every platform: only
// Windows takes it for one.
TEST(Option, ASlashSwitchIsASlashAndLettersOnly) {
  for (const char* text : {"/?", "/h", "/H", "/help", "/HeLp", "/v", "/x"})
    EXPECT_TRUE(sceneinc::is_slash_switch(text)) << text;
  for (const char* text :
       {"", "/", "h", "-h", "//", "/h/", "/ h", "/h ", "/??", "/?h", "/_h",
        "/h1", "/help.inc", "\\help", ".\\help", "/\xc3\xa9"})
    EXPECT_FALSE(sceneinc::is_slash_switch(text)) << text;
}

// The renderer's own words, from the first to the last of the sorted
// table, are found; names that merely resemble them are not.
TEST(ReservedWords, Lookup) {
  for (const char* word :
       {"aa_level", "box", "cylinder", "light_source", "pi", "sphere_sweep",
        "union", "x", "yes", "z", "atan2", "mesh2", "spiral1", "uint8"})
    EXPECT_TRUE(sceneinc::is_reserved_word(word)) << word;
  for (const char* name :
       {"", "Box", "boxes", "Stays", "Light_Towers", "_", "a", "zz", "union2"})
    EXPECT_FALSE(sceneinc::is_reserved_word(name)) << name;
}

}  // namespace
