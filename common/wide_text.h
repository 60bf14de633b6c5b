// UTF-8, which the tools speak, to and from UTF-16, the text of Windows'
// wide-character calls, and lines as Windows ends them.  Windows only.
#ifndef SCENEINC_WIDE_TEXT_H_
#define SCENEINC_WIDE_TEXT_H_

#include <string>
#include <string_view>

namespace sceneinc {

// Bytes that are not valid UTF-8, or units that are not valid UTF-16,
// become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Each LF after a CR, the line end of Windows text.  A console is not
// trusted to return the carriage by itself: with
// DISABLE_NEWLINE_AUTO_RETURN set, a bare LF only moves down a line.
template <typename Char>
std::basic_string<Char> crlf_lines(std::basic_string_view<Char> text) {
  std::basic_string<Char> lines;
  lines.reserve(text.size() + 16);
  for (const Char c : text) {
    if (c == Char('\n'))
      lines += Char('\r');
    lines += c;
  }
  return lines;
}

}  // namespace sceneinc

#endif  // SCENEINC_WIDE_TEXT_H_
