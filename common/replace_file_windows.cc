// The Windows form of replace_file.h.  Paths arrive as UTF-8 and go to the
// wide-character calls, so that any name a folder can hold works; the
// names are kept wide from then on, since a name that is not valid UTF-16
// would not survive a trip through UTF-8.  The file is written with
// WriteFile on its own handle, so that a failure reports the system's
// reason, and no standard handle can ever be taken for it.
//
// The old file is replaced with ReplaceFileW, which keeps its owner, DACL,
// attributes and named streams; where that is refused, the file is
// written in place as on POSIX systems.  doc/replacing.md has every rule.
#include "replace_file_windows.h"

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

}  // namespace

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
    case ERROR_SUCCESS:
      return EIO;  // a call failed without saying why
    default:
      return kSystemError + static_cast<int>(error & 0xFFFF);
  }
}

namespace {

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

}  // namespace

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

namespace {

// The path as the system resolves it: ReplaceFileW takes no relative
// names (wine refuses them with ERROR_DIRECTORY).
std::wstring full_path(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return path;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n)
    return path;
  full.resize(got);
  return full;
}

bool identity_of(HANDLE h, std::uint32_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info))
    return false;
  volume = info.dwVolumeSerialNumber;
  index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 |
          info.nFileIndexLow;
  return true;
}

bool delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &gone,
                                    sizeof gone) != 0;
}

// Removes the file of that name only while it is still the file of that
// identity, the one this run made: one that another program has put there
// since is not the run's to remove.
void remove_if_same(const std::wstring& name, std::uint32_t volume,
                    std::uint64_t index) {
  const HANDLE h = CreateFileW(
      name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return;
  std::uint32_t v = 0;
  std::uint64_t i = 0;
  if (identity_of(h, v, i) && v == volume && i == index)
    delete_by_handle(h);
  CloseHandle(h);
}

// The temporary file that Ctrl-C, Ctrl-Break or closing the console must
// remove.  The handler runs on a thread of its own, so the name is only
// changed, and read, with the lock held.
SRWLOCK pending_lock = SRWLOCK_INIT;
std::wstring pending;
std::uint32_t pending_volume = 0;  // its identity: only that file goes
std::uint64_t pending_index = 0;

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
    remove_if_same(pending, pending_volume, pending_index);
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

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A disk file written in place gets its text at the end, whole
// (write_in_place), so that a run that ends before (a refused
// SOURCE_DATE_EPOCH) leaves it as it was; a device takes the text as it
// comes.  A file that the open made is held by a second handle, one that
// may delete it (so the first shares deletion): a run that then fails
// removes that very file, whatever has become of its name.
int open_in_place(Replacement& r, const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return last_error();
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  r.handle = h;
  r.target = path;
  r.in_place = GetFileType(h) == FILE_TYPE_DISK;
  if (made && r.in_place) {
    const HANDLE deletable = ReOpenFile(h, DELETE, kShareAll, 0);
    if (deletable != INVALID_HANDLE_VALUE)
      r.made = deletable;
  }
  return 0;
}

// Removes the file this run made in place while it is still empty: a
// failed write has put its old length, nothing, back, and anything in it
// is another writer's.
void remove_made(Replacement& r) {
  LARGE_INTEGER size{};
  if (r.handle != nullptr && GetFileSizeEx(r.handle, &size) &&
      size.QuadPart == 0)
    delete_by_handle(r.made);
  CloseHandle(r.made);
  r.made = nullptr;
}

int write_fully(HANDLE h, const char* data, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr))
      return last_error();
    if (written == 0)
      return EIO;
    data += written;
    n -= written;
  }
  return 0;
}

bool read_fully(HANDLE h, char* data, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(h, data, chunk, &got, nullptr) || got == 0)
      return false;
    data += got;
    n -= got;
  }
  return true;
}

bool seek(HANDLE h, std::uint64_t to) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(to);
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

// How long a run waits for another one's lock on a file written in place:
// 200 tries 25 ms apart, five seconds.  A run writes its file in
// milliseconds, so a lock held longer is not another run's.
constexpr int kLockTries = 200;
constexpr DWORD kLockPause = 25;

