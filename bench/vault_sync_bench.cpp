// The median time of one vault sync pass with nothing changed, over a sync folder of 1,000
// record files, against `find <folder> -type f -printf '%T@\n'` over the same files (the
// floor: listing and stating every file). Target: at most 5x ("ratio" counter).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "store/Clock.h"
#include "store/FolderSync.h"
#include "store/Vault.h"
#include "store/VaultSync.h"

namespace {

constexpr int kRecords = 1000;
constexpr int kRounds = 100;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "vault_sync_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

double medianOf(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void runPass(vl::app::VaultSync& sync) {
  auto task = sync.run();
  while (!task.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_UnchangedPass(benchmark::State& state) {
  app();
  QTemporaryDir tmp;
  const QString shared = tmp.filePath("shared");
  QDir().mkpath(shared);
  QSettings settings(tmp.filePath("settings.ini"), QSettings::IniFormat);
  settings.setValue(vl::app::kSyncFolderKey, shared);
  vl::app::Vault vault = vl::app::Vault::init(QByteArray(32, 'k'), tmp.filePath("vault"));
  // Records the size of a saved server: a sealed blob of a few hundred bytes.
  std::vector<vl::app::SealedRecord> records;
  for (int i = 0; i < kRecords; ++i)
    records.push_back({QString("DA1C1DE8-4A1B-4C47-9C55-%1").arg(i, 12, 10, QChar('0')), "host",
                       1'700'000'000'000.0 + i, false, QByteArray(360, static_cast<char>('a' + i % 26))});
  vault.merge(records);
  vl::app::FolderSync folder(settings, "velmora-vault");
  vl::app::VaultSync sync(vault, folder, settings);
  runPass(sync);  // writes every record
  runPass(sync);  // reads back its own writes once
  if (!sync.problem().isEmpty() || QDir(shared + "/velmora-vault").entryList(QDir::Files).size() != kRecords) {
    state.SkipWithError("the folder was not filled");
    return;
  }

  std::vector<double> pass(kRounds), find(kRounds);
  const std::string sub = (shared + "/velmora-vault").toStdString();
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      auto start = std::chrono::steady_clock::now();
      runPass(sync);
      pass[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      start = std::chrono::steady_clock::now();
      const vltest::RunResult r = vltest::run({"find", sub, "-type", "f", "-printf", "%T@\\n"});
      find[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(r);
    }
  }
  if (!sync.problem().isEmpty()) state.SkipWithError(sync.problem().toStdString().c_str());
  const double p = medianOf(pass), f = medianOf(find);
  state.counters["pass_ms"] = p;
  state.counters["find_ms"] = f;
  state.counters["ratio"] = f > 0 ? p / f : 0;
}
BENCHMARK(BM_UnchangedPass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
