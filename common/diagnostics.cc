#include "diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "build_info.h"

namespace sceneinc {

namespace {
const char* tool_name = "sceneinc";
}

bool answer_info_request(const Tool& tool, int argc, char** argv,
                         int& status) {
  tool_name = tool.name;
  if (argc < 2)
    return false;
  if (std::strcmp(argv[1], "--help") == 0) {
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
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    report("cannot write to standard output: %s", std::strerror(errno));
    return false;
  }
  return true;
}

void report(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "%s: ", tool_name);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

}  // namespace sceneinc
