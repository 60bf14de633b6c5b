// The Windows body of diagnostics.h: text to a console as UTF-16, to
// anything else as UTF-8 bytes, lines ended by CR LF.  A failure is the
// system's error as error_text.h gives it.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "diagnostics.h"
#include "error_text.h"
#include "wide_text.h"

namespace sceneinc {

namespace {

// The text as UTF-16, the console's own, so that it shows every script
// whatever the console's code page.
bool write_console(HANDLE h, std::string_view text) {
  const std::wstring wide = crlf_lines<wchar_t>(widen(text));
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
  const std::string bytes = crlf_lines(text);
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
  // A program started without standard error, or with one that is not
  // open, sends its messages nowhere: there is no one to tell.  Without
  // standard output, the text asked for (--help) is not shown, and the run
  // fails as one with a closed output does on POSIX systems.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    if (stream == stderr)
      return true;
    errno = EBADF;
    return false;
  }
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode) ? write_console(h, text) : write_bytes(h, text))
    return true;
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE && stream == stderr)
    return true;
  errno = error_of(error);
  return false;
}

}  // namespace sceneinc
