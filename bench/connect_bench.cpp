// Connect (handshake plus ed25519 key sign-in) to the fixture sshd, against OpenSSH's client
// doing the same (`ssh -o BatchMode=yes -i key -p P user@127.0.0.1 true`, the command hyperfine
// would time, run here so that both share one sshd). Target: ratio at most 1.0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "sshd_fixture.h"
#include "connection.h"

namespace {

vltest::SshdOptions benchOptions() {
  vltest::SshdOptions o;
  o.hostKeyTypes = {"ed25519"};
  o.ipv6 = false;
  o.logLevel = "INFO";  // the fixture waits for the "listening" line
  return o;
}

struct Env {
  vltest::SshdFixture sshd{benchOptions()};
  vltest::KeyInfo key;
  vl::Config cfg;
};

Env& env() {
  static Env* e = [] {
    auto* x = new Env;
    x->sshd.start();
    x->key = x->sshd.makeUserKey("ed25519");
    x->sshd.authorize(vltest::SshdFixture::defaultUser(), x->key);
    x->cfg.host = "127.0.0.1";
    x->cfg.port = x->sshd.port();
    x->cfg.user = vltest::SshdFixture::defaultUser();
    x->cfg.auth = "key";
    x->cfg.privateKeyPEM = vltest::readFile(x->key.privPath);
    x->cfg.pinnedHostKey = x->sshd.hostKey("ed25519").base64;
    return x;
  }();
  return *e;
}

void BM_EngineConnect(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state) {
    vl::ConnectResult o = vl::Connection::connect(e.cfg, {});
    if (!o.conn) {
      state.SkipWithError(o.error.text.c_str());
      break;
    }
    o.conn->close();
  }
}
BENCHMARK(BM_EngineConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenSSH's client runs `true` on the server: a handshake, a sign-in and one command.
void BM_OpenSshClient(benchmark::State& state) {
  Env& e = env();
  for (auto _ : state) {
    vltest::RunResult r = e.sshd.sshClient(vltest::SshdFixture::defaultUser(), e.key, {"true"});
    if (r.status != 0) {
      state.SkipWithError(r.err.c_str());
      break;
    }
  }
}
BENCHMARK(BM_OpenSshClient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
