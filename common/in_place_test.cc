#include "in_place.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <string>

#include "temp_dir.h"

namespace {

constexpr std::size_t kPiece = sceneinc::InPlaceText::kPiece;

// `n` bytes that tell each position from its neighbours, and one text from
// another by `seed`.
std::string bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return s;
}

sceneinc::io::File open_file(const std::string& path, bool readable) {
#ifdef _WIN32
  const HANDLE h = CreateFileA(
      path.c_str(), readable ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? sceneinc::io::kNoFile : h;
#else
  return open(path.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CLOEXEC);
#endif
}

void close_file(sceneinc::io::File f) {
#ifdef _WIN32
  CloseHandle(f);
#else
  close(f);
#endif
}

// The text is kept as it comes, in pieces, whatever the sizes it comes in
// and however it is taken: appended, or read into its room.
TEST(InPlaceText, KeepsEveryByteAcrossPieces) {
  const std::string text = bytes(2 * kPiece + 17, 'a');
  for (const std::size_t step : {std::size_t{1000}, kPiece, kPiece + 1}) {
    sceneinc::InPlaceText kept;
    for (std::size_t at = 0; at < text.size(); at += step)
      kept.append(text.data() + at, std::min(step, text.size() - at));
    EXPECT_EQ(kept.size(), text.size()) << step;
  }
  sceneinc::InPlaceText read;
  std::size_t room = 0;
  char* to = read.room(room);
  ASSERT_EQ(room, kPiece);
  to[0] = 'x';
  read.grew(1);
  read.room(room);
  EXPECT_EQ(room, kPiece - 1);
  EXPECT_EQ(read.size(), 1u);
}

// Written over an old text shorter, as long and longer, within a piece and
// across several (where the pieces written hold the old bytes of those
// that follow), with the old bytes kept or, for a runner that may not read
// the file, not: the file ends as the new text, whole and cut to its
// length.
TEST(InPlace, TheFileEndsAsTheNewText) {
  const struct {
    std::size_t old_size, new_size;
  } sizes[] = {
      {0, 10},
      {100, 10},
      {10, 100},
      {kPiece, kPiece},
      {kPiece + 1, 2 * kPiece + 5},
      {3 * kPiece + 9, 2 * kPiece + 5},
      {2 * kPiece + 5, 3 * kPiece},
      {5, 3 * kPiece},
  };
  for (const auto& c : sizes) {
    for (const bool readable : {true, false}) {
      const std::string what = std::to_string(c.old_size) + " bytes by " +
                               std::to_string(c.new_size) +
                               (readable ? "" : ", the old bytes not kept");
      TempDir dir;
      const std::string path = dir.file("f");
      write_file(path, bytes(c.old_size, 'o'));
      const std::string fresh = bytes(c.new_size, 'n');
      sceneinc::InPlaceText text;
      text.append(fresh.data(), fresh.size());
      const sceneinc::io::File f = open_file(path, readable);
      ASSERT_NE(f, sceneinc::io::kNoFile) << what;
      bool lost = true;
      EXPECT_EQ(sceneinc::write_in_place(
                    f, readable ? f : sceneinc::io::kNoFile, text, lost),
                0)
          << what;
      close_file(f);
      EXPECT_FALSE(lost) << what;
      EXPECT_TRUE(read_file(path) == fresh) << what;
    }
  }
}

}  // namespace
