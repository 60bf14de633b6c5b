// The Windows body of file_io.h.  A read or write at an offset goes through
// an OVERLAPPED of that offset, which moves the handle's position: it is
// put back, so that the handle writes on where it stood.
#include <windows.h>

#include <cstdint>
#include <string>

#include "error_text.h"
#include "file_io.h"

namespace sceneinc::io {

namespace {

// The most one call moves: a DWORD's worth, in whole pieces.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

OVERLAPPED at_offset(std::uint64_t at) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return o;
}

// Keeps the handle's position for as long as it lives.
class PositionKept {
 public:
  explicit PositionKept(HANDLE h) : h_(h) {
    const LARGE_INTEGER none{};
    kept_ = SetFilePointerEx(h_, none, &at_, FILE_CURRENT) != 0;
  }
  ~PositionKept() {
    if (kept_)
      SetFilePointerEx(h_, at_, nullptr, FILE_BEGIN);
  }
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER at_{};
  bool kept_ = false;
};

// The one write loop: at `at` where given, else where the handle stands.
int write_loop(HANDLE h, const char* data, std::size_t n,
               const std::uint64_t* at, std::size_t* done) {
  std::uint64_t offset = at != nullptr ? *at : 0;
  while (n > 0) {
    const auto chunk = static_cast<DWORD>(n < kMostAtOnce ? n : kMostAtOnce);
    DWORD written = 0;
    OVERLAPPED o = at_offset(offset);
    if (!WriteFile(h, data, chunk, &written, at != nullptr ? &o : nullptr))
      return last_error();
    if (written == 0)
      return EIO;
    data += written;
    n -= written;
    offset += written;
    if (done != nullptr)
      *done += written;
  }
  return 0;
}

}  // namespace

int write_fully(File f, const char* data, std::size_t n, std::size_t* done) {
  return write_loop(f, data, n, nullptr, done);
}

int write_fully_at(File f, const char* data, std::size_t n, std::uint64_t at,
                   std::size_t* done) {
  const PositionKept kept(f);
  return write_loop(f, data, n, &at, done);
}

int read_at(File f, char* data, std::size_t n, std::uint64_t at,
            std::size_t& got) {
  const PositionKept kept(f);
  got = 0;
  while (got < n) {
    const std::size_t left = n - got;
    const auto chunk =
        static_cast<DWORD>(left < kMostAtOnce ? left : kMostAtOnce);
    DWORD read = 0;
    OVERLAPPED o = at_offset(at + got);
    if (!ReadFile(f, data + got, chunk, &read, &o)) {
      if (GetLastError() == ERROR_HANDLE_EOF)
        break;
      return last_error();
    }
    if (read == 0)
      break;
    got += read;
  }
  return 0;
}

int rewind(File f) {
  const LARGE_INTEGER start{};
  return SetFilePointerEx(f, start, nullptr, FILE_BEGIN) ? 0 : last_error();
}

int size_of(File f, std::uint64_t& size) {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(f, &n))
    return last_error();
  size = static_cast<std::uint64_t>(n.QuadPart);
  return 0;
}

int set_length(File f, std::uint64_t length) {
  const PositionKept kept(f);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f)
             ? 0
             : last_error();
}

// The new length set, which takes the space (wine has no
// FileAllocationInfo); only the bytes past the old end change, and a
// length that cannot be had is put back.
int reserve(File f, std::uint64_t length, bool& grown) {
  grown = false;
  std::uint64_t size = 0;
  if (const int err = size_of(f, size); err != 0)
    return err;
  if (length <= size)
    return 0;
  if (const int err = set_length(f, length); err != 0) {
    static_cast<void>(set_length(f, size));
    return err;
  }
  grown = true;
  return 0;
}

int try_lock(File f, bool& busy) {
  busy = false;
  OVERLAPPED whole{};
  if (LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 MAXDWORD, MAXDWORD, &whole))
    return 0;
  const DWORD error = GetLastError();
  busy = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
  // A run that gives up says so in the system's words.
  return busy ? in_system_words(ERROR_LOCK_VIOLATION) : error_of(error);
}

void unlock(File f) {
  OVERLAPPED whole{};
  UnlockFileEx(f, 0, MAXDWORD, MAXDWORD, &whole);
}

int close_check(File /*f*/) { return 0; }

void pause_ms(unsigned ms) { Sleep(ms); }

int identity_of(File f, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(f, &info))
    return last_error();
  volume = info.dwVolumeSerialNumber;
  index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 |
          info.nFileIndexLow;
  return 0;
}

int delete_by_handle(File f) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(f, FileDispositionInfo, &gone, sizeof gone)
             ? 0
             : last_error();
}

int remove_if_same(const std::wstring& name, std::uint64_t volume,
                   std::uint64_t index, bool empty) {
  const HANDLE h = CreateFileW(
      name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? 0
               : error_of(error);
  }
  std::uint64_t v = 0, i = 0, size = 0;
  int err = identity_of(h, v, i);
  if (err == 0 && v == volume && i == index && empty)
    err = size_of(h, size);
  if (err == 0 && v == volume && i == index && size == 0)
    err = delete_by_handle(h);
  CloseHandle(h);
  return err;
}

void fault_in(char* /*data*/, std::size_t /*size*/) {}

}  // namespace sceneinc::io
