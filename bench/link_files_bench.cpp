// HostLink::download and HostLink::upload of a 64 MiB file over the test sshd, against the
// OpenSSH client moving the same file on the same server:
// - download against `ssh host cat f > out`; upload against `ssh host 'cat > f' < f`;
// - targets: "ratio" (our throughput over OpenSSH's) at least 0.5 for each, and
//   "peak_over_file" (this process's peak resident memory during our transfer, over the
//   file's size) at most 2; "growth_over_file" is the part of it that the transfer added
//   (the upload's own copy of the file counts as already there).
// The server gives the user a HOME of the benchmark's own through SetEnv.
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "file_transfer_bench.h"
#include "link/HostLink.h"
#include "process.h"
#include "sshd_bench_world.h"
#include "sshd_fixture.h"
#include "store/HostStore.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using vl::app::HostLink;
using vl::app::SSHConnection;

namespace {

constexpr size_t kFileBytes = 64u * 1024 * 1024;

using World = benchworld::FileWorld;

World& world() {
  static World w = [] {
    World w;
    static char name[] = "link_files_bench";
    w.startWithFile(name, "vl-files-bench", kFileBytes, 5, "local.bin");
    w.link = w.makeLink(*w.store);
    return w;
  }();
  return w;
}

std::vector<std::string> ssh(const World& w, const std::string& command) { return w.ssh({}, command); }

using benchworld::elapsedS;
using benchworld::peakResident;
using benchworld::resetPeak;
using benchworld::shellLine;

QCoro::Task<long long> downloadSize(HostLink& link, QString path) {
  try {
    const QByteArray bytes = co_await link.download(std::move(path));
    co_return bytes.size();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download failed: %s\n", e.what());
    co_return -1;
  }
}

QCoro::Task<bool> upload(HostLink& link, QByteArray data, QString path) {
  try {
    co_await link.upload(std::move(data), std::move(path));
    co_return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "upload failed: %s\n", e.what());
    co_return false;
  }
}

void report(benchmark::State& state, double ours, double theirs, long long peak, long long base) {
  benchworld::reportTransfer(state, kFileBytes, ours, theirs, peak);
  state.counters["growth_over_file"] = static_cast<double>(peak - base) / static_cast<double>(kFileBytes);
}

using benchworld::median;

// Each iteration does one of each, so a change in the machine's load weighs on both alike.
void BM_DownloadAgainstSshCat(benchmark::State& state) {
  World& w = world();
  const QString remote = QString::fromStdString(w.home + "/remote.bin");
  if (QCoro::waitFor(downloadSize(*w.link, remote)) != static_cast<long long>(kFileBytes)) {
    return state.SkipWithError("the first download failed");
  }
  std::vector<double> ours, theirs;
  long long peak = 0, base = 0;
  for (auto _ : state) {
    resetPeak();
    base = std::max(base, peakResident());
    auto t0 = std::chrono::steady_clock::now();
    const long long got = QCoro::waitFor(downloadSize(*w.link, remote));
    ours.push_back(elapsedS(t0));
    peak = std::max(peak, peakResident());
    if (got != static_cast<long long>(kFileBytes)) return state.SkipWithError("download failed");
    t0 = std::chrono::steady_clock::now();
    auto r = vltest::run({"sh", "-c", shellLine(ssh(w, "cat \"$HOME/remote.bin\""), "> " + w.top->path() + "/out.bin")});
    theirs.push_back(elapsedS(t0));
    if (r.status != 0) return state.SkipWithError(("ssh failed: " + r.err).c_str());
  }
  report(state, median(ours), median(theirs), peak, base);
}

void BM_UploadAgainstSshCat(benchmark::State& state) {
  World& w = world();
  const QString remote = QString::fromStdString(w.home + "/up.bin");
  std::vector<double> ours, theirs;
  long long peak = 0, base = 0;
  for (auto _ : state) {
    // The file is read into memory first, as the file browser does; only the transfer counts.
    // Read in one piece: a growing buffer's garbage would count as part of the transfer's peak.
    state.PauseTiming();
    QFile file(QString::fromStdString(w.local));
    QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    state.ResumeTiming();
    if (data.size() != static_cast<qsizetype>(kFileBytes)) return state.SkipWithError("cannot read the local file");
    resetPeak();
    base = std::max(base, peakResident());
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = QCoro::waitFor(upload(*w.link, std::move(data), remote));
    ours.push_back(elapsedS(t0));
    peak = std::max(peak, peakResident());
    if (!ok) return state.SkipWithError("upload failed");
    t0 = std::chrono::steady_clock::now();
    auto r = vltest::run({"sh", "-c", shellLine(ssh(w, "cat > \"$HOME/plain-up.bin\""), "< " + w.local)});
    theirs.push_back(elapsedS(t0));
    if (r.status != 0) return state.SkipWithError(("ssh failed: " + r.err).c_str());
  }
  report(state, median(ours), median(theirs), peak, base);
}

BENCHMARK(BM_DownloadAgainstSshCat)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadAgainstSshCat)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
