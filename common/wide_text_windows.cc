/*
 * Converts text between UTF-8 and UTF-16 with two system calls each way: the first measures the
 * result, the second fills a string of that size.
 */
#include <windows.h>

#include "wide_text.h"

namespace sceneinc {

std::wstring widen(std::string_view utf8) {
  // The system call fails on a length of zero, so empty text is answered here.
  if (utf8.empty())
    return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0)
    return std::wstring();
  // No terminator is counted in n, since the length was passed explicitly.
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty())
    return std::string();
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0)
    return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), n, nullptr,
                      nullptr);
  return utf8;
}

}  // namespace sceneinc
