// The Windows form of replace_file.h.  Paths arrive as UTF-8 and go to the
// wide-character calls, so that any name a folder can hold works.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "replace_file.h"
#include "windows_text.h"

namespace sceneinc {

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

// "dir\" or "dir/" of a path, "" of a bare name.
std::wstring folder_of(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

std::wstring name_of(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/:");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// A device (NUL, CON, COM1, ...) or a \\.\ name: written in place.
bool names_a_device(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\.\\") == 0)
    return true;
  std::wstring stem = name_of(path);
  stem = stem.substr(0, stem.find(L'.'));
  for (wchar_t& c : stem)
    c = static_cast<wchar_t>(towupper(c));
  static const wchar_t* const kDevices[] = {L"NUL", L"CON", L"PRN", L"AUX"};
  for (const wchar_t* d : kDevices)
    if (stem == d)
      return true;
  return stem.size() == 4 &&
         (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

int open_in_place(Replacement& r, const std::wstring& path) {
  r.fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                _S_IREAD | _S_IWRITE);
  return r.fd < 0 ? errno : 0;
}

}  // namespace

// The output is never a C runtime descriptor that a standard stream could
// have.
void open_standard_streams() {}

int begin_replace(Replacement& r, const char* path) {
  r = Replacement();
  if (*path == '\0')
    return ENOENT;
  const std::wstring target = widen(path);
  const wchar_t last = target.back();
  if (last == L'\\' || last == L'/' || names_a_device(target))
    return open_in_place(r, target);

  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return EACCES;  // as opening a folder for writing reports it here
  // A read-only file is refused, as writing it in place would be.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return EACCES;

  std::uint64_t state =
      GetTickCount64() ^
      (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
  const std::wstring folder = folder_of(target), name = name_of(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temp = temp_name(folder, name, state);
    r.fd = _wopen(temp.c_str(),
                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
    if (r.fd >= 0) {
      r.target = path;
      r.temp = narrow(temp);
      return 0;
    }
    if (errno != EEXIST)
      break;
  }
  const int err = errno;
  // No new file can be made in that folder, but the old one is writable.
  if (exists && err == EACCES)
    return open_in_place(r, target);
  return err;
}

int write_all(Replacement& r, const char* data, std::size_t n) {
  while (n > 0) {
    const unsigned chunk =
        n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int written = _write(r.fd, data, chunk);
    if (written < 0)
      return errno;
    if (written == 0)
      return EIO;
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return 0;
}

int finish_replace(Replacement& r) {
  int err = _close(r.fd) == 0 ? 0 : errno;
  r.fd = -1;
  if (r.temp.empty())
    return err;
  if (err == 0) {
    const std::wstring temp = widen(r.temp.c_str());
    const std::wstring target = widen(r.target.c_str());
    // A reader or a concurrent run may hold the target for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (MoveFileExW(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING)) {
        r.temp.clear();
        return 0;
      }
      const DWORD error = GetLastError();
      err = errno_of(error);
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        break;
      Sleep(10);
    }
  }
  abandon_replace(r);
  return err;
}

void abandon_replace(Replacement& r) {
  if (r.fd >= 0)
    _close(r.fd);
  r.fd = -1;
  if (!r.temp.empty()) {
    _wunlink(widen(r.temp.c_str()).c_str());
    r.temp.clear();
  }
}

}  // namespace sceneinc
