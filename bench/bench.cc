// Times each tool against the floor for the same output: the benchmark's
// floor program writing the bytes the tool wrote, with one write call.
//
//   bench FLOOR PEAK RIGLOOM PANEWHEEL LAMPSCATTER [RUNS]
//
// Prints the median wall-clock time of each, their ratio, the peak memory
// of panewheel at counts 1 and 32767 and, when valgrind is installed, the
// tools' instruction counts as a steadier second measure (user space only:
// the floor's work is nearly all in the kernel, so it has no such count
// to compare with).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace {

constexpr double kTargetRatio = 1.5;
constexpr long kMemoryGrowthLimitKiB = 1024;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs `args` with standard output to `out` and standard error to `err`;
// returns the wall-clock seconds it took.
double spawn(const std::vector<std::string>& args, const char* out = "/dev/null",
             const char* err = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Instructions counted by callgrind, or 0 when valgrind is not there.
long long instructions(const std::vector<std::string>& args) {
  std::vector<std::string> vg = {"/usr/bin/valgrind", "--tool=callgrind",
                                 "--callgrind-out-file=/dev/null"};
  if (access(vg[0].c_str(), X_OK) != 0)
    return 0;
  vg.insert(vg.end(), args.begin(), args.end());
  spawn(vg, "/dev/null", "callgrind.log");
  std::istringstream log(read_file("callgrind.log"));
  for (std::string line; std::getline(log, line);)
    if (auto at = line.find("Collected : "); at != std::string::npos)
      return std::atoll(line.c_str() + at + 12);
  return 0;
}

struct Case {
  std::string label;
  std::vector<std::string> args;
  std::string output;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6)
    die("usage: bench FLOOR PEAK RIGLOOM PANEWHEEL LAMPSCATTER [RUNS]");
  const std::string floor = argv[1], peak = argv[2];
  const std::string rigloom = argv[3], panewheel = argv[4], lampscatter = argv[5];
  const int runs = argc > 6 ? std::max(1, std::atoi(argv[6])) : 300;
  setenv("SOURCE_DATE_EPOCH", "0", 1);

  const TempDir dir;
  if (chdir(dir.path().c_str()) != 0)
    die("cannot enter " + dir.path());

  const std::vector<Case> cases = {
      {"rigloom", {rigloom}, "stays.inc"},
      {"panewheel big.inc W 32767 300", {panewheel, "big.inc", "W", "32767", "300"}, "big.inc"},
      {"lampscatter 32767", {lampscatter, "32767"}, "lgtpos.inc"},
  };

  std::printf("%d runs each, tool and floor alternating, in %s\n\n", runs, dir.path().c_str());
  std::printf("%-30s %9s %10s %10s %6s %13s\n", "tool", "bytes", "median", "floor", "ratio",
              "instructions");
  bool met = true;
  for (const Case& c : cases) {
    spawn(c.args);
    const std::string bytes = read_file(c.output);
    const std::string ref = "floor-" + c.output;
    write_file(ref, bytes);
    const std::vector<std::string> floor_args = {floor, ref, c.output};

    for (int i = 0; i < 20; ++i)
      spawn(c.args), spawn(floor_args);
    std::vector<double> tool_times, floor_times;
    for (int i = 0; i < runs; ++i) {
      if (i % 2) {
        tool_times.push_back(spawn(c.args));
        floor_times.push_back(spawn(floor_args));
      } else {
        floor_times.push_back(spawn(floor_args));
        tool_times.push_back(spawn(c.args));
      }
    }
    spawn(c.args);
    if (read_file(c.output) != bytes)
      die(c.label + " wrote different bytes between runs");

    const double t = median(tool_times), f = median(floor_times);
    std::printf("%-30s %9zu %7.3f ms %7.3f ms %6.2f", c.label.c_str(), bytes.size(), t * 1e3,
                f * 1e3, t / f);
    if (const long long n = instructions(c.args); n > 0)
      std::printf(" %13lld", n);
    std::printf("\n");
    met = met && t / f <= kTargetRatio;
  }

  auto peak_kib = [&](const char* count) {
    std::vector<double> kib;
    for (int i = 0; i < 15; ++i) {
      spawn({peak, panewheel, "m.inc", "W", count, "300"}, "peak.txt");
      kib.push_back(std::atof(read_file("peak.txt").c_str()));
    }
    return median(kib);
  };
  const double small = peak_kib("1"), large = peak_kib("32767");
  const auto growth = static_cast<long>(large - small);
  std::printf("\npeak memory of panewheel: count 1 %.0f KiB, count 32767 %.0f KiB, growth %ld KiB\n",
              small, large, growth);
  met = met && growth < kMemoryGrowthLimitKiB;
  std::printf("target (ratio <= %.1f, growth < %ld KiB): %s\n", kTargetRatio,
              kMemoryGrowthLimitKiB, met ? "met" : "MISSED");

  if (chdir("/") != 0)
    die("cannot leave " + dir.path());
  return 0;
}
