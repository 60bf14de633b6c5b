// The one way the tools speak: trouble as a single line on standard
// error, prefixed with the tool's name, with an exit status that says what
// went wrong; and every text, help and messages alike, written to the
// standard streams through write_stream.
#ifndef SCENEINC_DIAGNOSTICS_H_
#define SCENEINC_DIAGNOSTICS_H_

#include <cstdio>
#include <string_view>

// The compilers that can check a printf-style call against its format
// are asked to; others take the calls as they are.
#if defined(__GNUC__) || defined(__clang__)
#define SCENEINC_PRINTF(format_at, args_at) \
  __attribute__((format(printf, format_at, args_at)))
#else
#define SCENEINC_PRINTF(format_at, args_at)
#endif

namespace sceneinc {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the file could not be written
inline constexpr int kExitUsage = 2;    // bad arguments or environment

// Names the tool at the start of every diagnostic from here on ("sceneinc"
// until then).  start_tool does it before anything can go wrong.
void set_tool_name(const char* name);

// Writes `text` on standard output; false (after a diagnostic) if that
// fails, as on a closed pipe or a full disk.
[[nodiscard]] bool print_text(const char* text);

// Writes `text` whole on `stream` (stdout or stderr); false, with errno
// set, if that fails.  Every message and text of the tools goes through
// here.  On Windows a console gets the text as UTF-16, which it shows in
// any script; anything else gets the UTF-8 bytes, lines ended by CR LF.
#ifdef _WIN32
[[nodiscard]] bool write_stream(std::FILE* stream, std::string_view text);
#else
[[nodiscard]] inline bool write_stream(std::FILE* stream,
                                       std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}
#endif

// "tool: out of memory" and a line break on standard error, allocating
// nothing: for the handler of a failed allocation.
void report_out_of_memory();

// "tool: message" and a line break on standard error, printf style.
void report(const char* format, ...) SCENEINC_PRINTF(1, 2);

// "tool: warning: message" and a line break on standard error.
void warn(const char* format, ...) SCENEINC_PRINTF(1, 2);

}  // namespace sceneinc

#endif  // SCENEINC_DIAGNOSTICS_H_
