// How fast the supervisor stores small agent lines (state written every 20
// lines, as it runs), beside `jq -c .` copying the same lines into a file, and
// how much memory one 10 MB line costs.
// Targets: at least 0.25x jq's rate, at least 20,000 lines/s, peak RSS under 50 MB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "supervisor.h"

// Times a Supervisor taking agent lines one by one, and an outside jq process for comparison. A
// supervisor run gets a fresh temporary HOME, must get through prepare before the first line, and
// is destroyed before its directory is removed. One benchmark reports the plain rate, one does its
// own timing of both programs, and one reads the process's peak memory after a few huge lines.
extern char** environ;

namespace {

using namespace vlhost;
namespace fs = std::filesystem;

const std::string kLine =
    R"({"type":"assistant","message":{"id":"msg_01","role":"assistant","content":[{"type":"text","text":"Looking at the file now."}]},"session_id":"9f1c2b3a-0000-4000-8000-000000000001"})";

// mkdtemp writes the chosen name into its argument, so the template must be a writable array. The
// b1 directory matches the id that callers put in SupervisorOptions.
std::string tempHome() {
  char tmpl[] = "/tmp/vl-bench-events-XXXXXX";
  std::string h = mkdtemp(tmpl);
  setenv("HOME", h.c_str(), 1);
  fs::create_directories(h + "/.vlhost/agents/b1");
  fs::create_directories(h + "/proj");
  return h;
}

// Lines per second through the supervisor's store, for `n` lines.
double storeRate(int n) {
  std::string home = tempHome();
  SystemClock clock;
  SupervisorOptions o;
  o.id = "b1";
  o.dir = home + "/proj";
  double rate = 0;
  {
    Supervisor sup(o, clock);
    int status = 0;
    if (!sup.prepare(&status)) std::abort();
    // The clock starts after prepare and is read before the destructor runs, so setup and shutdown
    // stay out of the rate; 200,000 lines in 4 s would give 50,000 per second.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) sup.handleAgentLine(kLine);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rate = n / secs;
  }
  fs::remove_all(home);
  return rate;
}

// Writing the input is not timed, but jq's start and exit are. The inner block closes the input
// stream, and so flushes it, before jq opens the file.
double jqRate(int n) {
  char tmpl[] = "/tmp/vl-bench-jq-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  {
    std::ofstream in(dir + "/in.jsonl");
    for (int i = 0; i < n; ++i) in << kLine << "\n";
  }
  std::string inPath = dir + "/in.jsonl", outPath = dir + "/out.jsonl";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {"jq", "-c", ".", nullptr};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "jq", &fa, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  int st;
  waitpid(pid, &st, 0);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  posix_spawn_file_actions_destroy(&fa);
  fs::remove_all(dir);
  return n / secs;
}

// VmHWM is the highest resident size since the process began, so benchmarks that ran earlier count
// too. The first word of a line is its key, and the rest is skipped; -1 means the key was not
// found.
long peakRssKiB() {
  std::ifstream s("/proc/self/status");
  std::string key;
  while (s >> key) {
    if (key == "VmHWM:") {
      long kb;
      s >> kb;
      return kb;
    }
    s.ignore(4096, '\n');
  }
  return -1;
}

void BM_StoreSmallLines(benchmark::State& state) {
  std::string home = tempHome();
  SystemClock clock;
  SupervisorOptions o;
  o.id = "b1";
  o.dir = home + "/proj";
  {
    Supervisor sup(o, clock);
    int status = 0;
    if (!sup.prepare(&status)) std::abort();
    // The library picks the iteration count and may call this function several times, hence a new
    // home and supervisor per call.
    for (auto _ : state) sup.handleAgentLine(kLine);
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(home);
}
BENCHMARK(BM_StoreSmallLines);

void BM_StoreAgainstJq(benchmark::State& state) {
  const int n = 200000;
  double ours = 0, jq = 0;
  for (auto _ : state) {
    ours = storeRate(n);
    jq = jqRate(n);
  }
  state.counters["lines_per_s"] = ours;
  state.counters["jq_lines_per_s"] = jq;
  state.counters["ratio_to_jq"] = ours / jq;
  // Both limits must hold: with jq at 400,000 lines/s the quarter asks for 100,000, but at 60,000
  // it asks for 15,000 and the floor of 20,000 decides.
  state.SetLabel(ours >= 20000 && ours >= 0.25 * jq ? "meets target" : "BELOW TARGET (20,000 lines/s and 0.25x jq)");
}
BENCHMARK(BM_StoreAgainstJq)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TenMegabyteLine(benchmark::State& state) {
  std::string home = tempHome();
  std::string big = R"({"type":"assistant","pad":")" + std::string(10 * 1024 * 1024, 'x') + R"("})";
  SystemClock clock;
  SupervisorOptions o;
  o.id = "b1";
  o.dir = home + "/proj";
  {
    Supervisor sup(o, clock);
    int status = 0;
    if (!sup.prepare(&status)) std::abort();
    // One supervisor takes all five lines; if it kept them, they alone would fill the 50 MB, and
    // the input string already takes 10.
    for (auto _ : state) sup.handleAgentLine(big);
  }
  long kib = peakRssKiB();
  state.counters["peak_rss_MB"] = kib / 1024.0;
  state.SetLabel(kib <= 50 * 1024 ? "meets target" : "BELOW TARGET (peak RSS over 50 MB)");
  fs::remove_all(home);
}
BENCHMARK(BM_TenMegabyteLine)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
