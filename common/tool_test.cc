#include "tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "build_info.h"
#include "replace_file.h"
#include "temp_dir.h"

namespace {

const sceneinc::Tool kSample = {"sample", "Usage: sample count\n",
                                "Exit status: 0.\n"};

// Every tool's help has the same options between its own parts, and ends
// with the page that says more.
TEST(Tool, HelpEndsWithTheManPage) {
#ifdef _WIN32
  const char* options =
      "  -h, --help, /?  show this text\n"
      "  --version       show the version\n";
  // The zip holds no man pages, but the README beside the program.
  const char* page = "See README.txt beside sample.exe.\n";
#else
  const char* options =
      "  -h, --help  show this text\n"
      "  --version   show the version\n";
  const char* page = "See sample(1).\n";
#endif
  EXPECT_EQ(sceneinc::help_text(kSample),
            std::string("Usage: sample count\n\n") + options +
                "\nExit status: 0.\n\n" + page);
}

// --help and -h ask for the help everywhere; on Windows "/?", "-?" and
// "/h" or "/help" in any case do too, as its programs take them.  Nothing
// else does: another switch is an unknown option (is_option), and a path
// names a file.
TEST(Tool, WhatAsksForTheHelp) {
  for (const char* arg : {"--help", "-h"})
    EXPECT_TRUE(sceneinc::asks_for_help(arg)) << arg;
  for (const char* arg :
       {"/?", "-?", "/h", "/H", "/help", "/HELP", "/Help", "/hElP"})
    EXPECT_EQ(sceneinc::asks_for_help(arg), sceneinc::kSlashSwitches) << arg;
  for (const char* arg : {"",        "-H",        "--HELP", "-help", "--helpme",
                          "/v",      "/version",  "/x",     "/he",   "/hel",
                          "/helps",  "/helpme",   "/h?",    "//h",   "\\help",
                          ".\\help", "/help.inc", "help",   "h",     "?"})
    EXPECT_FALSE(sceneinc::asks_for_help(arg)) << arg;
}

// Only a first argument of exactly an option is answered; anything else is
// the tool's to read.
TEST(Tool, AnswersOnlyTheExactOptions) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: start_tool takes the arguments from the "
                  "process's own command line there, not from argv; the "
                  "end-to-end tests ask each tool";
#endif
  const std::string version = std::string("sample ") + sceneinc::kVersion;
  const std::string help = sceneinc::help_text(kSample);
  const struct {
    std::vector<std::string> args;
    std::string out;  // empty: not answered
  } cases[] = {
      {{"--version"}, version + "\n"},
      {{"--version", "more"}, version + "\n"},
      {{"--help"}, help},
      {{"-h", "ring.inc"}, help},
      {{}, ""},
      {{"12"}, ""},
      {{"--helpme"}, ""},
      {{"-help"}, ""},
      {{"12", "--help"}, ""},
      {{"-"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> text = {"sample"};
    text.insert(text.end(), c.args.begin(), c.args.end());
    std::vector<char*> pointers;
    for (std::string& t : text)
      pointers.push_back(t.data());
    pointers.push_back(nullptr);
    int argc = static_cast<int>(text.size());
    char** argv = pointers.data();
    testing::internal::CaptureStdout();
    const auto done = sceneinc::start_tool(kSample, argc, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string what = c.args.empty() ? "no argument" : c.args[0];
    EXPECT_EQ(done, c.out.empty() ? std::nullopt : std::optional<int>(0))
        << what;
    EXPECT_EQ(out, c.out) << what;
  }
}

// Out of memory, a run says so in one line, exits 1, and leaves no
// temporary file beside its target.
TEST(ToolDeathTest, OutOfMemoryIsOneLine) {
  TempDir dir;
  const std::string target = dir.file("w.inc");
  auto run_out = [&target] {
    std::vector<std::string> text = {"sample", "w.inc"};
    std::vector<char*> argv = {text[0].data(), text[1].data(), nullptr};
    int argc = 2;
    char** args = argv.data();
    if (sceneinc::start_tool(kSample, argc, args))
      std::_Exit(3);
    sceneinc::Replacement r;
    if (sceneinc::begin_replace(r, target.c_str()) != 0)
      std::_Exit(4);
    std::get_new_handler()();
  };
  EXPECT_EXIT(run_out(), testing::ExitedWithCode(1),
              "^sample: out of memory\n$");
  EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
