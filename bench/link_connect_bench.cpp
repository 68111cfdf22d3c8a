// A connect through HostLink (pinned host key, the device key read from the keyring) to the
// fixture sshd, against OpenSSH's client running `true` on the same server with a key of the
// same kind (`ssh -o BatchMode=yes -i key -p P user@127.0.0.1 true`). Each iteration runs one
// of each, so a change in the machine's load weighs on both sides; 20 iterations, medians in
// the counters. Target: "ratio" at most 1.0.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/CoreQueue.h"
#include "link/HostLink.h"
#include "sshd_fixture.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"

using namespace vl::app;

namespace {

vltest::SshdOptions benchOptions() {
  vltest::SshdOptions o;
  o.hostKeyTypes = {"ed25519"};
  o.ipv6 = false;
  o.logLevel = "INFO";
  return o;
}

struct World {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<vltest::SshdFixture> sshd;
  std::unique_ptr<HostStore> store;
  vltest::KeyInfo clientKey;
  Host host;
};

World& world() {
  static World* w = [] {
    auto* x = new World;
    static int argc = 1;
    static char name[] = "link_connect_bench";
    static char* argv[] = {name, nullptr};
    x->app = std::make_unique<QCoreApplication>(argc, argv);
    setSecretStore(std::make_shared<MemorySecretStore>());
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-bench")};
    x->store = std::make_unique<HostStore>(std::move(o));
    x->sshd = std::make_unique<vltest::SshdFixture>(benchOptions());
    x->sshd->start();
    const LoadedDeviceKey device = loadDeviceKey(true);
    x->sshd->authorizeLine(vltest::SshdFixture::defaultUser(),
                           SSHConnection::authorizedKey(device.publicKey, QStringLiteral("velmora:") +
                                                                              deviceLabel(device.publicKey))
                               .toStdString());
    x->clientKey = x->sshd->makeUserKey("ecdsa");
    x->sshd->authorize(vltest::SshdFixture::defaultUser(), x->clientKey);
    x->host.hostname = QStringLiteral("127.0.0.1");
    x->host.port = x->sshd->port();
    x->host.user = QString::fromStdString(vltest::SshdFixture::defaultUser());
    x->host.auth = Host::Auth::deviceKey;
    x->host.pinnedHostKey = QString::fromStdString(x->sshd->hostKey("ed25519").base64);
    return x;
  }();
  return *w;
}

QCoro::Task<bool> connectOnce(HostLink& link) {
  try {
    HostLink::Connection c = co_await link.connection();
    c->close();
    co_return true;
  } catch (...) {
    co_return false;
  }
}

double median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double elapsedMs(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LinkConnectAgainstOpenSsh(benchmark::State& state) {
  World& w = world();
  std::vector<double> link, openssh;
  for (auto _ : state) {
    HostLink l(w.host, *w.store);
    auto t0 = std::chrono::steady_clock::now();
    if (!QCoro::waitFor(connectOnce(l))) return state.SkipWithError(l.state().message().toStdString().c_str());
    link.push_back(elapsedMs(t0));
    t0 = std::chrono::steady_clock::now();
    vltest::RunResult r = w.sshd->sshClient(vltest::SshdFixture::defaultUser(), w.clientKey, {"true"});
    if (r.status != 0) return state.SkipWithError(r.err.c_str());
    openssh.push_back(elapsedMs(t0));
  }
  const double l = median(link), o = median(openssh);
  state.counters["link_median_ms"] = l;
  state.counters["openssh_median_ms"] = o;
  state.counters["ratio"] = o > 0 ? l / o : 0;
}
BENCHMARK(BM_LinkConnectAgainstOpenSsh)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