// Writes `text` over the file of `h` in place, as the POSIX file does:
// under an exclusive lock that every run of these tools takes, its space
// reserved before the first byte changes (so that a full drive or a quota
// fails the run with the old text whole), the old bytes of the range kept
// where the runner may read them, and put back, with the old length, when
// a write fails.  Ctrl-C waits for the overwrite to end (the handler takes
// the lock held meanwhile).
int write_locked(HANDLE h, const std::string& text, bool readable) {
  OVERLAPPED whole{};
  for (int attempt = 0;; ++attempt) {
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole))
      break;
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
      return error_of(error);
    if (attempt + 1 >= kLockTries)
      return kSystemError + ERROR_LOCK_VIOLATION;  // the system's words
    Sleep(kLockPause);
  }
  int err = 0;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size))
    err = last_error();
  const auto was = static_cast<std::uint64_t>(size.QuadPart);
  const std::uint64_t length = text.size();
  // The new length first, which takes the space (wine has no
  // FileAllocationInfo); only the bytes past the old end change.
  if (err == 0 && length > was && (!seek(h, length) || !SetEndOfFile(h))) {
    err = last_error();
    if (seek(h, was))
      SetEndOfFile(h);
  }
  // Only the bytes the text overwrites change before the end is set: the
  // tail of a longer old file stays until the text is whole.
  std::string kept;
  bool restorable = false;
  if (err == 0 && readable) {
    kept.resize(static_cast<std::size_t>(length < was ? length : was));
    restorable = seek(h, 0) && read_fully(h, kept.data(), kept.size());
  }
  if (err == 0) {
    const PendingHeld held;
    if (!seek(h, 0))
      err = last_error();
    if (err == 0)
      err = write_fully(h, text.data(), text.size());
    if (err == 0 && !SetEndOfFile(h))
      err = last_error();
    if (err != 0 && restorable && seek(h, 0) &&
        write_fully(h, kept.data(), kept.size()) == 0 && seek(h, was))
      SetEndOfFile(h);
  }
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  return err;
}

// write_locked through a handle to the same file that may read it too
// (ReOpenFile opens the very file of `h`), so that the old bytes can be
// kept; where the runner may write the file but not read it, the lock
// and the reservation are its protection.
int write_in_place(HANDLE h, const std::string& text) {
  const HANDLE both = ReOpenFile(h, GENERIC_READ | GENERIC_WRITE, kShareAll, 0);
  if (both == INVALID_HANDLE_VALUE)
    return write_locked(h, text, false);
  const int err = write_locked(both, text, true);
  CloseHandle(both);
  return err;
}

// The text of the temporary file, for a target it cannot replace.
int read_temp(const std::wstring& temp, std::string& text) {
  const HANDLE h = CreateFileW(temp.c_str(), GENERIC_READ, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return last_error();
  LARGE_INTEGER size{};
  int err = GetFileSizeEx(h, &size) ? 0 : last_error();
  if (err == 0) {
    text.resize(static_cast<std::size_t>(size.QuadPart));
    if (!read_fully(h, text.data(), text.size()))
      err = last_error();
  }
  CloseHandle(h);
  return err;
}

// ReplaceFileW refused the new file the old one's owner, DACL or
// attributes: the text goes into the old file itself, taken from the
// temporary file.  The old file is opened with the right to delete it
// first, which a reader that shares no deletion refuses (retry: it holds
// the file as it held the replacement); without that right, for writing
// alone.
int copy_in_place(Replacement& r, bool& retry) {
  HANDLE h =
      CreateFileW(r.target.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(r.target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    retry = GetLastError() == ERROR_SHARING_VIOLATION;
    return last_error();
  }
  int err = read_temp(r.temp, r.text);
  if (err == 0)
    err = write_in_place(h, r.text);
  CloseHandle(h);
  return err;
}

// The seed of a run's temporary names.  They need not be secret, only
// unlikely to meet: CREATE_NEW never opens a file that is there, so a
// name taken costs one more try.  The tick count tells runs apart in
// time, the process ID runs started in the same millisecond.
std::uint64_t name_seed() {
  return GetTickCount64() ^
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
}

// A new, empty file beside the target, its name in `name`: the backup name
// that ReplaceFileW moves the old file to.  Given none, wine's makes one
// of its own, and leaves it behind when the replacement fails.
bool make_backup(const Replacement& r, std::wstring& name,
                 std::uint32_t& volume, std::uint64_t& index) {
  std::uint64_t state = name_seed() + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temp_name(folder_of(r.target), name_of(r.target), state);
    const HANDLE h =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const bool known = identity_of(h, volume, index);
      CloseHandle(h);
      if (known)
        return true;
      DeleteFileW(name.c_str());
      return false;
    }
    if (GetLastError() != ERROR_FILE_EXISTS)
      return false;
  }
  return false;
}

