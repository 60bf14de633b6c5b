#include "diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "build_info.h"

namespace sceneinc {

namespace {
const char* tool_name = "sceneinc";
}

void set_tool_name(const char* name) { tool_name = name; }

bool answer_info_request(const Tool& tool, int argc, char** argv, int& status) {
  if (argc < 2)
    return false;
  bool help = std::strcmp(argv[1], "--help") == 0;
#ifdef _WIN32
  help = help || std::strcmp(argv[1], "/?") == 0;  // the Windows way to ask
#endif
  if (help) {
    status = print_text(tool.help) ? kExitOk : kExitFailure;
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %s\n", tool.name, kVersion);
    status = print_text(line) ? kExitOk : kExitFailure;
    return true;
  }
  return false;
}

bool print_text(const char* text) {
  if (!write_stream(stdout, text)) {
    report("cannot write to standard output: %s", std::strerror(errno));
    return false;
  }
  return true;
}

namespace {

__attribute__((format(printf, 2, 0))) void vreport(const char* prefix,
                                                   const char* format,
                                                   std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string message(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0)
    std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);

  // A diagnostic is one line whatever a file name or a setting holds: a
  // control character in it is shown escaped, never sent to the terminal.
  std::string line = std::string(tool_name) + ": " + prefix;
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      line += hex;
    } else {
      line += c;
    }
  }
  line += '\n';
  write_stream(stderr, line);
}

}  // namespace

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
