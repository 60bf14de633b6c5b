#include "replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "replace_file_rules.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "file_system.h"
#include "platform_checked.h"
#endif

namespace {

// The temporary file's name keeps at most 200 units of the target's name,
// and never half a character of it, then ".xxxxxx.tmp": a UTF-8 sequence
// or a UTF-16 surrogate pair across the cut is left out whole.
TEST(TempName, KeepsAtMost200UnitsAndWholeCharacters) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes
  const struct {
    std::string name;
    std::size_t kept;
  } narrow[] = {
      {"ring.inc", 8},
      {std::string(200, 'a'), 200},
      {std::string(250, 'a'), 200},
      {std::string(198, 'a') + "\xC3\xA9" + "b", 200},  // é ends at the cut
      {std::string(199, 'a') + "\xC3\xA9" + "b", 199},  // é across it
      {std::string(197, 'a') + emoji + "b", 197},
      {std::string(196, 'a') + emoji + "b", 200},
  };
  const std::regex suffix(R"(\.[0-9a-z]{6}\.tmp)");
  for (const auto& c : narrow) {
    std::uint64_t state = 1;
    const std::string temp =
        sceneinc::temp_name(std::string("dir/"), c.name, state);
    EXPECT_EQ(temp.substr(0, 4 + c.kept), "dir/" + c.name.substr(0, c.kept))
        << c.name.size();
    EXPECT_TRUE(std::regex_match(temp.substr(4 + c.kept), suffix)) << temp;
  }

  // Windows' wide names, as UTF-16 on every platform.
  const std::u16string pair = u"\U0001F600";
  const struct {
    std::u16string name;
    std::size_t kept;
  } wide[] = {
      {std::u16string(250, u'a'), 200},
      {std::u16string(198, u'a') + pair + u"b", 200},
      {std::u16string(199, u'a') + pair + u"b", 199},
  };
  for (const auto& c : wide) {
    std::uint64_t state = 1;
    const std::u16string temp =
        sceneinc::temp_name(std::u16string(u"d\\"), c.name, state);
    EXPECT_EQ(temp.substr(0, 2 + c.kept), u"d\\" + c.name.substr(0, c.kept))
        << c.name.size();
    EXPECT_EQ(temp.size(), 2 + c.kept + 11);
  }
}

#ifndef _WIN32
// The configure checks' results as the build recorded them: where the C
// library is known to have a call, a check that took the fallback is a
// fault of the check, which the build would otherwise pass in silence.
TEST(PlatformChecks, FindWhatTheCLibraryHas) {
#ifdef __linux__
  EXPECT_EQ(SCENEINC_CHECKED_O_PATH, 1);
  EXPECT_EQ(SCENEINC_CHECKED_SYS_STATFS_H, 1);
  EXPECT_EQ(SCENEINC_CHECKED_SYS_XATTR_H, 1);
  // getrandom since glibc 2.25 and musl 1.1.20; statx since glibc 2.28
  // (musl only since 1.2.5: before, the code makes the call itself, with
  // the kernel headers' struct).
  EXPECT_EQ(SCENEINC_CHECKED_GETRANDOM, 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28)
  EXPECT_EQ(SCENEINC_CHECKED_STATX, 1);
#endif
  EXPECT_EQ(SCENEINC_CHECKED_STATX || SCENEINC_CHECKED_STATX_SYSCALL, 1);
#else
  GTEST_SKIP() << "what this system's C library has is not known here";
#endif
}

