#include "windows_text.h"

// windows.h first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "diagnostics.h"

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

namespace {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty())
    return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

// The text as UTF-16, the console's own, so that it shows every script
// whatever the console's code page.
bool write_console(HANDLE h, std::string_view text) {
  std::wstring wide;
  for (const wchar_t c : widen(text)) {
    if (c == L'\n')
      wide += L'\r';
    wide += c;
  }
  const wchar_t* at = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    // Pieces of a size every console takes, never splitting a surrogate
    // pair.
    std::size_t n = left < 8192 ? left : 8192;
    if (n < left && at[n] >= 0xDC00 && at[n] <= 0xDFFF)
      --n;
    DWORD written = 0;
    if (!WriteConsoleW(h, at, static_cast<DWORD>(n), &written, nullptr) ||
        written == 0)
      return false;
    at += written;
    left -= written;
  }
  return true;
}

// The UTF-8 bytes as they are, each line ended by CR LF, the convention
// of text on Windows.
bool write_bytes(HANDLE h, std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 16);
  for (const char c : text) {
    if (c == '\n')
      bytes += '\r';
    bytes += c;
  }
  std::string_view left = bytes;
  while (!left.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, left.data(), static_cast<DWORD>(left.size()), &written,
                   nullptr) ||
        written == 0)
      return false;
    left.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool write_stream(std::FILE* stream, std::string_view text) {
  const HANDLE h =
      GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  // A program started without the stream sends its text nowhere, as to
  // NUL: there is no one to tell.
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return true;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode) ? write_console(h, text) : write_bytes(h, text))
    return true;
  switch (GetLastError()) {
    case ERROR_INVALID_HANDLE:
      return true;  // a stream that is not open: as one never given
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      errno = EPIPE;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
  return false;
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