// Puts the closed temporary file in place of the target: ReplaceFileW for
// a file that is there, which gives the new file the old one's owner,
// DACL, attributes and named streams; a move for a new name.  A reader or
// a concurrent run may hold the target for a moment: tried again 50
// times, 10 ms apart.
int put_in_place(Replacement& r) {
  const std::wstring target = full_path(r.target), temp = full_path(r.temp);
  int err = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    DWORD error = ERROR_SUCCESS;
    bool retry = true;
    {
      const PendingHeld held;
      std::wstring backup;
      std::uint32_t volume = 0;
      std::uint64_t index = 0;
      if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES ||
          !make_backup(r, backup, volume, index)) {
        error = ERROR_FILE_NOT_FOUND;  // no old file, or no room beside it
      } else {
        backup = full_path(backup);
        if (ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), 0,
                         nullptr, nullptr)) {
          DeleteFileW(backup.c_str());  // the old file, now replaced
          pending.clear();
          return 0;
        }
        error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
          // The old file is under the backup name, the new one under its
          // own: the old one goes back.
          MoveFileExW(backup.c_str(), target.c_str(), 0);
        else
          remove_if_same(backup, volume, index);
      }
      // No old file: a new name, or one removed since.
      if (error == ERROR_FILE_NOT_FOUND) {
        if (MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING)) {
          pending.clear();
          return 0;
        }
        error = GetLastError();
      }
    }
    err = error_of(error);
    if (error == ERROR_ACCESS_DENIED) {
      retry = false;
      err = copy_in_place(r, retry);
      if (err == 0)
        r.in_place = true;  // the temporary file is left to remove
    } else if (error != ERROR_SHARING_VIOLATION &&
               error != ERROR_UNABLE_TO_REMOVE_REPLACED) {
      retry = false;
    }
    if (!retry)
      return err;
    Sleep(10);
  }
  return err;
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
  std::uint64_t state = name_seed();
  const std::wstring folder = folder_of(target), name = name_of(target);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::wstring temp = temp_name(folder, name, state);
    const PendingHeld held;
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (!identity_of(h, r.temp_volume, r.temp_index)) {
        err = last_error();
        delete_by_handle(h);
        CloseHandle(h);
        return err;
      }
      r.handle = h;
      r.target = target;
      pending = temp;
      pending_volume = r.temp_volume;
      pending_index = r.temp_index;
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
  if (r.in_place) {
    r.text.append(data, n);
    return 0;
  }
  return write_fully(r.handle, data, n);
}

int finish_replace(Replacement& r) {
  if (r.in_place) {
    const int err = write_in_place(r.handle, r.text);
    if (err != 0) {
      abandon_replace(r);
      return err;
    }
  }
  if (r.made != nullptr) {  // written in place, whole: it stays
    CloseHandle(r.made);
    r.made = nullptr;
  }
  int err = CloseHandle(r.handle) ? 0 : last_error();
  r.handle = nullptr;
  if (r.temp.empty())
    return err;
  if (err == 0)
    err = put_in_place(r);
  if (err == 0) {
    if (r.in_place)
      abandon_replace(r);
    r.temp.clear();
    return 0;
  }
  abandon_replace(r);
  return err;
}

void abandon_replace(Replacement& r) {
  if (r.made != nullptr)
    remove_made(r);
  if (r.handle != nullptr) {
    // Still open: the temporary file, whatever its name is now.
    if (!r.temp.empty())
      delete_by_handle(r.handle);
    CloseHandle(r.handle);
  } else if (!r.temp.empty()) {
    remove_if_same(r.temp, r.temp_volume, r.temp_index);
  }
  r.handle = nullptr;
  if (!r.temp.empty()) {
    const PendingHeld held;
    if (pending == r.temp)
      pending.clear();
    r.temp.clear();
  }
  r.text.clear();
}

void remove_unfinished_files() {
  // Not waited for: the allocation that failed may have been made while
  // the lock was held, by this very thread.
  if (TryAcquireSRWLockExclusive(&pending_lock) == 0)
    return;
  if (!pending.empty())
    remove_if_same(pending, pending_volume, pending_index);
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
