// The replacement on Windows: what a POSIX system alone has is tested
// beside this file, and a file another program holds open fails the move.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "replace_fixtures.h"

namespace {

TEST(Replace, PosixOnly) {
  GTEST_SKIP() << "not on Windows: file size limits, signals, permission "
                  "bits, links, FIFOs and devices, other users, stack limits";
}

// Another program holds the old file open without letting it be deleted
// or renamed: the move fails, the run says so, and the temporary file is
// gone.
TEST(Replace, AFailedMoveLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir.file("ring.inc"), kOld);
  const HANDLE held =
      CreateFileW(wide(dir.file("ring.inc")).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Outcome r =
      run(kPanewheel, {"ring.inc", "W", "32767", "300"}, dir.path());
  CloseHandle(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "panewheel: cannot write 'ring.inc': " + reason(EACCES) + "\n");
  EXPECT_EQ(read_file(dir.file("ring.inc")), kOld);
  EXPECT_EQ(entries(dir.path()), only("ring.inc"));
}

}  // namespace
