#include "tool.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "arguments.h"
#include "build_info.h"
#include "diagnostics.h"
#include "standard_streams.h"
#include "unfinished_files.h"

namespace sceneinc {

namespace {

#ifdef _WIN32
// The zip holds no man pages: the README beside the program says more.
constexpr const char* kMorePage = "README.txt beside ";
constexpr const char* kMoreEnd = ".exe.\n";
#else
constexpr const char* kMorePage = "";
constexpr const char* kMoreEnd = "(1).\n";
#endif

// Whether `text` is `lower`, a word in lower case, in any case.
bool is_word(const char* text, const char* lower) {
  for (; *text != '\0' && *lower != '\0'; ++text, ++lower)
    if (*text != *lower && *text != *lower - 'a' + 'A')
      return false;
  return *text == *lower;
}

// A failed allocation ends the run with one line, not the runtime's
// report of an uncaught exception, and leaves no temporary file.  Nothing
// here allocates.
[[noreturn]] void out_of_memory() {
  unfinished::remove_all();
  report_out_of_memory();
  std::_Exit(kExitFailure);
}

// What the process needs before its run touches a file: the standard
// streams open, a file size limit (ulimit -f) that fails the write, which
// is reported, instead of killing the process without a word, and a
// failed allocation made one line.
void set_up_process() {
  open_standard_streams();
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::set_new_handler(out_of_memory);
}

}  // namespace

bool asks_for_help(const char* arg) {
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
    return true;
  // Windows users type a switch in any case, and its programs take "-?"
  // too.
  return kSlashSwitches &&
         (std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0 ||
          (is_slash_switch(arg) &&
           (is_word(arg + 1, "h") || is_word(arg + 1, "help"))));
}

std::string help_text(const Tool& tool) {
  const char* options = kSlashSwitches ? "  -h, --help, /?  show this text\n"
                                         "  --version       show the version\n"
                                       : "  -h, --help  show this text\n"
                                         "  --version   show the version\n";
  return std::string(tool.about) + "\n" + options + "\n" + tool.notes +
         "\nSee " + kMorePage + tool.name + kMoreEnd;
}

std::optional<int> start_tool(const Tool& tool, int& argc, char**& argv) {
  set_tool_name(tool.name);
  use_utf8_arguments(argc, argv);
  // Answered before the standard streams are made sure of: the answer
  // opens no file, and an output that is closed must fail it, not take it
  // in a stand-in's place.
  if (argc >= 2 && asks_for_help(argv[1]))
    return print_text(help_text(tool).c_str()) ? kExitOk : kExitFailure;
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    const std::string line = std::string(tool.name) + " " + kVersion + "\n";
    return print_text(line.c_str()) ? kExitOk : kExitFailure;
  }
  set_up_process();
  return std::nullopt;
}

std::optional<int> refuse_options(const Tool& tool, int argc, char** argv,
                                  std::initializer_list<int> read) {
  for (const int at : read)
    if (at < argc && is_option(argv[at])) {
      report("unknown option '%s'; try '%s --help'", argv[at], tool.name);
      return kExitUsage;
    }
  return std::nullopt;
}

int usage_error(const Tool& tool, const char* usage) {
  // A usage text that cannot be shown is said so; the status stays that of
  // the usage.
  static_cast<void>(print_text(usage));
  report("missing arguments; try '%s --help'", tool.name);
  return kExitUsage;
}

}  // namespace sceneinc
