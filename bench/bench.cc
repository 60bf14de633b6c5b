// Times each tool against floors that write the same bytes:
//
//   bench FLOOR PEAK RIGLOOM PANEWHEEL LAMPSCATTER [ROUNDS]
//
// The floor that counts does the tools' own job, a new file beside the
// target renamed over it; a second one truncates the target in place, for
// reference, since what the rename costs depends on the file system.
// Every command writes its own file in its own folder.  Each round runs
// all of them once, in a fresh random order, and the ratio reported is the
// median of the rounds' ratios, so a slow spell of a shared machine weighs
// on tool and floor alike.
//
// The in-place route has a row of its own: panewheel writes its file
// through /dev/stdout, standard output a regular file opened without
// cutting it (as `1<>file` opens it), which takes the careful in-place
// route for any runner, root too, against the plain writer that a program
// taking no care would be, fopen(path, "w"), fwrite and fclose.
//
// It also prints, when valgrind is installed, the tools' instruction
// counts (user space only: a floor's work is nearly all in the kernel),
// per element as the difference between counts 32767 and 1, and the peak
// memory of panewheel at counts 1 and 32767, replaced and in place, and
// whether the target that the README states is met; it exits with status
// 1 when it is not.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace {

// The target the README states: each tool within 20% of the replace floor
// (its buffer's fresh pages and a C++ program's start cost most of that:
// doc/benchmark.md), so many instructions per element, and a file that streams
// through a fixed buffer.
constexpr double kTargetRatio = 1.20;
constexpr double kTargetPerBox = 50;
constexpr double kTargetPerTower = 60;
constexpr long kMemoryGrowthLimitKiB = 1024;
// Written in place, the text is kept whole until the end, and the old
// bytes it covers: at most 1.5 times the plain writer's time, and a peak
// of at most twice the text.
constexpr double kTargetInPlaceRatio = 1.50;
constexpr double kTargetInPlacePeakPerText = 2.0;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs `args` in `cwd` with standard output to `out` and standard error to
// `err`; returns the wall-clock seconds it took.  Standard output is cut
// when it is opened, unless `kept`.
double spawn(const std::vector<std::string>& args, const std::string& cwd = ".",
             const char* out = "/dev/null", const char* err = "/dev/null",
             bool kept = false) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 1, out, O_WRONLY | O_CREAT | (kept ? 0 : O_TRUNC), 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err,
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    die("cannot start " + args[0]);
  int status;
  if (waitpid(pid, &status, 0) != pid)
    die("lost " + args[0]);
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(args[0] + " failed");
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Instructions counted by callgrind, or 0 when valgrind is not there.
long long instructions(const std::vector<std::string>& args,
                       const std::string& cwd) {
  std::vector<std::string> vg = {"/usr/bin/valgrind", "--tool=callgrind",
                                 "--callgrind-out-file=/dev/null"};
  if (access(vg[0].c_str(), X_OK) != 0)
    return 0;
  vg.insert(vg.end(), args.begin(), args.end());
  const std::string log_file = cwd + "/callgrind.log";
  spawn(vg, cwd, "/dev/null", log_file.c_str());
  std::istringstream log(read_file(log_file));
  std::remove(log_file.c_str());
  for (std::string line; std::getline(log, line);)
    if (auto at = line.find("Collected : "); at != std::string::npos)
      return std::atoll(line.c_str() + at + 12);
  return 0;
}

struct Command {
  std::vector<std::string> args;
  std::string folder;
  std::vector<double> times;
  std::string out = "/dev/null";  // standard output, kept when not that
};

// One tool's run, with the two floors that write its bytes.
struct Case {
  std::string label;
  std::vector<std::string> args;
  std::string output;
  std::vector<std::string> one;  // the same run with a count of 1
  const char* element;           // what a count counts, or nullptr
  double target_per_element;
  Command tool, replace, truncate;
};

// The in-place route's run, with the plain writer of its bytes.
struct InPlaceCase {
  std::string label;
  std::vector<std::string> args;
  Command tool, plain;
};

std::vector<double> ratios(const Command& a, const Command& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.times.size(); ++i)
    r.push_back(a.times[i] / b.times[i]);
  return r;
}

// Every command in a folder of its own, the floors' input beside them:
// the tool's own output, written once now.
void prepare(std::vector<Case>& cases, const TempDir& dir,
             const std::string& floor) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    const std::string base = dir.file(std::to_string(i));
    for (const char* kind : {"tool", "replace", "truncate"})
      if (mkdir((base + "-" + kind).c_str(), 0755) != 0)
        die("cannot make a folder in " + dir.path());
    spawn(c.args, base + "-tool");
    const std::string input = base + "-input";
    write_file(input, read_file(base + "-tool/" + c.output));
    c.tool = {c.args, base + "-tool", {}};
    c.replace = {{floor, "replace", input, c.output}, base + "-replace", {}};
    c.truncate = {{floor, "truncate", input, c.output}, base + "-truncate", {}};
  }
}

