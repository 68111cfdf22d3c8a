// HostLink::download and HostLink::upload of a 64 MiB file over the test sshd, against the
// OpenSSH client moving the same file on the same server:
// - download against `ssh host cat f > out`; upload against `ssh host 'cat > f' < f`;
// - targets: "ratio" (our throughput over OpenSSH's) at least 0.5 for each, and
//   "peak_over_file" (this process's peak resident memory during our transfer, over the
//   file's size) at most 2; "growth_over_file" is the part of it that the transfer added
//   (the upload's own copy of the file counts as already there).
// - both downloads also against `scp` over an open ControlMaster connection (the master
//   made once, outside the time): "time_over_scp_master" (our time over scp's, shown), so the
//   peer does not pay a fresh connection and key exchange in every run as `ssh cat` does;
// - BM_StreamedDownloadAgainstScpMaster: HostLink::streamDownload of a 1 GiB file of random
//   bytes into a local file, as the files sheet saves it, against scp over the master in the
//   same iteration. Target: "time_over_scp_master" at most 1.2; "peak_growth_mib" (what this
//   process's peak resident memory grew by during our download) stays small, whatever the
//   file's size.
// The server gives the user a HOME of the benchmark's own through SetEnv.
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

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
constexpr long long kBigBytes = 1024LL * 1024 * 1024;

using World = benchworld::FileWorld;

World& world() {
  static World w = [] {
    World w;
    static char name[] = "link_files_bench";
    w.startWithFile(name, "vl-files-bench", kFileBytes, 5, "local.bin", [](const std::string& home) {
      vltest::run({"sh", "-c", "head -c " + std::to_string(kBigBytes) + " /dev/urandom > '" + home + "/big.bin'"});
    });
    w.link = w.makeLink(*w.store);
    return w;
  }();
  return w;
}

std::vector<std::string> ssh(const World& w, const std::string& command) { return w.ssh({}, command); }

// The OpenSSH client's options against the test sshd, for scp: the ssh line without its
// program, port, user and host.
std::vector<std::string> scpOptions(const World& w) {
  std::vector<std::string> all = w.sshd->sshArgv(w.user, w.clientKey);
  std::vector<std::string> out;
  for (size_t i = 1; i + 1 < all.size(); ++i) {
    if (all[i] == "-p" || all[i] == "-l") {
      ++i;
      continue;
    }
    out.push_back(all[i]);
  }
  out.push_back("-P");
  out.push_back(std::to_string(w.sshd->port()));
  return out;
}

// One master connection for every scp run, kept open until the program ends.
const std::string& masterPath(const World& w) {
  static const std::string path = [&] {
    const std::string p = w.top->path() + "/master.sock";
    std::vector<std::string> argv = w.ssh({"-o", "ControlMaster=yes", "-o", "ControlPath=" + p, "-o", "ControlPersist=600",
                                           "-f", "-N"},
                                          "");
    // -f leaves a child in the background: its output goes nowhere, so nothing waits on it
    vltest::run({"sh", "-c", benchworld::shellLine(argv, "< /dev/null > /dev/null 2>&1")});
    return p;
  }();
  return path;
}

// scp of the remote `name` in the HOME to `out`, over the master; its time in seconds, or -1.
double scpOverMaster(const World& w, const std::string& name, const std::string& out) {
  std::vector<std::string> argv{"scp"};
  for (const std::string& o : scpOptions(w)) argv.push_back(o);
  argv.insert(argv.end(), {"-o", "ControlPath=" + masterPath(w), "-o", "ControlMaster=no", "-q",
                           w.user + "@127.0.0.1:" + w.home + "/" + name, out});
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = vltest::run(argv);
  const double t = benchworld::elapsedS(t0);
  if (r.status != 0) {
    std::fprintf(stderr, "scp failed: %s\n", r.err.c_str());
    return -1;
  }
  return t;
}

// The streamed download into `out` (made anew), as the files sheet saves one; bytes or -1.
QCoro::Task<long long> streamTo(HostLink& link, QString path, std::string out) {
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) co_return -1;
  long long got = -1;
  try {
    got = co_await link.streamDownload(std::move(path), [fd](const QByteArray& chunk) {
      const char* p = chunk.constData();
      size_t left = static_cast<size_t>(chunk.size());
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) throw std::runtime_error("write failed");
        p += n;
        left -= static_cast<size_t>(n);
      }
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "streamed download failed: %s\n", e.what());
  }
  ::close(fd);
  co_return got;
}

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
  std::vector<double> ours, theirs, master;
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
    const double scp = scpOverMaster(w, "remote.bin", w.top->path() + "/scp.bin");
    if (scp < 0) return state.SkipWithError("scp failed");
    master.push_back(scp);
  }
  report(state, median(ours), median(theirs), peak, base);
  state.counters["time_over_scp_master"] = median(ours) / median(master);
  std::printf("64 MiB download: ours %.3f s, ssh cat %.3f s, scp over a master %.3f s: %.2fx scp\n", median(ours),
              median(theirs), median(master), median(ours) / median(master));
}

void BM_StreamedDownloadAgainstScpMaster(benchmark::State& state) {
  World& w = world();
  const QString remote = QString::fromStdString(w.home + "/big.bin");
  const std::string out = w.top->path() + "/big-ours.bin";
  const std::string theirsOut = w.top->path() + "/big-scp.bin";
  std::vector<double> ours, theirs;
  long long growth = 0;
  for (auto _ : state) {
    std::remove(out.c_str());
    std::remove(theirsOut.c_str());
    resetPeak();
    const long long base = peakResident();
    auto t0 = std::chrono::steady_clock::now();
    const long long got = QCoro::waitFor(streamTo(*w.link, remote, out));
    ours.push_back(elapsedS(t0));
    growth = std::max(growth, peakResident() - base);
    if (got != kBigBytes) return state.SkipWithError("the streamed download failed");
    std::remove(out.c_str());
    const double scp = scpOverMaster(w, "big.bin", theirsOut);
    if (scp < 0) return state.SkipWithError("scp failed");
    theirs.push_back(scp);
  }
  const double mib = static_cast<double>(kBigBytes) / (1024.0 * 1024.0);
  state.counters["ours_mib_s"] = mib / median(ours);
  state.counters["scp_master_mib_s"] = mib / median(theirs);
  state.counters["time_over_scp_master"] = median(ours) / median(theirs);
  state.counters["peak_growth_mib"] = static_cast<double>(growth) / (1024.0 * 1024.0);
  std::printf("1 GiB streamed download: ours %.2f s, scp over a master %.2f s: %.2fx (target <= 1.2), peak grew %.1f MiB\n",
              median(ours), median(theirs), median(ours) / median(theirs), static_cast<double>(growth) / (1024.0 * 1024.0));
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
BENCHMARK(BM_StreamedDownloadAgainstScpMaster)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
