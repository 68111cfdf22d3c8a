// The files sheet's upload and download of a 64 MiB file through its two pages' models over
// the test sshd, against the OpenSSH client moving the same file on the same server:
// - upload: the folder page reads the picked file and sends it ("fs put"), against
//   `ssh host 'cat > f' < f`; download: the file page streams it ("fs cat") and saves it
//   through QSaveFile, against `ssh host cat f > out`;
// - targets: "ratio" (our throughput over OpenSSH's) at least 0.5 each way, and
//   "peak_over_file" (this process's peak resident memory during our transfer, over the
//   file's size) at most 3.
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "health/FileTextViewModel.h"
#include "health/FolderViewModel.h"
#include "link/HostLink.h"
#include "process.h"
#include "sshd_bench_world.h"
#include "store/HostStore.h"

using vl::app::FileTextViewModel;
using vl::app::FolderViewModel;
using vl::app::HostLink;

namespace {

constexpr size_t kFileBytes = 64u * 1024 * 1024;

struct World : benchworld::SshdWorld {
  std::unique_ptr<QCoreApplication> app;
  std::string local;
  std::unique_ptr<vl::app::HostStore> store;
  std::shared_ptr<HostLink> link;
};

World& world() {
  static World w = [] {
    World w;
    static int argc = 1;
    static char name[] = "files_sheet_bench";
    static char* argv[] = {name, nullptr};
    w.app = std::make_unique<QCoreApplication>(argc, argv);
    // random bytes, so nothing on the way can compress them
    std::string bytes(kFileBytes, '\0');
    std::mt19937_64 gen(9);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t v = gen();
      std::memcpy(&bytes[i], &v, 8);
    }
    w.start("vl-files-sheet-bench", [&](const std::string& home) {
      vltest::writeFile(home + "/remote.bin", bytes, 0644);
      std::filesystem::create_directories(home + "/drop");
    });
    w.local = w.top->path() + "/picked.bin";
    vltest::writeFile(w.local, bytes, 0644);
    w.store = benchworld::SshdWorld::inertStore();
    w.link = std::shared_ptr<HostLink>(w.makeLink(*w.store).release());
    // connected and vlhost installed before anything is timed
    try {
      QCoro::waitFor(w.link->ensureHelper());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "install failed: %s\n", e.what());
    }
    return w;
  }();
  return w;
}

std::string shellLine(const std::vector<std::string>& argv, const std::string& redirect) {
  std::string line;
  for (const std::string& a : argv) {
    std::string quoted = "'";
    for (char ch : a) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    line += quoted + "' ";
  }
  return line + redirect;
}

long long peakResident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double elapsedS(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, double ours, double theirs, long long peak) {
  const double mib = static_cast<double>(kFileBytes) / (1024.0 * 1024.0);
  state.counters["ours_mib_s"] = ours > 0 ? mib / ours : 0;
  state.counters["ssh_mib_s"] = theirs > 0 ? mib / theirs : 0;
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
  state.counters["peak_over_file"] = static_cast<double>(peak) / static_cast<double>(kFileBytes);
}

// Each iteration does one of each, so a change in the machine's load weighs on both alike.
void BM_SheetDownloadAgainstSshCat(benchmark::State& state) {
  World& w = world();
  const QString remote = QString::fromStdString(w.home + "/remote.bin");
  const QString out = QString::fromStdString(w.top->path() + "/saved.bin");
  std::vector<double> ours, theirs;
  long long peak = 0;
  for (auto _ : state) {
    resetPeak();
    auto t0 = std::chrono::steady_clock::now();
    {
      FileTextViewModel page(w.link, remote);
      QCoro::waitFor(page.fetch());
      if (!page.exporting() || page.exported().size() != static_cast<qsizetype>(kFileBytes))
        return state.SkipWithError("download failed");
      if (!page.saveTo(out)) return state.SkipWithError("save failed");
    }
    ours.push_back(elapsedS(t0));
    peak = std::max(peak, peakResident());
    t0 = std::chrono::steady_clock::now();
    auto r = vltest::run(
        {"sh", "-c", shellLine(w.ssh({}, "cat \"$HOME/remote.bin\""), "> " + w.top->path() + "/plain.bin")});
    theirs.push_back(elapsedS(t0));
    if (r.status != 0) return state.SkipWithError(("ssh failed: " + r.err).c_str());
  }
  report(state, benchworld::median(ours), benchworld::median(theirs), peak);
}

void BM_SheetUploadAgainstSshCat(benchmark::State& state) {
  World& w = world();
  const QString folder = QString::fromStdString(w.home + "/drop");
  std::vector<double> ours, theirs;
  long long peak = 0;
  for (auto _ : state) {
    resetPeak();
    auto t0 = std::chrono::steady_clock::now();
    {
      FolderViewModel page(w.link, folder, QStringLiteral("drop"));
      QCoro::waitFor(page.upload(QString::fromStdString(w.local)));
      if (page.note()) return state.SkipWithError(("upload failed: " + page.note()->toStdString()).c_str());
    }
    ours.push_back(elapsedS(t0));
    peak = std::max(peak, peakResident());
    t0 = std::chrono::steady_clock::now();
    auto r = vltest::run({"sh", "-c", shellLine(w.ssh({}, "cat > \"$HOME/plain-up.bin\""), "< " + w.local)});
    theirs.push_back(elapsedS(t0));
    if (r.status != 0) return state.SkipWithError(("ssh failed: " + r.err).c_str());
  }
  report(state, benchworld::median(ours), benchworld::median(theirs), peak);
}

BENCHMARK(BM_SheetDownloadAgainstSshCat)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetUploadAgainstSshCat)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
