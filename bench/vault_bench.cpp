// The vault over 1,000 records of the size of a saved server.
//
// BM_VaultPut: one `put` (a full rewrite: seal, encode, temporary file, fsync, rename, folder
// fsync), median and p95 over 200 puts, against writing the same bytes with the same
// temp-fsync-rename-fsync steps and no encoding or sealing (the floor).
// Target: at most 2x the floor ("ratio_median", "ratio_p95").
//
// BM_VaultOpen: `Vault::init` plus `all` of the one kind, against reading the same file and
// parsing it as JSON. Median over 50 runs. Target: at most 3x ("ratio").
//
// BM_VaultPutsAgainstSqlite/N: N puts of new records into an empty vault by 16 callers at
// once, each put returning once it is on disk, against sqlite in the same run doing the
// same: the same sealed records, one transaction per insert, synchronous=FULL and WAL (of
// sqlite's journal modes the fastest here by far: with the rollback journal the same 1,000
// inserts took 15x as long). The peer is sqlite's better of the same callers at once and one
// caller inserting one record after the other. Median of three, the runs taken in turns.
// Target: at most 1.2x the peer ("ratio"). For information, one run each: "four_callers_ratio"
// with four callers (at most four puts share a write), and "one_caller_ratio" with one caller
// putting one record after the other (against sqlite's one caller), where no two puts can
// share a write, so that every put costs a write of the whole file and grows with the vault.
//
// BM_VaultReadBackAgainstSqlite: opening a vault of 1,000 records and reading all of them,
// opened and decoded, against reading the same sealed records from sqlite and opening and
// decoding them alike. Median over 20 runs. Target: at most 2x ("ratio").
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

      // the parsed tree is freed inside the time, as the vault frees its own
      t0 = std::chrono::steady_clock::now();
      {
        const Json parsed = parseJson(vltest::readFile(tmp.file("vault.json")));
        benchmark::DoNotOptimize(parsed.size());
      }
      t1 = std::chrono::steady_clock::now();
      floors.push_back(ms(t1 - t0));
    }
  }
  state.counters["open_all_median_ms"] = at(opens, 0.5);
  state.counters["read_parse_median_ms"] = at(floors, 0.5);
  state.counters["ratio"] = at(opens, 0.5) / at(floors, 0.5);
}
BENCHMARK(BM_VaultOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- against sqlite

constexpr int kCallers = 16;

struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
  bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// The records as sqlite holds them: the vault's five fields, one row each.
bool openDb(Db& d, const std::string& path, bool wal) {
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK)
    return false;
  return d.exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE") && d.exec("PRAGMA synchronous=FULL") &&
         d.exec("CREATE TABLE IF NOT EXISTS records (id TEXT PRIMARY KEY, kind TEXT NOT NULL, modified REAL NOT NULL,"
                " deleted INTEGER NOT NULL, blob BLOB NOT NULL)");
}

// Calls `put(i)` for i in [0, n) from `callers` threads, each taking every callers-th record.
template <typename Put>
double timedPuts(int n, int callers, Put put) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < n; i += callers) put(i);
    });
  for (auto& th : threads) th.join();
  return ms(std::chrono::steady_clock::now() - t0);
}

double vaultPuts(int n, int callers) {
  vltest::TempDir tmp("vl-vault-bench");
  Vault vault = Vault::init(benchKey(), QString::fromStdString(tmp.path()));
  const double t = timedPuts(n, callers, [&](int i) {
    vault.put(Server{i}, idOf(i), QStringLiteral("host"), 1700000000000.0 + i);
  });
  if (Vault::init(benchKey(), QString::fromStdString(tmp.path())).changes().size() != static_cast<size_t>(n)) return -1;
  return t;
}

