// The app's program started afresh over empty data and settings folders (its first-run view)
// beside the smallest Qt Quick window program (minimal_window.cpp), one after the other in the
// same run, each started three times with the caches left by an earlier start (shaders
// compiled by Qt and by the GL driver: a start after the first one) and three times over an
// empty cache folder as well (the very first start: counters "cold..."); medians:
//   - start: from the start of the process to the first frame it swaps ("first frame" on
//     its stderr; the app prints it with its start-up logging on). Target: at most 1.5x the
//     minimal window ("ratio").
//   - idle: the resident memory (VmRSS) of each, 3 s after its first frame. Target: at most
//     1.2x the minimal window ("ratio"). "webEngine" is 1 when the app has mapped any of Qt
//     WebEngine's libraries by then (it should not, before a preview opens).
// Both run on the display the benchmark has (Xvfb, say), else under the offscreen platform
// with Qt Quick's software renderer. VL_BENCH_APP names another build of the app to measure
// in place of this one (say, an earlier one beside it).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr auto kIdle = std::chrono::seconds(3);

struct Run {
  double startMs = 0;
  double rssMB = 0;
  bool webEngine = false;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long rssKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

bool mapsWebEngine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line))
    if (line.find("libQt6WebEngine") != std::string::npos) return true;
  return false;
}

// Starts `program` with its own empty data folders (and `cache` as its cache folder, when
// given), waits for "first frame" on its stderr, then lets it idle and reads its memory.
Run runOnce(const char* program, const fs::path& cache = {}) {
  char tmpl[] = "/tmp/start_memory_bench.XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) std::abort();
  const Clock::time_point t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      const fs::path p = std::string(name) == "XDG_CACHE_HOME" && !cache.empty() ? cache : dir / name;
      fs::create_directories(p);
      ::setenv(name, p.c_str(), 1);
    }
    if (!std::getenv("DISPLAY")) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("QT_QUICK_BACKEND", "software", 1);
    }
    ::setenv("QT_LOGGING_RULES", "velmora.firstframe.debug=true", 1);
    ::setenv("QT_MESSAGE_PATTERN", "%{message}", 1);
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  Run run;
  std::string seen;
  const Clock::time_point deadline = t0 + std::chrono::seconds(60);
  while (Clock::now() < deadline && seen.find("first frame") == std::string::npos) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
  }
  if (seen.find("first frame") == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
    std::fprintf(stderr, "%s drew no frame:\n%s\n", program, seen.c_str());
    std::abort();
  }
  run.startMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // keep draining its stderr while it idles, so that it never blocks on a full pipe
  const Clock::time_point idleEnd = Clock::now() + kIdle;
  while (Clock::now() < idleEnd) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      if (::read(err[0], buf, sizeof buf) <= 0) break;
    }
  }
  run.rssMB = double(rssKB(pid)) / 1024.0;
  run.webEngine = mapsWebEngine(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(err[0]);
  fs::remove_all(dir);
  return run;
}

struct Figures {
  double appStart, minStart, appMB, minMB;
  double coldAppStart, coldMinStart, coldAppMB, coldMinMB;
  bool webEngine;
};

const Figures& figures() {
  static const Figures f = [] {
    const char* other = std::getenv("VL_BENCH_APP");
    const char* app = other && *other ? other : VL_VELMORA;
    char tmpl[] = "/tmp/start_memory_bench_cache.XXXXXX";
    const fs::path caches = ::mkdtemp(tmpl);
    const fs::path appCache = caches / "app", minCache = caches / "minimal";
    // the first start of each fills its cache folder
    runOnce(app, appCache);
    runOnce(VL_MINIMAL_WINDOW, minCache);
    std::vector<double> as, ms, am, mm, cas, cms, cam, cmm;
    bool web = false;
    for (int i = 0; i < kRuns; ++i) {
      const Run a = runOnce(app, appCache);
      const Run m = runOnce(VL_MINIMAL_WINDOW, minCache);
      const Run ca = runOnce(app);
      const Run cm = runOnce(VL_MINIMAL_WINDOW);
      as.push_back(a.startMs);
      am.push_back(a.rssMB);
      ms.push_back(m.startMs);
      mm.push_back(m.rssMB);
      cas.push_back(ca.startMs);
      cam.push_back(ca.rssMB);
      cms.push_back(cm.startMs);
      cmm.push_back(cm.rssMB);
      web = web || a.webEngine || ca.webEngine;
    }
    fs::remove_all(caches);
    return Figures{median(as),  median(ms),  median(am),  median(mm), median(cas),
                   median(cms), median(cam), median(cmm), web};
  }();
  return f;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(figures().appStart / 1000.0);
  const Figures& f = figures();
  state.counters["appMs"] = f.appStart;
  state.counters["minimalMs"] = f.minStart;
  state.counters["ratio"] = f.minStart > 0 ? f.appStart / f.minStart : 0;
  state.counters["coldAppMs"] = f.coldAppStart;
  state.counters["coldMinimalMs"] = f.coldMinStart;
  state.counters["coldRatio"] = f.coldMinStart > 0 ? f.coldAppStart / f.coldMinStart : 0;
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleMemory(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(0.001);
  const Figures& f = figures();
  state.counters["appMB"] = f.appMB;
  state.counters["minimalMB"] = f.minMB;
  state.counters["ratio"] = f.minMB > 0 ? f.appMB / f.minMB : 0;
  state.counters["coldAppMB"] = f.coldAppMB;
  state.counters["coldMinimalMB"] = f.coldMinMB;
  state.counters["coldRatio"] = f.coldMinMB > 0 ? f.coldAppMB / f.coldMinMB : 0;
  state.counters["webEngine"] = f.webEngine ? 1 : 0;
}
BENCHMARK(BM_IdleMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