// The in-place run in a folder of its own, its file made by a first run,
// which each timed run then writes over; the plain writer in another,
// from a copy of those bytes.
void prepare(InPlaceCase& c, const TempDir& dir, const std::string& floor) {
  const std::string base = dir.file("in-place");
  for (const char* kind : {"-tool", "-plain"})
    if (mkdir((base + kind).c_str(), 0755) != 0)
      die("cannot make a folder in " + dir.path());
  const std::string out = base + "-tool/out.inc";
  spawn(c.args, base + "-tool", out.c_str(), "/dev/null", true);
  const std::string input = base + "-input";
  write_file(input, read_file(out));
  c.tool = {c.args, base + "-tool", {}, out};
  c.plain = {{floor, "fopen", input, "out.inc"}, base + "-plain", {}};
}

// Each round runs every command once, in a fresh random order.
void time_rounds(std::vector<Case>& cases, InPlaceCase& in_place, int rounds) {
  std::vector<Command*> commands = {&in_place.tool, &in_place.plain};
  for (Case& c : cases)
    commands.insert(commands.end(), {&c.tool, &c.replace, &c.truncate});
  std::mt19937 shuffle(std::random_device{}());
  for (int round = -20; round < rounds; ++round) {  // 20 rounds to warm up
    std::shuffle(commands.begin(), commands.end(), shuffle);
    for (Command* command : commands) {
      const double t =
          spawn(command->args, command->folder, command->out.c_str(),
                "/dev/null", command->out != "/dev/null");
      if (round >= 0)
        command->times.push_back(t);
    }
  }
}

// The times and ratios of each case; false when a ratio misses the target.
bool report_times(const std::vector<Case>& cases) {
  std::printf("%-30s %9s %9s %9s %9s %7s %7s\n", "", "bytes", "tool", "replace",
              "truncate", "ratio", "ratio");
  std::printf("%-30s %9s %9s %9s %9s %7s %7s\n", "", "", "ms", "floor ms",
              "floor ms", "replace", "trunc.");
  bool met = true;
  for (const Case& c : cases) {
    const std::string bytes = read_file(c.replace.folder + "/" + c.output);
    if (read_file(c.tool.folder + "/" + c.output) != bytes ||
        read_file(c.truncate.folder + "/" + c.output) != bytes)
      die(c.label + ": the tool and the floors hold different bytes");
    const double ratio = median(ratios(c.tool, c.replace));
    std::printf("%-30s %9zu %9.3f %9.3f %9.3f %7.3f %7.3f\n", c.label.c_str(),
                bytes.size(), median(c.tool.times) * 1e3,
                median(c.replace.times) * 1e3, median(c.truncate.times) * 1e3,
                ratio, median(ratios(c.tool, c.truncate)));
    met = met && ratio <= kTargetRatio;
  }
  return met;
}

// The in-place row: its time against the plain writer's; false when the
// ratio misses the target.
bool report_in_place(const InPlaceCase& c) {
  const std::string bytes = read_file(c.plain.folder + "/out.inc");
  if (read_file(c.tool.out) != bytes)
    die(c.label + ": the tool and the plain writer hold different bytes");
  const double ratio = median(ratios(c.tool, c.plain));
  std::printf("\n%-30s %9s %9s %9s %7s\n", "", "bytes", "tool", "fopen",
              "ratio");
  std::printf("%-30s %9s %9s %9s %7s\n", "", "", "ms", "floor ms", "fopen");
  std::printf("%-30s %9zu %9.3f %9.3f %7.3f\n", c.label.c_str(), bytes.size(),
              median(c.tool.times) * 1e3, median(c.plain.times) * 1e3, ratio);
  return ratio <= kTargetInPlaceRatio;
}

// Instructions of each case, per element where it counts elements; false
// when a count misses the target.
bool report_instructions(const std::vector<Case>& cases) {
  std::printf("\n%-30s %13s %13s\n", "instructions (callgrind)", "total",
              "per element");
  bool met = true;
  for (const Case& c : cases) {
    const long long n = instructions(c.args, c.tool.folder);
    if (n == 0) {
      std::printf("%-30s %13s\n", c.label.c_str(), "(no valgrind)");
      continue;
    }
    std::printf("%-30s %13lld", c.label.c_str(), n);
    if (c.element != nullptr) {
      const double each =
          static_cast<double>(n - instructions(c.one, c.tool.folder)) / 32766;
      std::printf(" %9.1f per %s", each, c.element);
      met = met && each <= c.target_per_element;
    }
    std::printf("\n");
  }
  return met;
}

