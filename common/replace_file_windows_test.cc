#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error_text.h"
#include "replace_file_rules.h"

namespace {

// The names Windows keeps for its devices, in any case and with any
// extension, and the names beside them that are files like any other.
TEST(WindowsNames, DevicesAreTheReservedNames) {
  const struct {
    const wchar_t* path;
    bool device;
  } cases[] = {
      {L"NUL", true},       {L"nul.inc", true},    {L"CON", true},
      {L"PRN", true},       {L"AUX", true},        {L"COM1", true},
      {L"com5.inc", true},  {L"COM9", true},       {L"LPT1", true},
      {L"lpt9.txt", true},  {L"dir\\COM3", true},  {L"\\\\.\\C:\\f", true},
      {L"COM0", false},     {L"COM10", false},     {L"LPT0", false},
      {L"LPT10", false},    {L"COMA", false},      {L"NULL", false},
      {L"ring.inc", false}, {L"COM1x.inc", false}, {L"CON\\ring.inc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sceneinc::names_a_device(c.path), c.device)
        << std::wstring(c.path).size() << " units";
}

// A file another program holds without sharing is "Permission denied",
// as a file one may not write is; a full disk is "No space left on
// device", whichever call met it; a name longer than the folder takes
// says so; and a call that failed without saying why is an input/output
// error.  An error that no errno value names is given in the system's
// words, its own and no other code's, as one line without its full stop.
TEST(WindowsErrors, SystemErrorsAsMessages) {
  const struct {
    DWORD code;
    int error;
  } named[] = {
      {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_LOCK_VIOLATION, EACCES},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_SUCCESS, EIO},
  };
  for (const auto& n : named) {
    EXPECT_EQ(sceneinc::error_of(n.code), n.error) << n.code;
    EXPECT_STREQ(sceneinc::error_text(sceneinc::error_of(n.code)),
                 std::strerror(n.error))
        << n.code;
  }
  // A network share's connection reset, above 0xFFF too.
  for (const DWORD code :
       {DWORD{ERROR_INVALID_FUNCTION}, DWORD{ERROR_NOT_READY}, DWORD{ERROR_CRC},
        DWORD{WSAECONNRESET}}) {
    const int error = sceneinc::error_of(code);
    const std::string text = sceneinc::error_text(error);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // The system's own text, not a number in its place.
    EXPECT_EQ(text.rfind("system error ", 0), std::string::npos) << text;
  }
  const std::string reset =
      sceneinc::error_text(sceneinc::error_of(WSAECONNRESET));
  EXPECT_NE(reset,
            sceneinc::error_text(sceneinc::error_of(WSAECONNRESET & 0xFFF)));
}

}  // namespace
