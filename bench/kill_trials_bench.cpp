// Kill -9 trials: a writer of one of the app's files (kill_trials_writer) is killed at a random
// moment of its writes, 1,000 times for each file; after each kill a restart does what the
// app's start does (for the settings: clears what a dead writer left, then writes them) and
// writes once more. Counted over the trials, as counters:
//   after_kill    trials after which the kill had left a temporary file
//   left          trials after which a temporary file was still there after the restart
// Each trial's leftovers are removed after they are counted: every trial starts clean.
//   ..._in_sync   (sync folder) the same inside the synced folder itself
//   empty_locks   (settings) kills that left an empty lock file
//   lock_waits    (settings) restarts that found the lock of the killed writer still taken
//   slow_starts   (settings) restarts that took over 2 s; start_max_ms the longest
//   locks_left    (settings) trials after which a lock file was still there
// The timed part of each iteration is the restart alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "store/FolderSync.h"
#include "store/Json.h"
#include "store/SettingsFile.h"
#include "store/Vault.h"
#include "wait.h"

namespace {

constexpr int kTrials = 1000;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "kill_trials_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

struct Padded {
  int64_t n = 0;
  vl::app::Json toJson() const { return vl::app::Json{{"n", n}}; }
};

// Starts the writer, waits until it writes, lets it write for a random while and kills it.
bool killWhileWriting(const std::vector<std::string>& argv, const std::string& log, std::mt19937& rng) {
  std::remove(log.c_str());
  const pid_t pid = vltest::spawn(argv, log);
  if (pid <= 0) return false;
  const bool writing = vltest::waitUntil([&] { return vltest::readFile(log).find("ready") != std::string::npos; },
                                         std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(rng)));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return writing;
}

// Names in `folder` for which `temporary` holds.
template <typename Pred>
int countIn(const QString& folder, Pred temporary) {
  int n = 0;
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    if (temporary(name)) ++n;
  return n;
}

// Removes them after the count, so that each trial starts from clean folders and counts what
// its own kill left.
template <typename Pred>
void removeFrom(const QString& folder, Pred temporary) {
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    if (temporary(name)) QFile::remove(folder + "/" + name);
}

void BM_KillTheVaultWriter(benchmark::State& state) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("vault");
  const QByteArray key(32, 'k');
  const std::string log = tmp.filePath("writer.log").toStdString();
  std::mt19937 rng(115);
  int afterKill = 0, left = 0, trials = 0;
  auto notTheVault = [](const QString& n) { return n != QLatin1String("vault.json"); };
  for (auto _ : state) {
    state.PauseTiming();
    if (!killWhileWriting({KILL_TRIALS_WRITER, "vault", folder.toStdString(), key.toHex().toStdString()}, log, rng)) {
      state.SkipWithError("the writer did not start writing");
      return;
    }
    if (countIn(folder, notTheVault) > 0) ++afterKill;
    state.ResumeTiming();
    vl::app::Vault vault = vl::app::Vault::init(key, folder);
    vault.put(Padded{trials}, QStringLiteral("restart"), QStringLiteral("item"), trials);
    state.PauseTiming();
    if (countIn(folder, notTheVault) > 0) ++left;
    removeFrom(folder, notTheVault);
    ++trials;
    state.ResumeTiming();
  }
  state.counters["after_kill"] = afterKill;
  state.counters["left"] = left;
  state.counters["trials"] = trials;
}
BENCHMARK(BM_KillTheVaultWriter)->Iterations(kTrials)->Unit(benchmark::kMillisecond);

