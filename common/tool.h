// What every tool does before its own work: it names itself in its
// diagnostics, takes its arguments as typed, answers a request for its
// help or version, and sets up the process: the standard streams open, a
// file size limit reported, a failed allocation one line.
#ifndef SCENEINC_TOOL_H_
#define SCENEINC_TOOL_H_

#include <initializer_list>
#include <optional>
#include <string>

namespace sceneinc {

// What a tool tells about itself.  Its help is `about`, the options every
// tool answers, `notes`, and a pointer to its man page.
struct Tool {
  const char* name;
  const char* about;  // the usage line and what the tool writes
  const char* notes;  // the environment it reads and its exit statuses
};

// True when `arg` asks for the help: --help or -h, and on Windows also
// "/?", "-?", and "/h" or "/help" in any case.
bool asks_for_help(const char* arg);

// Starts the tool.  It makes argv the command line as typed, in UTF-8,
// and answers a first argument that asks for the help, or of exactly
// --version, on standard output, touching no file: then it returns
// the status to exit with.  Otherwise it returns nothing, and the run goes
// on with the standard streams open, so that no file the run opens can
// take the place of one, a file size limit failing a write instead of
// killing the process (SIGXFSZ ignored), and a failed allocation ending
// the run in one line ("tool: out of memory") and no temporary file.
[[nodiscard]] std::optional<int> start_tool(const Tool& tool, int& argc,
                                            char**& argv);

// Refuses an option at any of the argument positions `read`, those a
// tool reads as a file name or a number: the tool has none but those
// start_tool answers.  Returns kExitUsage after one line on standard
// error, "tool: unknown option '--count=3'; try 'tool --help'", before any
// file is touched; else nothing.
[[nodiscard]] std::optional<int> refuse_options(
    const Tool& tool, int argc, char** argv, std::initializer_list<int> read);

// The tool's help text, as --help shows it.
std::string help_text(const Tool& tool);

// Too few arguments: the tool's usage text on standard output, as it
// stands, and one line on standard error for whoever reads only that.
// Returns kExitUsage.
[[nodiscard]] int usage_error(const Tool& tool, const char* usage);

}  // namespace sceneinc

#endif  // SCENEINC_TOOL_H_
