// The Windows form of replace_file.h.  Paths arrive as UTF-8 and go to the
// wide-character calls, so that any name a folder can hold works; the
// names are kept wide from then on, since a name that is not valid UTF-16
// would not survive a trip through UTF-8.  The file is written with
// WriteFile on its own handle, so that a failure reports the system's
// reason, and no standard handle can ever be taken for it.
//
// The old file is replaced with ReplaceFileW, which keeps its owner, DACL,
// attributes and named streams; where that is refused, the file is
// written in place by the writer POSIX systems use too (in_place.h).
// What a failed or stopped run removes is noted in unfinished_files.h.
// doc/replacing.md has every rule.
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "error_text.h"
#include "file_io.h"
#include "in_place.h"
#include "replace_file.h"
#include "replace_file_rules.h"
#include "unfinished_files.h"
#include "wide_text.h"

namespace sceneinc {

namespace {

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

using unfinished::SignalsHeld;

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A reader or a concurrent run may hold the target for a moment: the
// replacement is tried this many times, this far apart.
constexpr int kReplaceTries = 50;
constexpr unsigned kReplacePauseMs = 10;

// The path as the system resolves it, for each of ReplaceFileW's three
// names.  Wine 8 takes relative names as well; full ones leave no doubt
// which folder each name is read against, on any version.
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

// A disk file written in place gets its text at the end, whole
// (write_in_place), so that a run that ends before (a refused
// SOURCE_DATE_EPOCH) leaves it as it was; a device takes the text as it
// comes.  A file that the open made is noted, to be removed while it is
// still empty if the run fails.  The open is not held from the cleanup: a
// device may take its time to open.
int open_in_place(Replacement& r, const std::wstring& path) {
  unfinished::catch_cleanup_signals();
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return last_error();
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  r.handle = h;
  r.target = path;
  r.in_place_file = GetFileType(h) == FILE_TYPE_DISK;
  std::uint64_t volume = 0, index = 0;
  if (made && r.in_place_file && io::identity_of(h, volume, index) == 0)
    unfinished::note_made({path.c_str(), volume, index});
  return 0;
}

// The gathered text over the file of `h`, through a handle to the same
// file that may read it too (ReOpenFile opens the very file of `h`), so
// that the old bytes can be kept: a byte-range lock holds against other
// handles of the process as well, so the lock, the reads and the writes
// go through that one handle.  Where the runner may write the file but
// not read it, the lock and the reservation are its protection.
int write_text_in_place(HANDLE h, Replacement& r) {
  const HANDLE both = ReOpenFile(h, GENERIC_READ | GENERIC_WRITE, kShareAll, 0);
  if (both == INVALID_HANDLE_VALUE)
    return write_in_place(h, io::kNoFile, r.text, r.old_text_lost);
  const int err = write_in_place(both, both, r.text, r.old_text_lost);
  CloseHandle(both);
  return err;
}

// The text of the temporary file, for a target it cannot replace.
int read_temp(const std::wstring& temp, InPlaceText& text) {
  const HANDLE h = CreateFileW(temp.c_str(), GENERIC_READ, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return last_error();
  int err = 0;
  for (;;) {
    std::size_t room = 0;
    char* to = text.room(room);
    std::size_t got = 0;
    err = io::read_at(h, to, room, text.size(), got);
    if (err != 0 || got == 0)
      break;
    text.grew(got);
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
    err = write_text_in_place(h, r);
  r.text.clear();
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
                 std::uint64_t& volume, std::uint64_t& index) {
  std::uint64_t state = name_seed() + 1;
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    name = temp_name(folder_of(r.target), name_of(r.target), state);
    const HANDLE h =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const bool known = io::identity_of(h, volume, index) == 0;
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
// DACL, attributes and named streams; a move for a new name.  Where
// ReplaceFileW is refused, the text is written in place, and the
// temporary file stays noted, to be removed.
int put_in_place(Replacement& r) {
  const std::wstring target = full_path(r.target), temp = full_path(r.temp);
  int err = 0;
  for (int attempt = 0; attempt < kReplaceTries; ++attempt) {
    if (attempt > 0)
      io::pause_ms(kReplacePauseMs);
    DWORD error = ERROR_SUCCESS;
    bool retry = true;
    {
      const SignalsHeld held;
      std::wstring backup;
      std::uint64_t volume = 0, index = 0;
      if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES ||
          !make_backup(r, backup, volume, index)) {
        error = ERROR_FILE_NOT_FOUND;  // no old file, or no room beside it
      } else {
        backup = full_path(backup);
        if (ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), 0,
                         nullptr, nullptr)) {
          DeleteFileW(backup.c_str());  // the old file, now replaced
          unfinished::forget_temp();
          return 0;
        }
        error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
          // The old file is under the backup name, the new one under its
          // own: the old one goes back.
          MoveFileExW(backup.c_str(), target.c_str(), 0);
        else
          static_cast<void>(io::remove_if_same(backup, volume, index, false));
      }
      // No old file: a new name, or one removed since.
      if (error == ERROR_FILE_NOT_FOUND) {
        if (MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING)) {
          unfinished::forget_temp();
          return 0;
        }
        error = GetLastError();
      }
    }
    err = error_of(error);
    if (error == ERROR_ACCESS_DENIED) {
      retry = false;
      err = copy_in_place(r, retry);
    } else if (error != ERROR_SHARING_VIOLATION &&
               error != ERROR_UNABLE_TO_REMOVE_REPLACED) {
      retry = false;
    }
    if (!retry)
      return err;
  }
  return err;
}

}  // namespace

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

  unfinished::catch_cleanup_signals();
  std::uint64_t state = name_seed();
  const std::wstring folder = folder_of(target), name = name_of(target);
  int err = EEXIST;
  for (int attempt = 0; attempt < kTempNameTries && err == EEXIST; ++attempt) {
    std::wstring temp = temp_name(folder, name, state);
    const SignalsHeld held;
    const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::uint64_t volume = 0, index = 0;
      err = io::identity_of(h, volume, index);
      if (err != 0) {
        static_cast<void>(io::delete_by_handle(h));
        CloseHandle(h);
        return err;
      }
      r.handle = h;
      r.target = target;
      unfinished::note_temp({temp.c_str(), volume, index});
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
  if (r.in_place_file) {
    r.text.append(data, n);
    return 0;
  }
  return io::write_fully(r.handle, data, n);
}

int finish_replace(Replacement& r) {
  int err = r.in_place_file ? write_text_in_place(r.handle, r) : 0;
  if (err == 0 && r.in_place_file)  // written in place, whole: it stays
    unfinished::forget_made();
  if (err == 0) {
    err = CloseHandle(r.handle) ? 0 : last_error();
    r.handle = nullptr;
  }
  if (err == 0 && !r.temp.empty())
    err = put_in_place(r);
  abandon_replace(r);
  return err;
}

void abandon_replace(Replacement& r) {
  {
    const SignalsHeld held;
    if (r.handle != nullptr) {
      // Still open: the temporary file, whatever its name is now.
      if (!r.temp.empty()) {
        static_cast<void>(io::delete_by_handle(r.handle));
        unfinished::forget_temp();
      }
      CloseHandle(r.handle);
    }
    r.handle = nullptr;
    unfinished::remove_all();
  }
  r.temp.clear();
  r.in_place_file = false;
  r.text.clear();
}

}  // namespace sceneinc
