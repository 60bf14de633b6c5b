#include "windows_text.h"

// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <vector>

#include "arguments.h"

namespace sceneinc {

std::wstring widen(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0)
    return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), n);
  wide.pop_back();
  return wide;
}

std::string narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0)
    return std::string();
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, utf8.data(), n, nullptr,
                      nullptr);
  utf8.pop_back();
  return utf8;
}

void use_utf8_arguments(int& argc, char**& argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr)
    return;  // keep the code page's arguments: better than none
  // Kept for the whole run: main's argv points into them.
  static std::vector<std::string> text;
  static std::vector<char*> pointers;
  text.clear();
  for (int i = 0; i < n; ++i)
    text.push_back(narrow(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (std::string& t : text)
    pointers.push_back(t.data());
  pointers.push_back(nullptr);
  argc = n;
  argv = pointers.data();
}

}  // namespace sceneinc
