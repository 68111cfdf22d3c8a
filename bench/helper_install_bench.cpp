// The host agent over the test sshd, against the OpenSSH client doing the same work on the
// same server:
// - installing the amd64 package (probe, upload, digest check, rename) against
//   `ssh host 'gunzip -c > f' < vlhost-linux-amd64.gz`; target: "ratio" at most 1.5;
// - runHelper of "version" on an open connection against
//   `ssh -S <ControlMaster socket> host '"$HOME/.local/bin/vlhost" version'`, median of 200;
//   target: "ratio" at most 1.0. ("version" prints no JSON, so runHelper ends with the
//   reader's error: the whole path runs all the same.)
// The server gives the user a HOME of the benchmark's own through SetEnv.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <QCoreApplication>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "link/HelperRunner.h"
#include "process.h"
#include "sshd_bench_world.h"
#include "sshd_fixture.h"
#include "temp_dir.h"
#include "vl_core.h"
#include "wait.h"

namespace fs = std::filesystem;
using vl::app::HelperInstall;
using vl::app::HostLink;
using vl::app::SSHConnection;

namespace {

struct Version {
  static Version fromJson(const vl::app::Json&) { return {}; }
};

struct World : benchworld::SshdWorld {
  std::unique_ptr<QCoreApplication> app;
  SSHConnection::Ptr conn;
};

QCoro::Task<SSHConnection::Ptr> connectOrNull(vl::app::ConnectConfig c, std::shared_ptr<const vl::app::SignerBox> box) {
  try {
    co_return co_await SSHConnection::connect(std::move(c), std::move(box));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connect failed: %s\n", e.what());
    co_return SSHConnection::Ptr();
  }
}

World& world() {
  static World w = [] {
    World w;
    static int argc = 1;
    static char name[] = "helper_install_bench";
    static char* argv[] = {name, nullptr};
    w.app = std::make_unique<QCoreApplication>(argc, argv);
    w.start("vl-helper-bench");
    w.conn = QCoro::waitFor(connectOrNull(w.config, w.box));
    return w;
  }();
  return w;
}

std::vector<std::string> ssh(const World& w, const std::vector<std::string>& options, const std::string& command) {
  return w.ssh(options, command);
}

QCoro::Task<bool> install(SSHConnection::Ptr conn, QString folder) {
  try {
    co_await HelperInstall::install(std::move(conn), std::move(folder));
    co_return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "install failed: %s\n", e.what());
    co_return false;
  }
}

QCoro::Task<bool> version(SSHConnection::Ptr conn) {
  try {
    co_await HostLink::runHelper<Version>(std::move(conn), QStringLiteral("version"), std::nullopt, 45000);
  } catch (const vl::app::DecodeError&) {
    co_return true;  // "0.6.1" is not JSON: the expected end
  } catch (const std::exception& e) {
    std::fprintf(stderr, "runHelper failed: %s\n", e.what());
  }
  co_return false;
}

using benchworld::elapsedUs;
using benchworld::median;

// Each iteration does one of each, so a change in the machine's load weighs on both alike.
void BM_InstallAgainstSshGunzip(benchmark::State& state) {
  World& w = world();
  if (!w.conn) return state.SkipWithError("no connection to the test sshd");
  const std::string gz = vltest::readFile(w.resources + "/vlhost-linux-amd64.gz");
  const std::string program = w.home + "/.local/bin/vlhost";
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(program);  // so that every round installs
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (!QCoro::waitFor(install(w.conn, QString::fromStdString(w.resources)))) return state.SkipWithError("install failed");
    ours.push_back(elapsedUs(t0));
    t0 = std::chrono::steady_clock::now();
    auto r = vltest::run(ssh(w, {}, "gunzip -c > \"$HOME/plain-copy\""), gz);
    if (r.status != 0) return state.SkipWithError(("ssh failed: " + r.err).c_str());
    theirs.push_back(elapsedUs(t0));
  }
  const double a = median(ours), b = median(theirs);
  state.counters["install_median_us"] = a;
  state.counters["ssh_gunzip_median_us"] = b;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

void BM_RunHelperAgainstControlMaster(benchmark::State& state) {
  World& w = world();
  if (!w.conn) return state.SkipWithError("no connection to the test sshd");
  if (!QCoro::waitFor(install(w.conn, QString::fromStdString(w.resources)))) return state.SkipWithError("install failed");
  const std::string socket = w.top->path() + "/master.sock";
  const pid_t master = vltest::spawn(ssh(w, {"-M", "-S", socket, "-N"}, ""));
  if (master < 0 || !vltest::waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(30))) {
    if (master > 0) vltest::terminate(master);
    return state.SkipWithError("no ControlMaster");
  }
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!QCoro::waitFor(version(w.conn))) {
      vltest::terminate(master);
      return state.SkipWithError("runHelper failed");
    }
    ours.push_back(elapsedUs(t0));
    t0 = std::chrono::steady_clock::now();
    auto r = vltest::run(ssh(w, {"-S", socket, "-o", "ControlMaster=no"}, "\"$HOME/.local/bin/vlhost\" version"));
    theirs.push_back(elapsedUs(t0));
    if (r.out != "0.6.1\n") {
      vltest::terminate(master);
      return state.SkipWithError(("ssh -S failed: " + r.err).c_str());
    }
  }
  vltest::terminate(master);
  const double a = median(ours), b = median(theirs);
  state.counters["runhelper_median_us"] = a;
  state.counters["ssh_master_median_us"] = b;
  state.counters["ratio"] = b > 0 ? a / b : 0;
}

BENCHMARK(BM_InstallAgainstSshGunzip)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunHelperAgainstControlMaster)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
