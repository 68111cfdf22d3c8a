// health status with warm caches and outside programs that each take a fixed
// time, against its parts run one after the other (the longest of the three
// parallel parts plus the serial steps is the target's measure); and the key
// scan over 30,000 generated files against grep -rlE with the same patterns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cache.h"
#include "checks.h"
#include "json.h"
#include "programs.h"
#include "slowchecks.h"
#include "system.h"
#include "tools.h"
#include "updates.h"

namespace fs = std::filesystem;

namespace {

// Building one of these redirects the whole process: PATH and HOME are overwritten here, so the
// constructor has to finish before any code under measurement looks up a program or a cache.
struct World {
  fs::path top = fs::temp_directory_path() / "vl-health-bench";
  World() {
    fs::create_directories(top / "bin");
    fs::create_directories(top / "root/usr/bin");
    std::ofstream(top / "root/usr/bin/apt-get").close();
    for (const char* p : {"apt-get", "systemctl", "sudo", "ss"}) {
      std::ofstream f(top / "bin" / p);
      f << "#!/bin/sh\nsleep 0.3\nexit 0\n";
      f.close();
      // The shell scripts need the execute bit, or a PATH lookup would pass over them.
      fs::permissions(top / "bin" / p, fs::perms::owner_all);
    }
    // The scripts' folder comes first so that they hide the real programs of the same names; the
    // system folders stay for sleep and grep. Commands started through std::system inherit both
    // variables.
    setenv("PATH", ((top / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", (top / "home").c_str(), 1);
    // An ofstream creates no folders, so this one has to exist before the file in it is opened.
    fs::create_directories(top / "home/.vlhost");
    std::ofstream(top / "home/.vlhost/apt-checked").close();
    vlhost::setTestRoot((top / "root").string());
    // warm caches: tools and slow checks
    vlhost::writeCache("tools-v2", vlhost::Json(vlhost::Map{{"at", vlhost::nowUnix()}, {"installed", vlhost::Json::object()},
                                                            {"updates", vlhost::Json::array()}}));
    vlhost::writeCache("slow-checks", vlhost::Json(vlhost::Map{{"at", vlhost::nowUnix()}, {"checks", vlhost::Json::array()}}));
    // the key-scan tree
    std::string body(200, 'x');
    for (int i = 0; i < 30000; ++i) {
      // File 12345 becomes p12/d3/f12345.txt: 12345 / 1000 is 12, and 12345 / 100 % 10 is 3. That
      // gives 30 by 10 folders of 100 files, each folder made when its first file comes up.
      fs::path d = top / "home" / ("p" + std::to_string(i / 1000)) / ("d" + std::to_string(i / 100 % 10));
      if (i % 100 == 0) fs::create_directories(d);
      std::ofstream(d / ("f" + std::to_string(i) + ".txt")) << body << "\n";
    }
  }
};
// The tree is built on the first call and then shared, so each benchmark calls this ahead of its
// loop to keep the setup out of the timing.
World& world() {
  static World w;
  return w;
}

// The child process can't see setTestRoot, so the root reaches it as an environment variable. Wall
// time is the figure to read, since the child's CPU time isn't counted as this process's.
void HealthStatusParallel(benchmark::State& state) {
  world();
  std::string cmd = std::string("VLHOST_TEST_ROOT=") + (world().top / "root").string() + " " + VLHOST_BIN +
                    " health status >/dev/null";
  for (auto _ : state) std::system(cmd.c_str());
}

void HealthPartsOneAfterTheOther(benchmark::State& state) {
  world();
  for (auto _ : state) {
    auto d = vlhost::readDistro();
    benchmark::DoNotOptimize(vlhost::systemUpdates(d));
    benchmark::DoNotOptimize(vlhost::moreChecks(false, vlhost::slowChecks));
    benchmark::DoNotOptimize(vlhost::toolsState(false));
    benchmark::DoNotOptimize(vlhost::quiet("", std::chrono::seconds(5), "sudo", {"-n", "true"}));
    benchmark::DoNotOptimize(vlhost::auditChecks());
  }
}

void KeyScan(benchmark::State& state) {
  world();
  for (auto _ : state) benchmark::DoNotOptimize(vlhost::leakedKeys());
}

void GrepKeys(benchmark::State& state) {
  world();
  // No file in the tree matches, so grep has to read each one to its end.
  std::string cmd = "grep -rlE --exclude-dir=node_modules "
                    "'sk-(ant-|proj-)?[A-Za-z0-9_-]{32,}|gh[pousr]_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{60,}|"
                    "AKIA[A-Z0-9]{16}|xox[baprs]-[A-Za-z0-9-]{20,}|AIza[A-Za-z0-9_-]{35}|(sk|rk)_live_[A-Za-z0-9]{20,}' " +
                    (world().top / "home").string() + " >/dev/null";
  for (auto _ : state) std::system(cmd.c_str());
}

}  // namespace

BENCHMARK(HealthStatusParallel)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(HealthPartsOneAfterTheOther)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(KeyScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GrepKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
