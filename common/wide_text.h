// UTF-8, which the tools speak, to and from UTF-16, the text of Windows'
// wide-character calls.  Windows only.
#ifndef SCENEINC_WIDE_TEXT_H_
#define SCENEINC_WIDE_TEXT_H_

#include <string>
#include <string_view>

namespace sceneinc {

// Bytes that are not valid UTF-8, or units that are not valid UTF-16,
// become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace sceneinc

#endif  // SCENEINC_WIDE_TEXT_H_
