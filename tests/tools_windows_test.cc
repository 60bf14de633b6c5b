// What the Windows programs carry and how they treat their streams and
// files: the version resource and manifest that Explorer and the loader
// read, a standard stream that is missing or not open, and what a run
// does with a file that another program holds, that a folder refuses or
// that is written in place.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "build_info.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace {

const char* const kTools[] = {kRigloom, kPanewheel, kLampscatter};

// A string of the program's version resource, as Explorer shows it.
std::string version_string(const std::vector<char>& info, const char* key) {
  const std::wstring path =
      L"\\StringFileInfo\\040904B0\\" + wide(std::string(key));
  void* value = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &size) || size == 0)
    return "";
  std::wstring text(static_cast<const wchar_t*>(value), size);
  while (!text.empty() && text.back() == L'\0')
    text.pop_back();
  return utf8_of(fs::path(text));
}

TEST(WindowsPrograms, CarryTheirVersionAndManifest) {
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(sceneinc::kVersion, "%u.%u.%u", &major, &minor, &patch),
            3);
  for (const char* program : kTools) {
    const std::string name = tool_name(program);
    const std::wstring file = wide(program);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u) << name << " has no version resource";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, info.data()));

    void* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &length));
    const auto* v = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(v->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(v->dwFileVersionMS, major << 16 | minor) << name;
    EXPECT_EQ(v->dwFileVersionLS, patch << 16) << name;
    EXPECT_EQ(v->dwProductVersionMS, major << 16 | minor) << name;
    EXPECT_EQ(v->dwProductVersionLS, patch << 16) << name;

    EXPECT_EQ(version_string(info, "FileVersion"), sceneinc::kVersion);
    EXPECT_EQ(version_string(info, "ProductVersion"), sceneinc::kVersion);
    EXPECT_EQ(version_string(info, "ProductName"), "sceneinc");
    EXPECT_EQ(version_string(info, "OriginalFilename"), name + ".exe");
    EXPECT_EQ(
        version_string(info, "FileDescription").rfind(name + ": writes ", 0),
        0u)
        << version_string(info, "FileDescription");

    const HMODULE image = LoadLibraryExW(
        file.c_str(), nullptr,
        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << name;
    const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1),
                                      MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << name << " has no manifest";
    const auto* bytes =
        static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(bytes, SizeofResource(image, found));
    FreeLibrary(image);
    for (const std::string& part :
         {std::string("name=\"sceneinc.") + name + "\" version=\"" +
              sceneinc::kVersion + ".0\"",
          std::string(">UTF-8</activeCodePage>"),
          std::string(">true</longPathAware>"),
          // Windows 10 and 11
          std::string("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-"
                      "48fd50a15a9a}\"/>"),
          std::string("level=\"asInvoker\"")})
      EXPECT_NE(manifest.find(part), std::string::npos)
          << name << " lacks " << part;
  }
}

// Help on Windows lists /?, the Windows way to ask for it, and ends with
// README.txt, which the zip holds beside the programs (it holds no man
// pages).
TEST(WindowsPrograms, HelpListsTheWindowsWayToAsk) {
  for (const char* program : kTools) {
    const std::string name = tool_name(program);
    TempDir dir;
    const Outcome r = run(program, {"/?"}, dir.path());
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_NE(r.out.find("/?  show this text"), std::string::npos)
        << name << ": " << r.out;
    const std::string end =
        std::string("\nSee README.txt beside ") + name + ".exe.\n";
    EXPECT_EQ(r.out.size() >= end.size()
                  ? r.out.substr(r.out.size() - end.size())
                  : r.out,
              end);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
  }
}

