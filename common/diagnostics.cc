#include "diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "error_text.h"

namespace sceneinc {

namespace {

const char* tool_name = "sceneinc";

// Whether a backslash is doubled in a message, so that no name reads like
// the escape of another.  Not on Windows, where it parts a path's folders
// and a path is shown as the user typed it: no file name there holds a
// control character that its escape could be taken for.
#ifdef _WIN32
constexpr bool kDoubleBackslash = false;
#else
constexpr bool kDoubleBackslash = true;
#endif

// The length of the UTF-8 sequence that starts `text`, or 0 where the
// bytes are not one: a stray or missing continuation byte, an overlong
// form, a surrogate, or a value past U+10FFFF.
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned lead = byte(0);
  std::size_t n = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() < n || byte(1) < low || byte(1) > high)
    return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
  return n;
}

void append_hex(std::string& line, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  line += hex;
}

void append_escaped(std::string& line, std::string_view text) {
  // A diagnostic is one line whatever a file name or a setting holds, and
  // nothing in it reaches the terminal as a command: control characters,
  // C0 and C1 alike, are shown escaped, and so is every byte that is not
  // part of valid UTF-8, which a terminal might read as one.
  while (!text.empty()) {
    const char c = text[0];
    const std::size_t n = sequence_length(text);
    const auto second = n == 2 ? static_cast<unsigned char>(text[1]) : 0u;
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\\' && kDoubleBackslash) {
      line += "\\\\";
    } else if (n == 0 || (n == 1 && (static_cast<unsigned char>(c) < 0x20 ||
                                     c == 0x7F))) {
      append_hex(line, static_cast<unsigned char>(c));
    } else if (n == 2 && static_cast<unsigned char>(c) == 0xC2 &&
               second < 0xA0) {
      append_hex(line, 0xC2);  // U+0080 to U+009F
      append_hex(line, static_cast<unsigned char>(second));
    } else {
      line.append(text.data(), n);
    }
    text.remove_prefix(n == 0 ? 1 : n);
  }
}

SCENEINC_PRINTF(2, 0)
void vreport(const char* prefix, const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0)
    std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);

  std::string line = std::string(tool_name) + ": " + prefix;
  append_escaped(line, message);
  line += '\n';
  // A message that cannot be written has no one left to tell.
  static_cast<void>(write_stream(stderr, line));
}

}  // namespace

void set_tool_name(const char* name) { tool_name = name; }

bool print_text(const char* text) {
  if (!write_stream(stdout, text)) {
    report("cannot write to standard output: %s", error_text(errno));
    return false;
  }
  return true;
}

// Standard error is unbuffered: the line is written as it stands.
void report_out_of_memory() {
  std::fputs(tool_name, stderr);
  std::fputs(": out of memory\n", stderr);
}

void report(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport("", format, args);
  va_end(args);
}

void warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vreport("warning: ", format, args);
  va_end(args);
}

}  // namespace sceneinc
