// "chats list" over many long logs: cold (no cache) and warm (cache valid),
// against a shell loop that reads the same head and tail windows.
// VL_BENCH_LOGS (default 500) and VL_BENCH_LOG_MB (default 5) set the corpus.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// An unset variable gives def; a set one goes through atoi, so text that is not a number counts as
// 0.
int envInt(const char* name, int def) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : def;
}

struct Corpus {
  fs::path home;
  Corpus() {
    home = fs::temp_directory_path() / "vl-chats-bench";
    fs::path dir = home / ".claude" / "projects" / "-home-dev-app";
    int logs = envInt("VL_BENCH_LOGS", 500);
    size_t bytes = static_cast<size_t>(envInt("VL_BENCH_LOG_MB", 5)) << 20;
    fs::create_directories(dir);
    std::string filler(2000, 'x');
    for (int i = 0; i < logs; ++i) {
      fs::path p = dir / ("bench0000-" + std::to_string(10000 + i) + ".jsonl");
      // Logs stay on disk between runs and are reused when big enough. A shorter one is written
      // again from the start, but lowering the size setting does not shrink logs already there.
      if (fs::exists(p) && fs::file_size(p) >= bytes) continue;
      std::ofstream f(p, std::ios::binary);
      f << R"({"type":"user","cwd":"/home/dev/app","message":{"role":"user","content":"start )" << i << "\"}}\n";
      size_t n = 0;
      while (n < bytes) {
        // Each line is 2,071 bytes, so the default 5 MiB (5,242,880 bytes) takes 2,532 of them. n
        // leaves out the opening user line, so a finished log passes the size test above on the
        // next run.
        std::string line = R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + filler + "\"}]}}\n";
        f << line;
        n += line.size();
      }
    }
  }
  int run(const std::string& cmd) const { return std::system(("HOME=" + home.string() + " " + cmd + " >/dev/null").c_str()); }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void ChatsListCold(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove(corpus().home / ".vlhost" / "cache" / "chats-v2.json");
    corpus().run(std::string(VLHOST_BIN) + " chats list -limit 500");
  }
}
void ChatsListWarm(benchmark::State& state) {
  // This run is outside the timed loop, so the cache is filled even when this benchmark is picked
  // alone.
  corpus().run(std::string(VLHOST_BIN) + " chats list -limit 500");
  for (auto _ : state) corpus().run(std::string(VLHOST_BIN) + " chats list -limit 500");
}
// The single quotes leave $HOME to the inner sh, which already has the corpus as its HOME; the
// outer shell would expand it to the caller's own.
void ShellHeadTail(benchmark::State& state) {
  for (auto _ : state)
    corpus().run("sh -c 'for f in \"$HOME\"/.claude/projects/*/*.jsonl; do head -n 400 \"$f\"; tail -c 131072 \"$f\"; done'");
}

}  // namespace

BENCHMARK(ChatsListCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ChatsListWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ShellHeadTail)->Unit(benchmark::kMillisecond)->Iterations(3);