void BM_KillTheSyncFolderWriter(benchmark::State& state) {
  app();
  QTemporaryDir tmp;
  const QString shared = tmp.filePath("shared");
  const QString staging = tmp.filePath("vault");
  QDir().mkpath(shared);
  QDir().mkpath(staging);
  const QString ini = tmp.filePath("settings.ini");
  {
    QSettings s(ini, QSettings::IniFormat);
    s.setValue(vl::app::kSyncFolderKey, shared);
  }
  const QString container = QStringLiteral("iCloud.velmora");
  const QString subfolder = shared + "/" + container;
  const std::string log = tmp.filePath("writer.log").toStdString();
  std::mt19937 rng(115);
  int afterKill = 0, afterKillInSync = 0, left = 0, leftInSync = 0, trials = 0;
  auto hidden = [](const QString& n) { return n.startsWith(QLatin1Char('.')); };
  for (auto _ : state) {
    state.PauseTiming();
    if (!killWhileWriting({KILL_TRIALS_WRITER, "sync", ini.toStdString(), container.toStdString(), staging.toStdString()},
                          log, rng)) {
      state.SkipWithError("the writer did not start writing");
      return;
    }
    const int killedInSync = countIn(subfolder, hidden);
    if (killedInSync + countIn(staging, hidden) > 0) ++afterKill;
    if (killedInSync > 0) ++afterKillInSync;
    state.ResumeTiming();
    {
      QSettings settings(ini, QSettings::IniFormat);
      vl::app::FolderSync sync(settings, container, staging);
      QCoro::waitFor(sync.pull());
      QCoro::waitFor(sync.push({{QStringLiteral("restart"), QStringLiteral("host"), static_cast<double>(trials), false,
                                 QByteArray(360, 'b')}}));
    }
    state.PauseTiming();
    const int inSync = countIn(subfolder, hidden);
    if (inSync + countIn(staging, hidden) > 0) ++left;
    if (inSync > 0) ++leftInSync;
    removeFrom(subfolder, hidden);
    removeFrom(staging, hidden);
    ++trials;
    state.ResumeTiming();
  }
  state.counters["after_kill"] = afterKill;
  state.counters["after_kill_in_sync"] = afterKillInSync;
  state.counters["left"] = left;
  state.counters["left_in_sync"] = leftInSync;
  state.counters["trials"] = trials;
}
BENCHMARK(BM_KillTheSyncFolderWriter)->Iterations(kTrials)->Unit(benchmark::kMillisecond);

void BM_KillTheSettingsWriter(benchmark::State& state) {
  app();
  QTemporaryDir tmp;
  const QString ini = tmp.filePath("Velmora.conf");
  const std::string log = tmp.filePath("writer.log").toStdString();
  std::mt19937 rng(115);
  int afterKill = 0, emptyLocks = 0, left = 0, lockWaits = 0, slowStarts = 0, locksLeft = 0, trials = 0;
  double longest = 0;
  // QSettings' new file under its temporary name
  const QRegularExpression qtTemporary(QStringLiteral("^Velmora\\.conf\\.[A-Za-z]{6}$"));
  auto qtTemporaryName = [&](const QString& n) { return qtTemporary.match(n).hasMatch(); };
  for (auto _ : state) {
    state.PauseTiming();
    if (!killWhileWriting({KILL_TRIALS_WRITER, "settings", ini.toStdString()}, log, rng)) {
      state.SkipWithError("the writer did not start writing");
      return;
    }
    if (countIn(tmp.path(), qtTemporaryName) > 0) ++afterKill;
    if (QFileInfo(ini + ".lock").size() == 0 && QFileInfo::exists(ini + ".lock")) ++emptyLocks;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    vl::app::clearDeadSettingsWriter(ini);
    // Whether the write below would wait on the killed writer's lock: QSettings gives it
    // up to 30 s of its own before it takes it over.
    state.PauseTiming();
    {
      QLockFile probe(ini + ".lock");
      if (probe.tryLock(0)) probe.unlock();
      else ++lockWaits;
    }
    state.ResumeTiming();
    {
      QSettings settings(ini, QSettings::IniFormat);
      settings.setValue(QStringLiteral("restart"), trials);
      settings.sync();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    longest = std::max(longest, ms);
    if (ms > 2000) ++slowStarts;
    if (countIn(tmp.path(), qtTemporaryName) > 0) ++left;
    removeFrom(tmp.path(), qtTemporaryName);
    if (countIn(tmp.path(), [](const QString& n) { return n.contains(QLatin1String(".lock")); }) > 0) ++locksLeft;
    ++trials;
    state.ResumeTiming();
  }
  state.counters["after_kill"] = afterKill;
  state.counters["empty_locks"] = emptyLocks;
  state.counters["left"] = left;
  state.counters["lock_waits"] = lockWaits;
  state.counters["slow_starts"] = slowStarts;
  state.counters["locks_left"] = locksLeft;
  state.counters["start_max_ms"] = longest;
  state.counters["trials"] = trials;
}
BENCHMARK(BM_KillTheSettingsWriter)->Iterations(kTrials)->Unit(benchmark::kMillisecond);

}  // namespace
