// A fresh folder for one test, removed with everything in it afterwards,
// and the small file helpers that the tests share.  Paths are UTF-8
// strings, on Windows as everywhere.
#ifndef SCENEINC_TESTS_TEMP_DIR_H_
#define SCENEINC_TESTS_TEMP_DIR_H_

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#if SCENEINC_HAVE_SYS_SYSMACROS_H
#include <sys/sysmacros.h>
#endif
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// A path from its UTF-8 text: from char8_t text where the library has it
// (C++20 on), where fs::u8path is deprecated; through fs::u8path before.
inline fs::path path_of(const std::string& utf8) {
#ifdef __cpp_lib_char8_t
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return fs::u8path(utf8);
#endif
}

// A path's UTF-8 text as a plain string: u8string() gives std::string in
// C++17 and std::u8string from C++20 on.
inline std::string utf8_of(const fs::path& p) {
  const auto text = p.u8string();
  return std::string(text.begin(), text.end());
}

class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 names(seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path p =
          base / ("sceneinc-test-" + std::to_string(names() % 1000000000));
      std::error_code ec;
      if (fs::create_directory(p, ec)) {
        path_ = utf8_of(p);
        return;
      }
    }
    throw std::runtime_error("cannot make a folder in " + utf8_of(base));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_of(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const {
    return utf8_of(path_of(path_) / path_of(name));
  }

 private:
  std::string path_;
};

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::string bytes;
  std::ifstream in(path_of(path), std::ios::binary);
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  return bytes;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path_of(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

inline void make_folder(const std::string& path) {
  fs::create_directories(path_of(path));
}

// The names in a folder, but for "." and "..", in the folder's order.
inline std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path_of(path), ec))
    names.push_back(utf8_of(e.path().filename()));
  return names;
}

// Empty when `dir` holds the file `name` alone and it has the bytes
// `after`, or, with no `after`, when it holds nothing; else what differs.
inline std::string differs_from_only_file(
    const TempDir& dir, const std::string& name,
    const std::optional<std::string>& after) {
  std::string differs;
  const std::vector<std::string> held = entries(dir.path());
  if (held !=
      (after ? std::vector<std::string>{name} : std::vector<std::string>{}))
    differs = std::to_string(held.size()) + " entries, not " +
              (after ? name + " alone" : std::string("none"));
  if (after) {
    const std::string now = read_file(dir.file(name));
    if (now != *after)
      differs += (differs.empty() ? "" : "; ") + name + " has " +
                 std::to_string(now.size()) + " bytes, not " +
                 std::to_string(after->size());
  }
  return differs;
}

#ifndef _WIN32
// A character device of the test's own in `dir`: 1, 3 is a null device,
// 1, 7 a full one.  A test writes to these, never to the machine's own,
// so that a faulty build that took a device for a file could replace only
// a node in a temporary folder, never /dev/null.  Empty, with `why`
// saying so, where no such node can be made (only the superuser may) or
// opened (a file system mounted nodev).
inline std::string own_device(const TempDir& dir, const std::string& name,
                              unsigned major, unsigned minor,
                              std::string& why) {
  std::string path = dir.file(name);
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) {
    why = "no device node of the test's own (mknod: " +
          std::string(std::strerror(errno)) + "; only the superuser may)";
    return std::string();
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "the device node of the test's own cannot be opened: " +
          std::string(std::strerror(errno)) +
          " (a file system mounted nodev refuses it)";
    return std::string();
  }
  close(fd);
  return path;
}
#endif

// The lines of a CR LF file, without their line breaks.  A final piece
// that is not ended by CR LF is kept as a last line, so that a missing
// break shows up in the comparison.
inline std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

#endif  // SCENEINC_TESTS_TEMP_DIR_H_
