// Registry look-ups for a fresh tools state (24 tools, 30 global npm packages)
// against a local registry that answers each request after 200 ms: the
// parallel look-up against the same names looked up one at a time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "../host-agent/tests/tls_test_server.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace {

struct Registry {
  fs::path dir = fs::temp_directory_path() / "vl-tools-bench";
  TlsTestServer server{dir / "tls"};
  std::vector<std::string> names;
  Registry() {
    for (int i = 0; i < 30; ++i) names.push_back("pkg" + std::to_string(i));
    for (const char* n : {"@anthropic-ai/claude-code", "@openai/codex", "opencode-ai", "bun", "deno", "pm2"})
      names.push_back(n);
    for (const auto& n : names) {
      std::string path = n;
      if (auto s = path.find('/'); s != std::string::npos) path.replace(s, 1, "%2F");
      server.answer("/" + path + "/latest", {200, R"({"version":"9.9.9"})"});
    }
    server.delay(std::chrono::milliseconds(200));
    setenv("SSL_CERT_FILE", server.caFile().c_str(), 1);
    setenv("VLHOST_NPM_REGISTRY", server.base().c_str(), 1);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

void LookupsParallel(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vlhost::npmLatest(registry().names));
}
void LookupsOneAtATime(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& n : registry().names) benchmark::DoNotOptimize(vlhost::npmLatest({n}));
}

}  // namespace

BENCHMARK(LookupsParallel)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LookupsOneAtATime)->Unit(benchmark::kMillisecond)->Iterations(1);