// The route follows from the facts alone: no file, folder or privilege
// is needed to see each one chosen.
TEST(Route, ChosenFromWhatTheRunFinds) {
  using sceneinc::Route;
  using sceneinc::TargetFacts;
  const auto facts = [](bool regular_file, bool mount_point, bool keeps_entries,
                        int make_error, int carry_error) {
    TargetFacts f;
    f.regular_file = regular_file;
    f.mount_point = mount_point;
    f.keeps_entries = keeps_entries;
    f.make_error = make_error;
    f.carry_error = carry_error;
    return f;
  };
  const struct {
    const char* what;
    TargetFacts facts;
    Route::Way way;
    int error;
  } cases[] = {
      {"a regular file", facts(true, false, false, 0, 0), Route::kReplace, 0},
      {"not a regular file", facts(false, false, false, 0, 0), Route::kInPlace,
       0},
      {"a mount point", facts(true, true, false, 0, 0), Route::kInPlace, 0},
      {"a folder that keeps its entries", facts(true, false, true, 0, 0),
       Route::kInPlace, 0},
      {"no new file allowed", facts(true, false, false, EACCES, 0),
       Route::kInPlace, 0},
      {"no new file permitted", facts(true, false, false, EPERM, 0),
       Route::kInPlace, 0},
      {"a read-only mount", facts(true, false, false, EROFS, 0),
       Route::kInPlace, 0},
      {"a file system that makes no file", facts(true, false, false, ENOENT, 0),
       Route::kInPlace, 0},
      {"no new file supported", facts(true, false, false, ENOTSUP, 0),
       Route::kInPlace, 0},
      {"no new file operation", facts(true, false, false, EOPNOTSUPP, 0),
       Route::kInPlace, 0},
      {"a full disk at the new file", facts(true, false, false, ENOSPC, 0),
       Route::kFail, ENOSPC},
      {"a quota at the new file", facts(true, false, false, EDQUOT, 0),
       Route::kFail, EDQUOT},
      {"an I/O error at the new file", facts(true, false, false, EIO, 0),
       Route::kFail, EIO},
      {"no name left", facts(true, false, false, EEXIST, 0), Route::kFail,
       EEXIST},
      {"an owner not given", facts(true, false, false, 0, EPERM),
       Route::kInPlace, 0},
      {"an ACL not allowed", facts(true, false, false, 0, EACCES),
       Route::kInPlace, 0},
      {"attributes not supported", facts(true, false, false, 0, ENOTSUP),
       Route::kInPlace, 0},
      {"attributes without the operation",
       facts(true, false, false, 0, EOPNOTSUPP), Route::kInPlace, 0},
      {"a full disk at the metadata", facts(true, false, false, 0, ENOSPC),
       Route::kFail, ENOSPC},
      {"a quota at the metadata", facts(true, false, false, 0, EDQUOT),
       Route::kFail, EDQUOT},
      {"an I/O error at the metadata", facts(true, false, false, 0, EIO),
       Route::kFail, EIO},
      {"a read-only mount at the metadata", facts(true, false, false, 0, EROFS),
       Route::kFail, EROFS},
      {"a mount point, whatever follows", facts(true, true, false, ENOSPC, EIO),
       Route::kInPlace, 0},
      {"the new file's error first", facts(true, false, false, ENOSPC, EPERM),
       Route::kFail, ENOSPC},
  };
  for (const auto& c : cases) {
    const Route route = sceneinc::choose_route(c.facts);
    EXPECT_EQ(route.way, c.way) << c.what;
    EXPECT_EQ(route.error, c.error) << c.what;
  }
}

TEST(PlatformChecks, RandomBytesWorkAndDiffer) {
  std::array<unsigned char, 16> a{}, b{};
  ASSERT_TRUE(sceneinc::platform::random_bytes(a.data(), a.size()));
  ASSERT_TRUE(sceneinc::platform::random_bytes(b.data(), b.size()));
  // Every byte is drawn: the two differ at both ends.
  for (const std::size_t at : {std::size_t{0}, std::size_t{8}})
    EXPECT_FALSE(std::equal(a.begin() + at, a.begin() + at + 8, b.begin() + at))
        << "bytes " << at << " to " << at + 7 << " are the same";
}
#endif

#ifdef _WIN32
// A file written in place (here reached through the device namespace,
// \\.\, as any file can be) is cut at its first write, not at the open:
// a run that ends before it writes leaves the old file whole, and a
// shorter text leaves none of a longer one behind.  A file the open made
// goes when the run fails, written into or not, unless another program
// has written into it meanwhile: then it is theirs.
TEST(InPlace, CutAtTheFirstWriteAndNothingMadeLeftByAFailure) {
  const struct {
    const char* what;
    std::optional<std::string> old;
    std::optional<std::string> text;   // written, if any
    std::optional<std::string> other;  // written meanwhile by another
    bool finished;                     // or given up
    std::optional<std::string> after;  // none: no file
  } cases[] = {
      {"an old file, given up before a write", "keep", std::nullopt,
       std::nullopt, false, "keep"},
      {"a longer old file, written", std::string(100000, 'x'), "new\r\n",
       std::nullopt, true, "new\r\n"},
      {"a new file, given up before a write", std::nullopt, std::nullopt,
       std::nullopt, false, std::nullopt},
      {"a new file, given up after a write", std::nullopt, "half", std::nullopt,
       false, std::nullopt},
      {"a new file, written", std::nullopt, "new\r\n", std::nullopt, true,
       "new\r\n"},
      {"a new file another program wrote into, given up", std::nullopt, "half",
       "theirs", false, "theirs"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.file("ring.inc");
    if (c.old)
      write_file(file, *c.old);
    sceneinc::Replacement r;
    ASSERT_EQ(sceneinc::begin_replace(r, ("\\\\.\\" + file).c_str()), 0)
        << c.what;
    EXPECT_TRUE(r.temp.empty()) << c.what << ": not written in place";
    if (c.text) {
      EXPECT_EQ(sceneinc::write_all(r, c.text->data(), c.text->size()), 0);
    }
    if (c.other) {
      const HANDLE h =
          CreateFileA(file.c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
      DWORD written = 0;
      EXPECT_TRUE(WriteFile(h, c.other->data(),
                            static_cast<DWORD>(c.other->size()), &written,
                            nullptr));
      CloseHandle(h);
    }
    if (c.finished)
      EXPECT_EQ(sceneinc::finish_replace(r), 0) << c.what;
    else
      sceneinc::abandon_replace(r);
    EXPECT_EQ(differs_from_only_file(dir, "ring.inc", c.after), "") << c.what;
  }
}
#endif

}  // namespace
