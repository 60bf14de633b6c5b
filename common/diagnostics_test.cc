#include "diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A diagnostic is one line, and nothing in it reaches a terminal as a
// command: C0 and C1 controls, DEL and every byte that is not part of
// valid UTF-8 are shown escaped, and a backslash doubled but on Windows,
// where a path is shown as typed; the rest, in any script, as typed.
TEST(Diagnostics, EscapeWhatATerminalWouldObey) {
  struct Case {
    const char* text;
    const char* shown;
  };
  std::vector<Case> cases = {
      {"ring.inc", "ring.inc"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J", "\\x1b[2J"},
      {"\x7f", "\\x7f"},
      {"\x1f \x01", "\\x1f \\x01"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},  // U+009B, a terminal's CSI
      {"\xc2\x80 \xc2\x9f \xc2\xa0", "\\xc2\\x80 \\xc2\\x9f \xc2\xa0"},
      {"\x9b", "\\x9b"},  // a lone continuation byte
      {"\xc3", "\\xc3"},  // a sequence cut short
      {"\xc3(", "\\xc3("},
      {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong '/'
      {"\xe0\x80\x8a", "\\xe0\\x80\\x8a"},  // an overlong line feed
      {"\xe4\xb8(", "\\xe4\\xb8("},         // its third byte no continuation
      {"\xf0\x9f(\x80", "\\xf0\\x9f(\\x80"},
      {"\xf0\x80\x80\x8a", "\\xf0\\x80\\x80\\x8a"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xff\xfe", "\\xff\\xfe"},
      // Lead bytes past U+10FFFF, and those no UTF-8 has at all.
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
      {"\xf6\x80 \xf7\xbf", "\\xf6\\x80 \\xf7\\xbf"},
      {"\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},
      {"\xfc \xfd \xfe", "\\xfc \\xfd \\xfe"},
      {"\xc0 \xc1\xbf", "\\xc0 \\xc1\\xbf"},
      {"fen\xc3\xaatre \xe4\xb8\xad \xf0\x9f\x98\x80",
       "fen\xc3\xaatre \xe4\xb8\xad \xf0\x9f\x98\x80"},
  };
#ifdef _WIN32
  // A Windows path as typed, its controls still escaped.
  cases.insert(cases.end(), {{"C:\\scenes\\", "C:\\scenes\\"},
                             {"sub dir\\ring two.inc", "sub dir\\ring two.inc"},
                             {"\\\\.\\COM1", "\\\\.\\COM1"},
                             {"\\\x1b", "\\\\x1b"}});
#else
  // A backslash is doubled: the text of an escape is not the byte.
  cases.insert(cases.end(), {{"a\\x1b", "a\\\\x1b"},
                             {"C:\\scenes\\", "C:\\\\scenes\\\\"},
                             {"\\\x1b", "\\\\\\x1b"}});
#endif
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    sceneinc::report("cannot create '%s'", c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("sceneinc: cannot create '") + c.shown + "'\n")
        << c.shown;
    // The same at the very end of the message, where a character's last
    // byte is the message's last.
    testing::internal::CaptureStderr();
    sceneinc::report("%s", c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("sceneinc: ") + c.shown + "\n")
        << c.shown << ", at the end";
  }
}

}  // namespace
