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
#include "file_io.h"
#include "wide_text.h"

namespace sceneinc {

namespace {

// The text as UTF-16, the console's own, so that it shows every script
// whatever the console's code page.  0, or the error value.
int write_console(HANDLE h, std::string_view text) {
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
    if (!WriteConsoleW(h, at, static_cast<DWORD>(n), &written, nullptr))
      return last_error();
    if (written == 0)
      return EIO;
    at += written;
    left -= written;
  }
  return 0;
}

// The UTF-8 bytes as they are, each line ended by CR LF, the convention
// of text on Windows.
int write_bytes(HANDLE h, std::string_view text) {
  const std::string bytes = crlf_lines(text);
  return io::write_fully(h, bytes.data(), bytes.size());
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
  const int err =
      GetConsoleMode(h, &mode) ? write_console(h, text) : write_bytes(h, text);
  if (err == 0 || (err == EBADF && stream == stderr))
    return true;
  errno = err;
  return false;
}

}  // namespace sceneinc
