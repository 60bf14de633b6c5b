// The command-line arguments of the tools, read as the tools have to read
// them (a number as atoi does, a name exactly as typed), with a warning on
// standard error for a likely mistake.  A warning changes nothing in the
// file or the exit status: scripts may rely on both.
#ifndef SCENEINC_ARGUMENTS_H_
#define SCENEINC_ARGUMENTS_H_

#include <cstdint>

namespace sceneinc {

// Makes argv the command line as typed, in UTF-8.  On Windows the C
// runtime hands main the arguments in the ANSI code page, which cannot
// hold most names; elsewhere they are the typed bytes already.
#ifdef _WIN32
void use_utf8_arguments(int& argc, char**& argv);
#else
inline void use_utf8_arguments(int& /*argc*/, char**& /*argv*/) {}
#endif

// How a command-line number is read: past leading white space and one
// sign, then the digits up to the first other character.
struct NumberText {
  std::int16_t value;  // wrapped to 16 bits
  const char* digits;  // the first digit, or where one was expected
  const char* end;     // the first character after the digits
  bool in_range;       // -32768..32767 before it was wrapped
};
NumberText read_number(const char* text);

// The value of `text` as read_number reads it, with a warning naming
// `what` (as in "count") when the text has no digits, has text after its
// digits, or is outside -32768..32767 and wraps.
std::int16_t number_argument(const char* what, const char* text);

// number_argument of a count, with a warning too when it is 0 or less,
// which writes an empty union, or 1, a union of one object, which the
// renderer warns of ("Should have at least 2 objects in csg").
std::int16_t count_argument(const char* text);

// Warns of the arguments after the `read` ones a tool reads, the last of
// which is its `last` ("radius", or null when it reads none): they are
// ignored.
void check_extra_arguments(int argc, char** argv, int read, const char* last);

// Warns when `name` is not a name the renderer accepts after #declare: a
// letter or underscore, then letters, digits and underscores, not one of
// its reserved words, and at most 255 characters.
void check_union_name(const char* name);

// Whether this platform's programs take switches, '/' and a word (Windows),
// where elsewhere such text is a path from the root.
#ifdef _WIN32
inline constexpr bool kSlashSwitches = true;
#else
inline constexpr bool kSlashSwitches = false;
#endif

// True when `text` is a switch as Windows programs take them: '/' and then
// letters only, or "/?".  ".\help", "\help" and "/help.inc" are not.
bool is_slash_switch(const char* text);

// True when `text` is written as an option is: '-' and then a letter, '-'
// or '?', and where kSlashSwitches, a slash switch.  The tools have no
// options but those start_tool answers, so where a tool reads a file name
// or a number such text is a mistake that would write a wrong file or one
// of that name.  A number such as -5 is not one, nor a file name given as
// ./-o.
bool is_option(const char* text);

// Warns when a file name holds a line break, which the title line of the
// file would carry into the scene, and when it is "-", which here names a
// file like any other, not standard output.
void check_file_name(const char* name);

// True when `word` is a reserved word of the renderer's scene language.
bool is_reserved_word(const char* word);

}  // namespace sceneinc

#endif  // SCENEINC_ARGUMENTS_H_
