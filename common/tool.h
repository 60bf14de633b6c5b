// What every tool does before its own work: it names itself in its
// diagnostics, takes its arguments as typed, answers a request for its
// help or version, and makes sure the standard streams are open.
#ifndef SCENEINC_TOOL_H_
#define SCENEINC_TOOL_H_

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

// Starts the tool.  It makes argv the command line as typed, in UTF-8,
// and answers a first argument of exactly --help, -h or --version (on
// Windows also /?) on standard output, touching no file: then it returns
// the status to exit with.  Otherwise it returns nothing, and the run goes
// on with the standard streams open, so that no file the run opens can
// take the place of one, and with a failed allocation ending the run in
// one line ("tool: out of memory") and no temporary file.
std::optional<int> start_tool(const Tool& tool, int& argc, char**& argv);

// The tool's help text, as --help shows it.
std::string help_text(const Tool& tool);

// Too few arguments: the tool's usage text on standard output, as it
// stands, and one line on standard error for whoever reads only that.
// Returns kExitUsage.
int usage_error(const Tool& tool, const char* usage);

}  // namespace sceneinc

#endif  // SCENEINC_TOOL_H_