// Windows users type switches in any case.  Where a tool reads a file name
// or a count, '/' and letters only (or "/?") is a switch: "/?", "-?", "/h"
// and "/help" in any case ask for the help as --help does, and any other
// switch is an unknown option, refused with status 2 before any file is
// touched.  A path is no switch: ".\help" names a file, "\help" is a
// count without digits.
TEST(WindowsPrograms, SwitchesInAnyCase) {
  const std::string kept = "keep\r\n";
  const struct {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* refused;  // the unknown option, or null
  } cases[] = {
      {kLampscatter, {"/?"}, 0, nullptr},
      {kLampscatter, {"-?"}, 0, nullptr},
      {kLampscatter, {"/h"}, 0, nullptr},
      {kLampscatter, {"/H"}, 0, nullptr},
      {kLampscatter, {"/help"}, 0, nullptr},
      {kLampscatter, {"/HELP"}, 0, nullptr},
      {kLampscatter, {"/Help", "3"}, 0, nullptr},
      {kPanewheel, {"/HeLp", "w.inc", "W", "3", "300"}, 0, nullptr},
      {kRigloom, {"/HELP"}, 0, nullptr},
      {kLampscatter, {"/v"}, 2, "/v"},
      {kLampscatter, {"/V"}, 2, "/V"},
      {kLampscatter, {"/version"}, 2, "/version"},
      {kLampscatter, {"/VERSION"}, 2, "/VERSION"},
      {kLampscatter, {"/x"}, 2, "/x"},
      {kLampscatter, {"/helpme"}, 2, "/helpme"},
      {kPanewheel, {"/v", "w.inc", "W", "3", "300"}, 2, "/v"},
      {kPanewheel, {"w.inc", "W", "/help", "300"}, 2, "/help"},
      {kPanewheel, {"w.inc", "W", "3", "/R"}, 2, "/R"},
  };
  for (const auto& c : cases) {
    const std::string name = tool_name(c.program);
    const std::string what = name + " " + c.args[0];
    TempDir dir;
    const std::string file = c.program == std::string(kPanewheel) ? "w.inc"
                             : c.program == std::string(kRigloom)
                                 ? "stays.inc"
                                 : "lgtpos.inc";
    write_file(dir.file(file), kept);
    const Outcome r = run(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << what;
    if (c.refused != nullptr) {
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, name + ": unknown option '" + c.refused + "'; try '" +
                           name + " --help'\n");
    } else {
      EXPECT_EQ(r.out, run(c.program, {"--help"}, dir.path()).out) << what;
      EXPECT_EQ(r.err, "") << what;
    }
    EXPECT_EQ(differs_from_only_file(dir, file, kept), "") << what;
  }

  TempDir dir;
  Outcome r = run(kPanewheel, {".\\help", "W", "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("help")), header(".\\help", "W") + "}\r\n");
  r = run(kLampscatter, {"\\help"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "lampscatter: warning: count '\\help' has no digits; it is read "
            "as 0\n"
            "lampscatter: warning: count '\\help' writes an empty union\n");
  EXPECT_EQ(read_file(dir.file("lgtpos.inc")),
            header("lgtpos.inc", "Light_Towers") + "}\r\n");
}

// The text asked for cannot be shown without standard output: a program
// started without one (detached), or with a handle value that is not open
// in it (stale), fails --help and --version with status 1, as a closed
// output does on POSIX systems; one whose reader has gone (a closed pipe)
// fails them as a broken pipe.
TEST(WindowsPrograms, AnswersFailWithoutStandardOutput) {
  const struct {
    Setting::Err out;
    int error;
  } cases[] = {
      {Setting::Err::missing, EBADF},
      {Setting::Err::not_open, EBADF},
      {Setting::Err::broken, EPIPE},
  };
  for (const char* program : kTools) {
    const std::string name = tool_name(program);
    for (const auto& c : cases) {
      for (const char* option : {"--help", "--version", "/?"}) {
        TempDir dir;
        Setting setting;
        setting.out = c.out;
        const Outcome r = run(program, {option}, dir.path(), setting);
        EXPECT_EQ(r.status, 1) << name << " " << option;
        EXPECT_EQ(r.err, name + ": cannot write to standard output: " +
                             reason(c.error) + "\n")
            << name << " " << option;
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
      }
    }
  }
}

// A standard error that the program was started without, or whose handle
// value is not open in it (and so could be the value its file gets), takes
// the messages nowhere: the file, the status and standard output are what
// they are with standard error in place.
TEST(WindowsPrograms, AMissingStandardErrorNeverReachesTheFile) {
  const std::vector<std::string> args = {"ring.inc", "Fenêtre_Ring", "3x",
                                         "300"};
  TempDir normal;
  const Outcome expected = run(kPanewheel, args, normal.path());
  ASSERT_EQ(expected.status, 0);
  ASSERT_NE(expected.err, "");  // the name and the count are warned of
  for (const auto err : {Setting::Err::missing, Setting::Err::not_open}) {
    TempDir dir;
    Setting setting;
    setting.err = err;
    const Outcome r = run(kPanewheel, args, dir.path(), setting);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("ring.inc")),
              read_file(normal.file("ring.inc")));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ring.inc"});
  }
}

// A message shows a Windows path as the user typed it, its backslashes
// single; only what could hide or forge a line is escaped.
TEST(WindowsPrograms, AMessageShowsAPathAsTyped) {
  TempDir dir;
  for (const std::string path :
       {"sub dir\\ring two.inc", ".\\missing\\w.inc", "missing/w.inc"}) {
    const Outcome r = run(kPanewheel, {path, "W", "3", "300"}, dir.path());
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.err, "panewheel: cannot create '" + path +
                         "': " + reason(ENOENT) + "\n");
  }
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
  const Outcome r =
      run(kPanewheel, {"w.inc", "My\\Ring\t2", "0", "300"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "panewheel: warning: union name 'My\\Ring\\t2' is not a name the "
            "renderer accepts (a letter or underscore, then letters, digits "
            "and underscores); it is written as typed\n"
            "panewheel: warning: count '0' writes an empty union\n");
}

