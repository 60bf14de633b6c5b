// Two rules of the Windows file replacement, declared here for its unit
// tests (common/replace_file_windows_test.cc): the tools reach them only
// through replace_file.h.  Windows only.
#ifndef SCENEINC_REPLACE_FILE_WINDOWS_H_
#define SCENEINC_REPLACE_FILE_WINDOWS_H_

#include <string>

namespace sceneinc {

// A system error (GetLastError) as the error value of replace_file.h: the
// errno value that names it, else one that error_text gives in the
// system's own words.
int error_of(unsigned long error);

// Whether the path names a device (NUL, CON, PRN, AUX, COM1 to COM9, LPT1
// to LPT9, with any extension, or a \\.\ name), which takes the text as a
// stream.
bool names_a_device(const std::wstring& path);

}  // namespace sceneinc

#endif  // SCENEINC_REPLACE_FILE_WINDOWS_H_
