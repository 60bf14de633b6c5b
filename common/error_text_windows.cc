// The Windows body of error_text.h: the one map of the system's errors to
// errno values, and the system's own words for the rest.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error_text.h"
#include "wide_text.h"

namespace sceneinc {

namespace {

// System errors that no errno value names are passed on above this, so
// that error_text can give the system's own text.
constexpr int kSystemError = 0x10000;

}  // namespace

int in_system_words(unsigned long error) {
  return kSystemError + static_cast<int>(error & 0xFFFF);
}

int error_of(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_NAME:
      return EINVAL;  // a name the file system cannot hold
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_SUCCESS:
      return EIO;  // a call failed without saying why
    default:
      return in_system_words(error);
  }
}

int last_error() { return error_of(GetLastError()); }

const char* error_text(int error) {
  if (error < kSystemError)
    return std::strerror(error);
  // The system's own words, in its language, as one line without the
  // full stop that its messages end with.
  static std::string text;
  wchar_t* message = nullptr;
  const DWORD code = static_cast<DWORD>(error - kSystemError);
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring wide = n > 0 ? std::wstring(message, n) : std::wstring();
  LocalFree(message);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' ||
                           wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  text = wide.empty() ? "system error " + std::to_string(code) : narrow(wide);
  return text.c_str();
}

}  // namespace sceneinc