// The targets that Windows does not replace whole: a read-only file is
// refused and stays as it was, a device (NUL) takes the text, a file
// written in place (through the device namespace) keeps no tail of a
// longer old text and nothing new of a run that was refused, and a name
// that ends in a slash is refused as the system's open refuses it (an
// invalid name), nothing made beside it.
TEST(WindowsPrograms, TargetsThatAreNotReplacedWhole) {
  TempDir dir;
  const std::string in_place = "\\\\.\\" + dir.file("ring.inc");
  const std::string long_old(100000, 'x');
  const std::string empty_union =
      "panewheel: warning: count '0' writes an empty union\n";
  const std::string refused = "panewheel: SOURCE_DATE_EPOCH must be";
  const struct {
    const char* what;
    std::optional<std::string> old;
    bool read_only;
    std::string target, epoch;
    int status;
    std::string err;                   // a line of standard error
    std::optional<std::string> after;  // ring.inc; none: no file
  } cases[] = {
      {"a read-only file", "keep", true, "ring.inc", "0", 1,
       "panewheel: cannot create 'ring.inc': " + reason(EACCES) + "\n", "keep"},
      {"NUL", std::nullopt, false, "NUL", "0", 0, empty_union, std::nullopt},
      {"a longer file in place", long_old, false, in_place, "0", 0, empty_union,
       header(in_place, "W") + "}\r\n"},
      {"a file in place, SOURCE_DATE_EPOCH refused", long_old, false, in_place,
       "x", 2, refused, long_old},
      {"a new file in place, SOURCE_DATE_EPOCH refused", std::nullopt, false,
       in_place, "x", 2, refused, std::nullopt},
      {"a file's name ending in a slash", "keep", false, "ring.inc/", "0", 1,
       "panewheel: cannot create 'ring.inc/': " + reason(EINVAL) + "\n",
       "keep"},
  };
  const std::wstring file = wide(dir.file("ring.inc"));
  for (const auto& c : cases) {
    if (c.old)
      write_file(dir.file("ring.inc"), *c.old);
    if (c.read_only) {
      ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const Outcome r =
        run(kPanewheel, {c.target, "W", "0", "300"}, dir.path(), c.epoch);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(differs_from_only_file(dir, "ring.inc", c.after), "") << c.what;
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(file.c_str());
  }
}

// The file's identity: the same file, not a new one under its name.
std::pair<DWORD, std::uint64_t> identity(const std::string& path) {
  const HANDLE h =
      CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known =
      h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  if (!known)
    return {0, 0};
  return {info.dwVolumeSerialNumber,
          static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 |
              info.nFileIndexLow};
}

// Another program holding the old file: one that shares neither reading,
// writing nor deletion, or reading alone, refuses the run "Permission
// denied", and the old file stays whole, with nothing beside it; one that
// lets it go within 100 ms waits the run, which then replaces the file.
// The same for a file written in place, which keeps its identity; one
// that shares it but locks it for a second (another run's lock) waits the
// run, which then writes it.
TEST(WindowsPrograms, AFileAnotherProgramHolds) {
  const std::string old(1000, 'x');
  const struct {
    const char* what;
    DWORD share;
    DWORD hold_ms;  // released after this, or held to the end if 0
    bool in_place;
    int status;
    bool locked = false;  // the whole file, by a byte-range lock
  } cases[] = {
      {"held without sharing", 0, 0, false, 1},
      {"held for reading alone", FILE_SHARE_READ, 0, false, 1},
      {"held for 100 ms", FILE_SHARE_READ, 100, false, 0},
      {"held without sharing, in place", 0, 0, true, 1},
      {"not held, in place", FILE_SHARE_READ | FILE_SHARE_WRITE, 0, true, 0},
      {"locked for 1 s, in place", FILE_SHARE_READ | FILE_SHARE_WRITE, 1000,
       true, 0, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("ring.inc"), old);
    const auto before = identity(dir.file("ring.inc"));
    const std::string target =
        c.in_place ? "\\\\.\\" + dir.file("ring.inc") : "ring.inc";
    const HANDLE held =
        CreateFileW(wide(dir.file("ring.inc")).c_str(), GENERIC_READ, c.share,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
    OVERLAPPED whole{};
    if (c.locked) {
      ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD,
                             MAXDWORD, &whole))
          << c.what;
    }
    Child child(kPanewheel, {target, "W", "0", "300"}, dir.path());
    if (c.hold_ms != 0) {
      Sleep(c.hold_ms);
      CloseHandle(held);
    }
    const Outcome r = child.wait();
    if (c.hold_ms == 0)
      CloseHandle(held);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir.file("ring.inc")), header(target, "W") + "}\r\n")
          << c.what;
    } else {
      // One line, after the count's warning where the file was opened.
      const std::string warning =
          "panewheel: warning: count '0' writes an empty union\n";
      const std::string line =
          r.err.rfind(warning, 0) == 0 ? r.err.substr(warning.size()) : r.err;
      const std::string end = "': " + reason(EACCES) + "\n";
      EXPECT_EQ(line.find("panewheel: cannot "), 0u) << c.what << ": " << line;
      EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what << ": " << line;
      EXPECT_EQ(line.rfind(end), line.size() - end.size())
          << c.what << ": " << line;
      EXPECT_EQ(read_file(dir.file("ring.inc")), old) << c.what;
    }
    if (c.in_place) {
      EXPECT_EQ(identity(dir.file("ring.inc")), before) << c.what;
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ring.inc"})
        << c.what;
  }
}

}  // namespace
