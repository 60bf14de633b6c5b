// The platform's calls on an open file that the file replacement and the
// diagnostics make, each a loop that takes what the system gives until it
// is done: the one write loop of each platform, and the few steps the
// writer in place stands on (in_place.h), with the memory its text takes.
// Each that can fail returns 0 or an error value (error_text.h).
//
// Bodies: file_io_posix.cc, over the file system's hooks of file_system.h,
// and file_io_windows.cc.
#ifndef SCENEINC_FILE_IO_H_
#define SCENEINC_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#ifdef _WIN32
#include <string>
#endif

namespace sceneinc::io {

// A descriptor on POSIX systems, a HANDLE on Windows; and none.
#ifdef _WIN32
using File = void*;
inline constexpr File kNoFile = nullptr;
#else
using File = int;
inline constexpr File kNoFile = -1;
#endif

// Writes all `n` bytes where the file stands, however many writes it
// takes; `done`, where given, counts those written.
[[nodiscard]] int write_fully(File f, const char* data, std::size_t n,
                              std::size_t* done = nullptr);

// The same at `at`, where the file stands left as it was.
[[nodiscard]] int write_fully_at(File f, const char* data, std::size_t n,
                                 std::uint64_t at, std::size_t* done = nullptr);

// Reads up to `n` bytes from `at` into `data`, fewer where the file ends
// first (`got`), where the file stands left as it was.
[[nodiscard]] int read_at(File f, char* data, std::size_t n, std::uint64_t at,
                          std::size_t& got);

// Takes the file back to its start, for write_fully.  A pseudo-file of
// the kernel's that takes no seek (/proc/self/comm) is at its start until
// its first write.
[[nodiscard]] int rewind(File f);

// The file's length.
[[nodiscard]] int size_of(File f, std::uint64_t& size);

// Makes the file `length` bytes long, cutting or growing it.
[[nodiscard]] int set_length(File f, std::uint64_t length);

// Reserves the room for the first `length` bytes, so that writing them
// cannot run out of it, keeping the length where the system can; else
// `grown` says that the file may have grown to `length`.  0 also where
// the file system cannot reserve (NFS before 4.2, some ZFS, macOS): then
// nothing is reserved.
[[nodiscard]] int reserve(File f, std::uint64_t length, bool& grown);

// Takes an exclusive lock of the whole file that every run of these tools
// takes, without waiting: `busy` where another holds it, the error value
// then the one a run that gives up reports.
[[nodiscard]] int try_lock(File f, bool& busy);
void unlock(File f);

// What a file system that writes at the close (NFS) has to say, while the
// file stays open: a duplicate's close.
[[nodiscard]] int close_check(File f);

// Waits `ms` milliseconds.
void pause_ms(unsigned ms);

// Asks for the pages of `size` bytes of fresh memory at `data` at once,
// where the system can (Linux's MADV_POPULATE_WRITE), instead of a fault
// at each page's first write: a file of 3 MB written in place, its text
// in 12 pieces, took some 5% less time (the benchmark's in-place row, 1.31
// times the plain writer against 1.41).  Nothing where it cannot.
void fault_in(char* data, std::size_t size);

#ifdef _WIN32
// The file's volume and index, which tell it from every other file.
[[nodiscard]] int identity_of(File f, std::uint64_t& volume,
                              std::uint64_t& index);

// Marks the open file for deletion: it goes when its last handle closes.
[[nodiscard]] int delete_by_handle(File f);

// Removes the file of that name only while it is still the file of that
// identity (and still empty, if `empty`): one that another program has
// put there since is not the run's to remove.  Gone already is as good as
// removed.
[[nodiscard]] int remove_if_same(const std::wstring& name, std::uint64_t volume,
                                 std::uint64_t index, bool empty);
#endif

}  // namespace sceneinc::io

#endif  // SCENEINC_FILE_IO_H_
