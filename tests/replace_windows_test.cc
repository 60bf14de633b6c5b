// The replacement on Windows: what a POSIX system alone has is tested
// beside this file, and a file another program holds open fails the move.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "replace_fixtures.h"

namespace {

TEST(Replace, PosixOnly) {
  GTEST_SKIP() << "not on Windows: file size limits, signals, permission "
                  "bits, links, FIFOs and devices, other users, stack limits";
}

// Another program holds the old file open without letting it be deleted
// or renamed: the move fails, the run says so, and the temporary file is
// gone.  A file another program put at the temporary file's name meanwhile
// (the run's own renamed away, which its handle lets others do) is not the
// run's: it stays, found by its file index, on the same volume as the
// run's.
TEST(Replace, AFailedMoveLeavesNoTemporaryFile) {
  const std::string theirs = "another program's text\n";
  for (const bool taken : {false, true}) {
    TempDir dir;
    write_file(dir.file("ring.inc"), kOld);
    const HANDLE held =
        CreateFileW(wide(dir.file("ring.inc")).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Child child(kPanewheel, {"ring.inc", "W", "32767", "300"}, dir.path());
    std::string temp;
    // The run writes for a while, then tries the move for 500 ms.
    for (int i = 0; taken && temp.empty() && i < 20000; ++i) {
      for (const std::string& name : entries(dir.path()))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
          temp = name;
      if (temp.empty())
        Sleep(1);
    }
    if (taken) {
      ASSERT_FALSE(temp.empty()) << "the temporary file was never seen";
      ASSERT_TRUE(MoveFileW(wide(dir.file(temp)).c_str(),
                            wide(dir.file("moved")).c_str()));
      write_file(dir.file(temp), theirs);
    }
    const Outcome r = child.wait();
    CloseHandle(held);
    EXPECT_EQ(r.status, 1) << taken;
    EXPECT_EQ(r.err,
              "panewheel: cannot write 'ring.inc': " + reason(EACCES) + "\n");
    EXPECT_EQ(read_file(dir.file("ring.inc")), kOld);
    std::vector<std::string> left = entries(dir.path());
    std::sort(left.begin(), left.end());
    if (taken) {
      EXPECT_EQ(read_file(dir.file(temp)), theirs);
      EXPECT_EQ(left, (std::vector<std::string>{"moved", "ring.inc", temp}));
    } else {
      EXPECT_EQ(left, only("ring.inc"));
    }
  }
}

}  // namespace
