// `true` through SSHConnection::exec against direct vl_exec calls on the same connection to
// the test sshd. Target: the bridge's median within 1.2x of the direct call's ("ratio").
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/CoreQueue.h"
#include "bridge/SSHConnection.h"
#include "sshd_fixture.h"
#include "vl_core.h"

namespace {

// Turns a failed connect into a null Ptr and prints the reason, so callers test the pointer
// instead of catching. Both arguments are taken by value: they live in the coroutine's frame and
// stay valid while it is suspended.
QCoro::Task<vl::app::SSHConnection::Ptr> connectOrNull(vl::app::ConnectConfig c,
                                                      std::shared_ptr<const vl::app::SignerBox> box) {
  try {
    co_return co_await vl::app::SSHConnection::connect(std::move(c), std::move(box));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connect failed: %s\n", e.what());
    co_return vl::app::SSHConnection::Ptr();
  }
}

// Members are destroyed in reverse order: the connection goes first, then the sshd it talks to,
// and the application last.
struct World {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<vltest::SshdFixture> sshd;
  EVP_PKEY* key = nullptr;
  vl::app::SSHConnection::Ptr conn;
};

World& world() {
  static World w = [] {
    World w;
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does,
    // not just for this lambda.
    static int argc = 1;
    static char name[] = "bridge_exec_bench";
    static char* argv[] = {name, nullptr};
    w.app = std::make_unique<QCoreApplication>(argc, argv);
    w.sshd = std::make_unique<vltest::SshdFixture>();
    w.sshd->start();
    w.key = EVP_EC_gen("P-256");
    auto box = vl::app::SignerBox::p256(w.key);
    const QString pub = QString::fromLatin1(vl::app::p256PublicPointBase64(w.key));
    // The server must know the public key before the connect below, which signs with the private
    // half held in the box.
    w.sshd->authorizeLine(vltest::SshdFixture::defaultUser(),
                          vl::app::SSHConnection::authorizedKey(pub, "velmora:bench").toStdString());
    vl::app::ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = w.sshd->port();
    c.user = QString::fromStdString(vltest::SshdFixture::defaultUser());
    c.auth = "signer";
    c.signerPublicKey = pub;
    c.pinnedHostKey = QString::fromStdString(w.sshd->hostKey("ed25519").base64);
    try {
      w.conn = QCoro::waitFor(connectOrNull(c, box));
    } catch (...) {
    }
    return w;
  }();
  return w;
}

// Reports an exception as false. The connection is taken by reference, which holds because the
// caller blocks in waitFor until this finishes.
QCoro::Task<bool> bridgeExec(vl::app::SSHConnection& conn) {
  try {
    co_await conn.exec("true", std::nullopt, 10000);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

// Sorts the caller's vector in place. An even count gives the upper of the two middle values: of
// 1000 samples, index 500, the 501st smallest. Empty input gives 0.
double median(std::vector<double>& us) {
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

double elapsedUs(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration runs one direct and one bridged exec, so a machine whose load changes during
// the run weighs on both sides alike. Times the pair; the counters give each side's median.
void BM_BridgeAgainstDirectExec(benchmark::State& state) {
  World& w = world();
  if (!w.conn) return state.SkipWithError("no connection to the test sshd");
  std::vector<double> direct, bridged;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    vl_free(vl_exec(w.conn->id(), "true", nullptr, 0, 10000));
    direct.push_back(elapsedUs(t0));
    t0 = std::chrono::steady_clock::now();
    // waitFor spins an event loop until the coroutine ends, so that cost is part of the bridged
    // time. A failure returns before any counter is set.
    if (!QCoro::waitFor(bridgeExec(*w.conn))) return state.SkipWithError("exec failed");
    bridged.push_back(elapsedUs(t0));
  }
  const double d = median(direct), b = median(bridged);
  state.counters["direct_median_us"] = d;
  state.counters["bridge_median_us"] = b;
  // Medians of 500 and 600 us give 1.2; a zero direct median gives 0 instead of dividing.
  state.counters["ratio"] = d > 0 ? b / d : 0;
}

BENCHMARK(BM_BridgeAgainstDirectExec)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
