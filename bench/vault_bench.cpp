// The vault over 1,000 records of the size of a saved server.
//
// BM_VaultPut: one `put` (a full rewrite: seal, encode, temporary file, fsync, rename, folder
// fsync), median and p95 over 200 puts, against writing the same bytes with the same
// temp-fsync-rename-fsync steps and no encoding or sealing (the floor).
// Target: at most 2x the floor ("ratio_median", "ratio_p95").
//
// BM_VaultOpen: `Vault::init` plus `all` of the one kind, against reading the same file and
// parsing it as JSON. Median over 50 runs. Target: at most 3x ("ratio").
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "process.h"
#include "store/Json.h"
#include "store/Vault.h"

using namespace vl::app;

namespace {

constexpr int kRecords = 1000;

struct Server {
  int64_t n = 0;
  Json toJson() const {
    return Json{{"hostname", "build-" + std::to_string(n) + ".internal.example.com"},
                {"id", "6F1C2A3B-4D5E-4F60-8A7B-" + std::to_string(100000000000 + n)},
                {"jumpHostID", nullptr},
                {"launch", Json{{"effort", "high"}, {"model", "default"}, {"permissionMode", "default"}}},
                {"name", "Build server " + std::to_string(n)},
                {"persistent", true},
                {"port", 22},
                {"user", "dev"}};
  }
  static Server fromJson(const Json& v) {
    const JsonFields f(v, "Server");
    f.text("hostname");
    f.text("name");
    return Server{f.integer("port")};
  }
};

QByteArray benchKey() { return QByteArray(32, '\x42'); }

QString idOf(int i) { return QString::asprintf("6F1C2A3B-4D5E-4F60-8A7B-%012d", i); }

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// The floor: the same steps the vault's save takes, on bytes already made.
bool writeDurably(const std::string& folder, const std::string& bytes) {
  const std::string tmp = folder + "/floor.json.tmp";
  const std::string file = folder + "/floor.json";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) return false;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  ok = ::fsync(dir) == 0;
  ::close(dir);
  return ok;
}

void BM_VaultPut(benchmark::State& state) {
  vltest::TempDir tmp("vl-vault-bench");
  Vault vault = Vault::init(benchKey(), QString::fromStdString(tmp.path()));
  for (int i = 0; i < kRecords; ++i) vault.put(Server{i}, idOf(i), QStringLiteral("host"), 1700000000000.0 + i);
  constexpr int kPuts = 200;
  std::vector<double> puts;
  std::vector<double> floors;
  for (auto _ : state) {
    for (int k = 0; k < kPuts; ++k) {
      const int i = (k * 7) % kRecords;
      auto t0 = std::chrono::steady_clock::now();
      vault.put(Server{i}, idOf(i), QStringLiteral("host"), 1700000001000.0 + k);
      auto t1 = std::chrono::steady_clock::now();
      puts.push_back(ms(t1 - t0));

      const std::string bytes = vltest::readFile(tmp.file("vault.json"));
      t0 = std::chrono::steady_clock::now();
      if (!writeDurably(tmp.path(), bytes)) {
        state.SkipWithError("the floor's write failed");
        return;
      }
      t1 = std::chrono::steady_clock::now();
      floors.push_back(ms(t1 - t0));
    }
  }
  state.counters["put_median_ms"] = at(puts, 0.5);
  state.counters["put_p95_ms"] = at(puts, 0.95);
  state.counters["floor_median_ms"] = at(floors, 0.5);
  state.counters["floor_p95_ms"] = at(floors, 0.95);
  state.counters["ratio_median"] = at(puts, 0.5) / at(floors, 0.5);
  state.counters["ratio_p95"] = at(puts, 0.95) / at(floors, 0.95);
  state.counters["file_kB"] = static_cast<double>(vltest::readFile(tmp.file("vault.json")).size()) / 1000.0;
}
BENCHMARK(BM_VaultPut)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VaultOpen(benchmark::State& state) {
  vltest::TempDir tmp("vl-vault-bench");
  {
    Vault vault = Vault::init(benchKey(), QString::fromStdString(tmp.path()));
    for (int i = 0; i < kRecords; ++i) vault.put(Server{i}, idOf(i), QStringLiteral("host"), 1700000000000.0 + i);
  }
  constexpr int kRuns = 50;
  std::vector<double> opens;
  std::vector<double> floors;
  for (auto _ : state) {
    for (int k = 0; k < kRuns; ++k) {
      auto t0 = std::chrono::steady_clock::now();
      Vault vault = Vault::init(benchKey(), QString::fromStdString(tmp.path()));
      const VaultListing<Server> hosts = vault.all<Server>(QStringLiteral("host"));
      auto t1 = std::chrono::steady_clock::now();
      if (hosts.values.size() != static_cast<size_t>(kRecords) || hosts.failures != 0) {
        state.SkipWithError("the vault did not open every record");
        return;
      }
      opens.push_back(ms(t1 - t0));

      t0 = std::chrono::steady_clock::now();
      const Json parsed = parseJson(vltest::readFile(tmp.file("vault.json")));
      t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(parsed.size());
      floors.push_back(ms(t1 - t0));
    }
  }
  state.counters["open_all_median_ms"] = at(opens, 0.5);
  state.counters["read_parse_median_ms"] = at(floors, 0.5);
  state.counters["ratio"] = at(opens, 0.5) / at(floors, 0.5);
}
BENCHMARK(BM_VaultOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
