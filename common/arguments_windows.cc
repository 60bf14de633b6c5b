// The Windows body of arguments.h: the command line as typed, in UTF-8.

// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <vector>

#include "arguments.h"
#include "wide_text.h"

namespace sceneinc {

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
