// The files sheet's upload and download of a 64 MiB file through its two pages' models over
// the test sshd, against the OpenSSH client moving the same file on the same server:
// - upload: the folder page reads the picked file and sends it ("fs put"), against
//   `ssh host 'cat > f' < f`; download: the file page streams it ("fs cat") into a nameless
//   file and saves it by naming that file, against `ssh host cat f > out`;
// - targets: "ratio" (our throughput over OpenSSH's) at least 0.5 each way, and
//   "peak_over_file" (this process's peak resident memory during our transfer, over the
//   file's size) at most 3.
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

using World = benchworld::FileWorld;

World& world() {
  static World w = [] {
    World w;
    static char name[] = "files_sheet_bench";
    w.startWithFile(name, "vl-files-sheet-bench", kFileBytes, 9, "picked.bin",
                    [](const std::string& home) { std::filesystem::create_directories(home + "/drop"); });
    w.link = w.makeLink(*w.store);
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

using benchworld::elapsedS;
using benchworld::peakResident;
using benchworld::resetPeak;
using benchworld::shellLine;

void report(benchmark::State& state, double ours, double theirs, long long peak) {
  benchworld::reportTransfer(state, kFileBytes, ours, theirs, peak);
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
      if (!page.exporting() || page.exportedSize() != static_cast<int64_t>(kFileBytes))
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
