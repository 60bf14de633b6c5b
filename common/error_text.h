// An error as the tools report it, and its text for a message.  An error
// value is an errno value; on Windows it may also be a system error that
// no errno value names, passed on as it is, so that the message gives the
// system's own words for it.  The Windows body: error_text_windows.cc.
#ifndef SCENEINC_ERROR_TEXT_H_
#define SCENEINC_ERROR_TEXT_H_

#ifndef _WIN32
#include <cstring>
#endif

namespace sceneinc {

// What an error value means, for a message.
#ifdef _WIN32
const char* error_text(int error);
#else
inline const char* error_text(int error) { return std::strerror(error); }
#endif

#ifdef _WIN32
// A system error (GetLastError) as an error value: the errno value that
// names it, else one that error_text gives in the system's own words.
[[nodiscard]] int error_of(unsigned long error);

// error_of(GetLastError()).
[[nodiscard]] int last_error();

// A system error as an error value that error_text gives in the system's
// own words, whether or not an errno value names it.
[[nodiscard]] int in_system_words(unsigned long error);
#endif

}  // namespace sceneinc

#endif  // SCENEINC_ERROR_TEXT_H_
