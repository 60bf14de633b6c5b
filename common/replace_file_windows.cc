// The Windows form of replace_file.h.  Paths arrive as UTF-8 and go to the
// wide-character calls, so that any name a folder can hold works; the
// names are kept wide from then on, since a name that is not valid UTF-16
// would not survive a trip through UTF-8.  The file is written with
// WriteFile on its own handle, so that a failure reports the system's
// reason, and no standard handle can ever be taken for it.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "replace_file.h"
#include "wide_text.h"

namespace sceneinc {

namespace {

// System errors that no errno value names are passed on above this, so
// that error_text can give the system's own text.
constexpr int kSystemError = 0x10000;

int error_of(DWORD error) {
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
    case ERROR_SUCCESS:
      return EIO;  // a call failed without saying why
    default:
      return kSystemError + static_cast<int>(error & 0xFFFF);
  }
}

int last_error() { return error_of(GetLastError()); }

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

// The temporary file that Ctrl-C, Ctrl-Break or closing the console must
// remove.  The handler runs on a thread of its own, so the name is only
// changed, and read, with the lock held.
SRWLOCK pending_lock = SRWLOCK_INIT;
std::wstring pending;

class PendingHeld {
 public:
  PendingHeld() { AcquireSRWLockExclusive(&pending_lock); }
  ~PendingHeld() { ReleaseSRWLockExclusive(&pending_lock); }
  PendingHeld(const PendingHeld&) = delete;
  PendingHeld& operator=(const PendingHeld&) = delete;
};

BOOL WINAPI remove_pending_and_end(DWORD /*event*/) {
  AcquireSRWLockExclusive(&pending_lock);
  // The file is open with FILE_SHARE_DELETE: it goes when the process
  // ends, even while a write is under way.
  if (!pending.empty())
    DeleteFileW(pending.c_str());
  // The status of a run ended by Ctrl-C, and no return from here: the main
  // thread may be anywhere, so nothing of the C++ runtime runs after this.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

void install_cleanup() {
  static bool installed = false;
  if (!installed)
    installed = SetConsoleCtrlHandler(remove_pending_and_end, TRUE) != 0;
}

// The file itself is cut to nothing at its first write, not here, so that
// a run that ends before it writes (a refused SOURCE_DATE_EPOCH) leaves
// it whole; a device has no end to set.  A file that the open made is
// held by a second handle, one that may delete it (so the first shares
// deletion): a run that then fails removes that very file, whatever has
// become of its name.
int open_in_place(Replacement& r, const std::wstring& path) {
  constexpr DWORD kShare =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, kShare, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return last_error();
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  r.handle = h;
  r.target = path;
  r.truncate = GetFileType(h) == FILE_TYPE_DISK;
  if (made && r.truncate) {
    const HANDLE deletable = ReOpenFile(h, DELETE, kShare, 0);
    if (deletable != INVALID_HANDLE_VALUE)
      r.made = deletable;
  }
  return 0;
}

// Removes the file this run made in place if it holds no more than the run
// wrote into it: anything past that is another writer's.
void remove_made(Replacement& r) {
  LARGE_INTEGER size{}, at{};
  const LARGE_INTEGER none{};
  if (r.handle != nullptr && GetFileSizeEx(r.handle, &size) &&
      SetFilePointerEx(r.handle, none, &at, FILE_CURRENT) &&
      size.QuadPart <= at.QuadPart) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(r.made, FileDispositionInfo, &gone, sizeof gone);
  }
  CloseHandle(r.made);
  r.made = nullptr;
}

}  // namespace

// A standard handle that is not open in this process (a parent may pass
// any value) could be the very value that the file's handle gets, and a
// message would then land in the file.  Dropped before any file is
// opened, such a stream counts as never given.
void open_standard_streams() {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = GetStdHandle(which);
    DWORD flags = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE &&
        !GetHandleInformation(h, &flags))
      SetStdHandle(which, nullptr);
  }
}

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

  install_cleanup();
  std::uint64_t state =
      GetTickCount64() ^
      (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
  const std::wstring folder = folder_of(target), name = name_of(target);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::wstring temp = temp_name(folder, name, state);
    const PendingHeld held;
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      r.handle = h;
      r.target = target;
      pending = temp;
      r.temp = std::move(temp);
      return 0;
    }
    err = last_error();
  }
  // No new file can be made in that folder, but the old one is writable.
  if (exists && err == EACCES)
    return open_in_place(r, target);
  return err;
}

int write_all(Replacement& r, const char* data, std::size_t n) {
  if (r.truncate) {
    if (!SetEndOfFile(r.handle))
      return last_error();
    r.truncate = false;
  }
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(r.handle, data, chunk, &written, nullptr))
      return last_error();
    if (written == 0)
      return EIO;
    data += written;
    n -= written;
  }
  return 0;
}

int finish_replace(Replacement& r) {
  if (r.made != nullptr) {  // written in place, whole: it stays
    CloseHandle(r.made);
    r.made = nullptr;
  }
  int err = CloseHandle(r.handle) ? 0 : last_error();
  r.handle = nullptr;
  if (r.temp.empty())
    return err;
  if (err == 0) {
    // A reader or a concurrent run may hold the target for a moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
      {
        const PendingHeld held;
        if (MoveFileExW(r.temp.c_str(), r.target.c_str(),
                        MOVEFILE_REPLACE_EXISTING)) {
          pending.clear();
          r.temp.clear();
          return 0;
        }
      }
      const DWORD error = GetLastError();
      err = error_of(error);
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        break;
      Sleep(10);
    }
  }
  abandon_replace(r);
  return err;
}

void abandon_replace(Replacement& r) {
  if (r.made != nullptr)
    remove_made(r);
  if (r.handle != nullptr)
    CloseHandle(r.handle);
  r.handle = nullptr;
  if (!r.temp.empty()) {
    const PendingHeld held;
    DeleteFileW(r.temp.c_str());
    if (pending == r.temp)
      pending.clear();
    r.temp.clear();
  }
}

void remove_unfinished_files() {
  // Not waited for: the allocation that failed may have been made while
  // the lock was held, by this very thread.
  if (TryAcquireSRWLockExclusive(&pending_lock) == 0)
    return;
  if (!pending.empty())
    DeleteFileW(pending.c_str());
  ReleaseSRWLockExclusive(&pending_lock);
}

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