double sqlitePuts(int n, int callers, bool wal) {
  vltest::TempDir tmp("vl-vault-bench");
  Db d;
  if (!openDb(d, tmp.file("records.db"), wal)) return -1;
  std::mutex failMu;
  bool failed = false;
  const double t = timedPuts(n, callers, [&](int i) {
    const QString id = idOf(i);
    const QByteArray plain = QByteArray::fromStdString(writeJson(Server{i}.toJson()));
    const QByteArray blob = sealCombined(benchKey(), plain, Vault::associatedData(id, QStringLiteral("host")));
    const QByteArray idUtf8 = id.toUtf8();
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(d.db, "INSERT OR REPLACE INTO records VALUES (?, ?, ?, 0, ?)", -1, &st, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_bind_text(st, 1, idUtf8.constData(), static_cast<int>(idUtf8.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(st, 2, "host", 4, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_bind_double(st, 3, 1700000000000.0 + i) == SQLITE_OK &&
         sqlite3_bind_blob(st, 4, blob.constData(), static_cast<int>(blob.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    if (!ok) {
      std::lock_guard lock(failMu);
      failed = true;
    }
  });
  return failed ? -1 : t;
}

void BM_VaultPutsAgainstSqlite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double vault = 0, peer = 0, sqliteMany = 0, vaultFour = 0, sqliteFour = 0, vaultOne = 0, sqliteOne = 0;
  for (auto _ : state) {
    // in turns, so that the disk's ups and downs weigh on each alike
    std::vector<double> v, many, one;
    for (int k = 0; k < 3; ++k) {
      v.push_back(vaultPuts(n, kCallers));
      many.push_back(sqlitePuts(n, kCallers, true));
      one.push_back(sqlitePuts(n, 1, true));
    }
    for (const auto* runs : {&v, &many, &one})
      if (std::any_of(runs->begin(), runs->end(), [](double t) { return t < 0; })) vault = -1;
    if (vault < 0) break;
    vault = at(v, 0.5);
    sqliteMany = at(many, 0.5);
    sqliteOne = at(one, 0.5);
    // sqlite's best: one transaction after the other, or the callers at once
    peer = std::min(sqliteMany, sqliteOne);
    vaultFour = vaultPuts(n, 4);
    sqliteFour = sqlitePuts(n, 4, true);
    vaultOne = vaultPuts(n, 1);
  }
  if (vault < 0 || peer < 0 || vaultFour < 0 || sqliteFour < 0 || vaultOne < 0 || sqliteOne < 0) {
    state.SkipWithError("a run failed or lost records");
    return;
  }
  state.counters["vault_ms"] = vault;
  state.counters["sqlite_ms"] = peer;
  state.counters["sqlite_callers_ms"] = sqliteMany;
  state.counters["sqlite_one_caller_ms"] = sqliteOne;
  state.counters["ratio"] = vault / peer;
  state.counters["four_callers_ratio"] = vaultFour / sqliteFour;
  state.counters["one_caller_vault_ms"] = vaultOne;
  state.counters["one_caller_sqlite_ms"] = sqliteOne;
  state.counters["one_caller_ratio"] = vaultOne / sqliteOne;
  std::printf("vault puts %d by %d callers: %.1f ms, sqlite %.1f ms (%d callers %.1f, one %.1f): ratio %.2f "
              "(target <= 1.2); 4 callers %.1f vs %.1f ms: %.2f; 1 caller %.1f vs %.1f ms: %.2f\n",
              n, kCallers, vault, peer, kCallers, sqliteMany, sqliteOne, vault / peer, vaultFour, sqliteFour,
              vaultFour / sqliteFour, vaultOne, sqliteOne, vaultOne / sqliteOne);
  std::fflush(stdout);
}
BENCHMARK(BM_VaultPutsAgainstSqlite)->Arg(1000)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VaultReadBackAgainstSqlite(benchmark::State& state) {
  vltest::TempDir tmp("vl-vault-bench");
  {
    Vault vault = Vault::init(benchKey(), QString::fromStdString(tmp.path()));
    timedPuts(kRecords, kCallers, [&](int i) {
      vault.put(Server{i}, idOf(i), QStringLiteral("host"), 1700000000000.0 + i);
    });
  }
  // the same sealed records into sqlite, in one transaction
  Db d;
  if (!openDb(d, tmp.file("records.db"), false) || !d.exec("BEGIN")) {
    state.SkipWithError("sqlite did not open");
    return;
  }
  for (const SealedRecord& r : Vault::init(benchKey(), QString::fromStdString(tmp.path())).changes()) {
    sqlite3_stmt* st = nullptr;
    const QByteArray id = r.id.toUtf8();
    sqlite3_prepare_v2(d.db, "INSERT INTO records VALUES (?, 'host', ?, 0, ?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 2, r.modified);
    sqlite3_bind_blob(st, 3, r.blob.constData(), static_cast<int>(r.blob.size()), SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  d.exec("COMMIT");
  sqlite3_close(std::exchange(d.db, nullptr));

  constexpr int kRuns = 20;
  std::vector<double> vaults, peers;
  for (auto _ : state) {
    for (int k = 0; k < kRuns; ++k) {
      auto t0 = std::chrono::steady_clock::now();
      {
        Vault vault = Vault::init(benchKey(), QString::fromStdString(tmp.path()));
        const VaultListing<Server> hosts = vault.all<Server>(QStringLiteral("host"));
        if (hosts.values.size() != static_cast<size_t>(kRecords) || hosts.failures != 0) {
          state.SkipWithError("the vault did not open every record");
          return;
        }
      }
      vaults.push_back(ms(std::chrono::steady_clock::now() - t0));

      t0 = std::chrono::steady_clock::now();
      {
        Db r;
        std::vector<Server> hosts;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_open_v2(tmp.file("records.db").c_str(), &r.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(r.db, "SELECT id, kind, blob FROM records WHERE kind = 'host' AND deleted = 0", -1, &st,
                               nullptr) != SQLITE_OK) {
          state.SkipWithError("sqlite did not read");
          return;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
          const QString id = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
          const QString kind = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
          const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(st, 2)), sqlite3_column_bytes(st, 2));
          const QByteArray plain = openCombined(benchKey(), blob, Vault::associatedData(id, kind));
          hosts.push_back(Server::fromJson(parseJson(std::string_view(plain.constData(), static_cast<size_t>(plain.size())))));
        }
        sqlite3_finalize(st);
        if (hosts.size() != static_cast<size_t>(kRecords)) {
          state.SkipWithError("sqlite did not give every record");
          return;
        }
      }
      peers.push_back(ms(std::chrono::steady_clock::now() - t0));
    }
  }
  state.counters["vault_median_ms"] = at(vaults, 0.5);
  state.counters["sqlite_median_ms"] = at(peers, 0.5);
  state.counters["ratio"] = at(vaults, 0.5) / at(peers, 0.5);
  std::printf("read back 1000: vault %.2f ms, sqlite %.2f ms: ratio %.2f (target <= 2)\n", at(vaults, 0.5),
              at(peers, 0.5), at(vaults, 0.5) / at(peers, 0.5));
  std::fflush(stdout);
}
BENCHMARK(BM_VaultReadBackAgainstSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