// The median peak memory of panewheel at `count`, in KiB: replaced, or
// written in place through /dev/stdout over the file of a run before.
double peak_kib(const TempDir& dir, const std::string& peak,
                const std::string& panewheel, const char* count,
                bool in_place = false) {
  std::vector<double> kib;
  const std::string report = dir.file("peak.txt");
  const std::string out = dir.file("peak-in-place.inc");
  for (int i = 0; i < 15; ++i) {
    if (in_place)
      spawn({peak, panewheel, "/dev/stdout", "W", count, "300"}, dir.path(),
            out.c_str(), report.c_str(), true);
    else
      spawn({peak, panewheel, "m.inc", "W", count, "300"}, dir.path(),
            "/dev/null", report.c_str());
    // The last line: a warning of the tool's may come before it.
    const std::string text = read_file(report);
    const std::size_t last = text.find_last_of('\n', text.size() - 2);
    kib.push_back(
        std::atof(text.c_str() + (last == std::string::npos ? 0 : last + 1)));
  }
  return median(kib);
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 6)
    die("usage: bench FLOOR PEAK RIGLOOM PANEWHEEL LAMPSCATTER [ROUNDS]");
  const int rounds = argc > 6 ? std::max(1, std::atoi(argv[6])) : 300;
  setenv("SOURCE_DATE_EPOCH", "0", 1);

  const TempDir dir;
  // Every program runs from a copy made now, as an installed one would.
  // How a file was written and how long it has lain untouched change how
  // dear its pages are: a program fresh from the linker and a copy of it
  // differ by several percent at start-up here, and a floor built an hour
  // before the tools would be timed at a disadvantage.
  const auto copied = [&dir](const char* program) {
    std::string copy =
        dir.file(std::filesystem::path(program).filename().string());
    std::filesystem::copy_file(program, copy);
    return copy;
  };
  const std::string floor = copied(argv[1]), peak = copied(argv[2]);
  const std::string rigloom = copied(argv[3]), panewheel = copied(argv[4]),
                    lampscatter = copied(argv[5]);
  std::vector<Case> cases = {
      {"rigloom", {rigloom}, "stays.inc", {}, nullptr, 0, {}, {}, {}},
      {"panewheel big.inc W 32767 300",
       {panewheel, "big.inc", "W", "32767", "300"},
       "big.inc",
       {panewheel, "big.inc", "W", "1", "300"},
       "box",
       kTargetPerBox,
       {},
       {},
       {}},
      {"lampscatter 32767",
       {lampscatter, "32767"},
       "lgtpos.inc",
       {lampscatter, "1"},
       "tower",
       kTargetPerTower,
       {},
       {},
       {}},
  };
  InPlaceCase in_place = {"panewheel /dev/stdout W 32767 300",
                          {panewheel, "/dev/stdout", "W", "32767", "300"},
                          {},
                          {}};
  prepare(cases, dir, floor);
  prepare(in_place, dir, floor);
  time_rounds(cases, in_place, rounds);

  std::printf(
      "%d rounds, every command once a round in random order, in %s\n\n",
      rounds, dir.path().c_str());
  bool met = report_times(cases);
  met = report_in_place(in_place) && met;
  met = report_instructions(cases) && met;

  const double small = peak_kib(dir, peak, panewheel, "1");
  const double large = peak_kib(dir, peak, panewheel, "32767");
  const auto growth = static_cast<long>(large - small);
  std::printf(
      "\npeak memory of panewheel: count 1 %.0f KiB, count 32767 %.0f KiB, "
      "growth %ld KiB\n",
      small, large, growth);
  met = met && growth < kMemoryGrowthLimitKiB;
  const double in_place_kib = peak_kib(dir, peak, panewheel, "32767", true);
  const double text_kib =
      static_cast<double>(read_file(in_place.tool.out).size()) / 1024;
  std::printf(
      "peak memory of panewheel in place: count 32767 %.0f KiB, %.2f times "
      "its text of %.0f KiB\n",
      in_place_kib, in_place_kib / text_kib, text_kib);
  met = met && in_place_kib <= kTargetInPlacePeakPerText * text_kib;
  std::printf(
      "target, as the README states it: a ratio to the replace floor of at "
      "most %.2f, at most %.0f instructions a box and %.0f a tower, memory "
      "growth under %ld KiB; in place, a ratio to the plain writer of at "
      "most %.2f and a peak of at most %.0f times the text: %s\n",
      kTargetRatio, kTargetPerBox, kTargetPerTower, kMemoryGrowthLimitKiB,
      kTargetInPlaceRatio, kTargetInPlacePeakPerText, met ? "met" : "MISSED");
  return met ? 0 : 1;
} catch (const std::exception& e) {
  die(e.what());
}
