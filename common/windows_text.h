// Text between the tools, which speak UTF-8, and Windows' wide-character
// calls.  Windows only.
#ifndef SCENEINC_WINDOWS_TEXT_H_
#define SCENEINC_WINDOWS_TEXT_H_

#include <string>

namespace sceneinc {

std::wstring widen(const char* utf8);
std::string narrow(const std::wstring& wide);

}  // namespace sceneinc

#endif  // SCENEINC_WINDOWS_TEXT_H_
