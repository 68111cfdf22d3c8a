// Writing a 10 MB exec reply: our reply writer against nlohmann::json's dump of
// the same members (with its invalid-UTF-8 replacement on). Target: at most 1.5x
// nlohmann's time.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "reply.h"

namespace {

// Output-like text: lines of code and logs with quotes, backslashes, tabs, HTML
// characters, some non-ASCII text and, now and then, a byte that is not UTF-8.
std::string sampleOutput(size_t size) {
  static const char* pieces[] = {
      "if (a < b && c > d) { return \"x\"; }\n", "path\\to\\file\ttab\n", "plain log line with words in it ",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 ", "<div class=\"c\">&amp;</div>\n", "\xff\xfe", "\x1b[0m\r\n",
      "0123456789abcdefghijklmnopqrstuvwxyz ",
  };
  std::mt19937 rng(42);
  std::discrete_distribution<int> pick({4, 2, 10, 2, 2, 1, 1, 10});
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) out += pieces[pick(rng)];
  out.resize(size);
  return out;
}

const std::string& data() {
  static const std::string d = sampleOutput(10 << 20);
  return d;
}

void BM_ReplyWriter(benchmark::State& state) {
  const std::string& out = data();
  for (auto _ : state) {
    auto json = vl::cabi::Reply::success()
                    .add("stdout", out)
                    .add("stderr", std::string("warning: <none>"))
                    .add("exitCode", int64_t(0))
                    .json();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const std::string& out = data();
  for (auto _ : state) {
    nlohmann::json j;
    j["ok"] = true;
    j["stdout"] = out;
    j["stderr"] = "warning: <none>";
    j["exitCode"] = 0;
    auto json = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

}  // namespace

BENCHMARK(BM_ReplyWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
