#include <gtest/gtest.h>

#include <string>

#include "wide_text.h"

namespace {

// Every line ends in CR LF, in the console's UTF-16 as in bytes, so that
// a console that does not return the carriage at a bare LF
// (DISABLE_NEWLINE_AUTO_RETURN) still starts each line at its left edge.
TEST(WideText, EachLineEndsInCrLf) {
  const struct {
    std::string text, lines;
  } cases[] = {
      {"", ""},
      {"one line\n", "one line\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no end", "no end"},
      {"été\n", "été\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sceneinc::crlf_lines<char>(c.text), c.lines) << c.text;
    EXPECT_EQ(sceneinc::crlf_lines<wchar_t>(sceneinc::widen(c.text)),
              sceneinc::widen(c.lines))
        << c.text;
  }
}

}  // namespace
