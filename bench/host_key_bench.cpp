// The host-key probe against the test sshd, beside `ssh-keyscan -t ed25519` on the same server.
// Target: the probe within 1.5x of ssh-keyscan's time.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "process.h"
#include "sshd_fixture.h"
#include "vl_core.h"

namespace {

vltest::SshdFixture& server() {
  static vltest::SshdFixture* s = [] {
    vltest::SshdOptions o;
    o.logLevel = "INFO";  // a debug log would cost more than the handshake
    o.hostKeyTypes = {"ed25519"};
    auto* f = new vltest::SshdFixture(o);
    f->start();
    return f;
  }();
  return *s;
}

void BM_HostKeyProbe(benchmark::State& state) {
  std::string cfg = nlohmann::json{{"host", "127.0.0.1"}, {"port", server().port()}, {"user", "probe"}}.dump();
  for (auto _ : state) {
    char* r = vl_host_key(cfg.c_str());
    bool ok = std::string(r).find("\"ok\":true") != std::string::npos;
    vl_free(r);
    if (!ok) state.SkipWithError("probe failed");
  }
}
BENCHMARK(BM_HostKeyProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SshKeyscan(benchmark::State& state) {
  std::vector<std::string> argv = {"ssh-keyscan", "-t", "ed25519", "-p", std::to_string(server().port()), "127.0.0.1"};
  for (auto _ : state) {
    vltest::RunResult r = vltest::run(argv);
    if (r.out.empty()) state.SkipWithError("ssh-keyscan printed no key");
  }
}
BENCHMARK(BM_SshKeyscan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
