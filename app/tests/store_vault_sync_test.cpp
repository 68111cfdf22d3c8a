// VaultSync: the steps of one pass against a scripted provider (what is merged, what is
// pushed, when the last push time and the token move, the problem texts), and two vaults
// that converge through one real sync folder.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "store/Clock.h"
#include "store/FolderSync.h"
#include "store/Vault.h"
#include "store/VaultSync.h"

using namespace std::chrono_literals;
using namespace vl::app;

namespace {

QByteArray fixedKey() {
  QByteArray k(32, '\0');
  for (int i = 0; i < 32; ++i) k[i] = static_cast<char>(0x40 + i);
  return k;
}

SealedRecord rec(const QString& id, double modified, bool deleted = false) {
  return SealedRecord{id, "host", modified, deleted, deleted ? QByteArray() : ("blob-of-" + id.toUtf8() + QByteArray::number(modified))};
}

// Stands in for the folder: scripted pulls, a push that records what it was given and can
// fail at one record, and the tokens committed.
class ScriptedProvider : public SyncProvider {
 public:
  explicit ScriptedProvider(ManualClock& clock) : clock_(clock) {}

  std::vector<SealedRecord> pullRecords;
  QString pullToken = "token-1";
  std::exception_ptr pullError;
  Clock::Duration pullDelay{0};
  std::optional<size_t> failPushAt;  // index of the record whose write fails
  Clock::Duration pushTakes{0};      // the clock jumps this much while pushing

  std::vector<std::vector<SealedRecord>> pushes;  // what each push was given
  std::vector<SealedRecord> written;              // what reached the far side
  std::vector<QString> commits;

  QCoro::Task<SyncPull> pull() override {
    if (pullDelay.count() > 0) co_await clock_.sleep(pullDelay);
    if (pullError) std::rethrow_exception(pullError);
    co_return SyncPull{pullRecords, pullToken};
  }
  QCoro::Task<void> push(std::vector<SealedRecord> records) override {
    pushes.push_back(records);
    clock_.set(clock_.now() + pushTakes);
    for (size_t i = 0; i < records.size(); ++i) {
      if (failPushAt && *failPushAt == i) throw SyncError::failed(QString("Record %1 was refused.").arg(records[i].id));
      written.push_back(records[i]);
    }
    co_return;
  }
  void commit(const QString& token) override { commits.push_back(token); }

 private:
  ManualClock& clock_;
};

class VaultSyncTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    reset("first");
  }

  // A computer of its own: vault, settings and provider in a fresh folder under `name`.
  void reset(const QString& name) {
    sync.reset();
    provider.reset();
    vault.reset();
    home = tmp.filePath(name);
    settings = std::make_unique<QSettings>(home + "/settings.ini", QSettings::IniFormat);
    vault.emplace(Vault::init(fixedKey(), vaultFolder()));
    provider = std::make_unique<ScriptedProvider>(clock);
    sync = std::make_unique<VaultSync>(*vault, *provider, *settings, clock);
    sync->onChange = [this] { ++changes; };
    changes = 0;
  }

  QString vaultFolder() const { return home + "/vault"; }

  // Runs one pass to its end (scripted waits are moved past by the clock).
  void pass() {
    auto task = sync->run();
    if (provider->pullDelay.count() > 0) clock.advance(provider->pullDelay);
    ASSERT_TRUE(task.isReady());
    EXPECT_FALSE(sync->running());
  }

  std::map<QString, SealedRecord> stored() const {
    std::map<QString, SealedRecord> out;
    for (const SealedRecord& r : vault->changes()) out.emplace(r.id, r);
    return out;
  }

  QTemporaryDir tmp;
  QString home;
  ManualClock clock{fromMsSinceEpoch(1'000'000)};
  std::unique_ptr<QSettings> settings;
  std::optional<Vault> vault;
  std::unique_ptr<ScriptedProvider> provider;
  std::unique_ptr<VaultSync> sync;
  int changes = 0;
};

TEST_F(VaultSyncTest, ASecondRunWhileOneWaitsReturnsAtOnceAndChangesNothing) {
  provider->pullError = std::make_exception_ptr(SyncError::unreachable("gone"));
  pass();
  ASSERT_EQ(sync->problem(), "No connection. Sync will retry.");

  provider->pullError = nullptr;
  provider->pullDelay = 5s;
  int notified = 0;
  QObject::connect(sync.get(), &VaultSync::changed, [&] { ++notified; });
  auto first = sync->run();
  EXPECT_TRUE(sync->running());
  EXPECT_FALSE(first.isReady());

  auto second = sync->run();
  EXPECT_TRUE(second.isReady());
  EXPECT_TRUE(sync->running());
  EXPECT_EQ(sync->problem(), "No connection. Sync will retry.");
  EXPECT_FALSE(sync->lastSync().isValid());
  EXPECT_EQ(notified, 1);  // only the first pass's start

  clock.advance(5s);
  EXPECT_TRUE(first.isReady());
  EXPECT_FALSE(sync->running());
  EXPECT_TRUE(sync->problem().isEmpty());
  EXPECT_EQ(sync->lastSync(), clock.nowDateTime());
  EXPECT_EQ(provider->pushes.size(), 1u);
}

TEST_F(VaultSyncTest, PulledRecordsAreMergedByTimeAndOnlyWhatThisVaultHasNewerIsPushed) {
  const double lastPush = 100;
  struct Case {
    const char* what;
    std::vector<SealedRecord> local;
    std::vector<SealedRecord> pulled;
    std::optional<QVariant> storedLastPush;
    std::vector<SealedRecord> wantStored;
    std::vector<SealedRecord> wantPushed;
    int wantChanges;
  };
  const std::vector<Case> cases = {
      {"newer pulled is merged and not sent back", {rec("x", 50)}, {rec("x", 200)}, lastPush, {rec("x", 200)}, {}, 1},
      {"newer pulled wins over a local change", {rec("x", 150)}, {rec("x", 200)}, lastPush, {rec("x", 200)}, {}, 1},
      {"older pulled: the local change is kept and sent", {rec("x", 150)}, {rec("x", 120)}, lastPush, {rec("x", 150)}, {rec("x", 150)}, 0},
      {"older pulled: sent even when pushed before", {rec("x", 50)}, {rec("x", 20)}, lastPush, {rec("x", 50)}, {rec("x", 50)}, 0},
      {"equal pulled: nothing to do", {rec("x", 150)}, {rec("x", 150)}, lastPush, {rec("x", 150)}, {}, 0},
      {"new id pulled", {}, {rec("y", 10)}, lastPush, {rec("y", 10)}, {}, 1},
      {"newer tombstone pulled", {rec("x", 50)}, {rec("x", 200, true)}, lastPush, {rec("x", 200, true)}, {}, 1},
      {"a local change, nothing pulled", {rec("x", 150), rec("z", 60)}, {}, lastPush, {rec("x", 150), rec("z", 60)}, {rec("x", 150)}, 0},
      {"a change exactly at the last push is not sent", {rec("x", 100)}, {}, lastPush, {rec("x", 100)}, {}, 0},
      {"no last push: everything is sent", {rec("x", 50), rec("z", 60, true)}, {}, std::nullopt, {rec("x", 50), rec("z", 60, true)},
       {rec("x", 50), rec("z", 60, true)}, 0},
      {"a last push that is no time counts as none", {rec("x", 50)}, {}, QVariant("soon"), {rec("x", 50)}, {rec("x", 50)}, 0},
      {"pulled twice: the first copy decides, an older conflict copy changes nothing", {rec("x", 150)},
       {rec("x", 150), rec("x", 120)}, lastPush, {rec("x", 150)}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(c.what);
    ASSERT_EQ(vault->merge(c.local), static_cast<int>(c.local.size()));
    if (c.storedLastPush) settings->setValue(kLastPushKey, *c.storedLastPush);
    provider->pullRecords = c.pulled;
    provider->pushTakes = 2s;
    const WallTime pushTime = clock.now();

    pass();
    EXPECT_TRUE(sync->problem().isEmpty()) << sync->problem().toStdString();
    std::vector<SealedRecord> got;
    for (const auto& [_, r] : stored()) got.push_back(r);
    EXPECT_EQ(got, c.wantStored);
    ASSERT_EQ(provider->pushes.size(), 1u);
    EXPECT_EQ(provider->pushes[0], c.wantPushed);
    EXPECT_EQ(changes, c.wantChanges);
    // The last push mark is a millisecond before the time taken before choosing; lastSync
    // the end of the pass.
    EXPECT_EQ(settings->value(kLastPushKey).toLongLong(), static_cast<qint64>(msSinceEpoch(pushTime)) - 1);
    EXPECT_EQ(sync->lastSync(), toDateTime(pushTime + 2s));
    EXPECT_EQ(provider->commits, std::vector<QString>{"token-1"});
  }
}

// A change stamped in the very millisecond of the last push, after its list was made,
// still goes out with the next pass.
TEST_F(VaultSyncTest, AChangeInThePushsOwnMillisecondGoesOutNextTime) {
  pass();
  const SealedRecord late = rec("x", msSinceEpoch(clock.now()));
  ASSERT_EQ(vault->merge({late}), 1);
  pass();
  ASSERT_EQ(provider->pushes.size(), 2u);
  EXPECT_EQ(provider->pushes[1], std::vector<SealedRecord>{late});
}

TEST_F(VaultSyncTest, AFailedStepLeavesTheLastGoodPassAsItWasWithTheProblemText) {
  ASSERT_EQ(vault->merge({rec("a", 1'000'500), rec("b", 1'000'600), rec("c", 1'000'700)}), 3);
  pass();  // a good pass to start from
  const QDateTime goodSync = sync->lastSync();
  const QVariant goodPush = settings->value(kLastPushKey);
  ASSERT_TRUE(goodSync.isValid());
  ASSERT_EQ(provider->commits.size(), 1u);

  struct Case {
    const char* what;
    std::function<void(ScriptedProvider&)> arrange;
    QString want;
  };
  const std::vector<Case> cases = {
      {"no folder chosen",
       [](ScriptedProvider& p) { p.pullError = std::make_exception_ptr(SyncError::notConfigured("none")); },
       "Choose a sync folder in Settings to sync."},
      {"folder unreachable", [](ScriptedProvider& p) { p.pullError = std::make_exception_ptr(SyncError::unreachable("gone")); },
       "No connection. Sync will retry."},
      {"another failure", [](ScriptedProvider& p) { p.pullError = std::make_exception_ptr(SyncError::failed("The disk is full.")); },
       "The disk is full."},
      {"a record refused in the push",
       [](ScriptedProvider& p) {
         p.pullRecords = {rec("d", 999'000)};  // older than nothing here: merged, not sent
         p.failPushAt = 1;
       },
       "Record b was refused."},
  };
  clock.advance(1s);
  // Every record is newer than the last push, so each push that gets that far sends all three.
  ASSERT_EQ(vault->merge({rec("a", 2'000'500), rec("b", 2'000'600), rec("c", 2'000'700)}), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    provider->pullError = nullptr;
    provider->pullRecords.clear();
    provider->failPushAt.reset();
    c.arrange(*provider);
    pass();
    EXPECT_EQ(sync->problem(), c.want);
    EXPECT_EQ(sync->lastSync(), goodSync);
    EXPECT_EQ(settings->value(kLastPushKey), goodPush);
    EXPECT_EQ(provider->commits.size(), 1u);
  }
  // The refused push wrote the record before it; the next good pass sends all three again.
  provider->failPushAt.reset();
  provider->pullRecords.clear();
  pass();
  EXPECT_TRUE(sync->problem().isEmpty());
  EXPECT_EQ(provider->pushes.back().size(), 3u);
}

TEST_F(VaultSyncTest, AFailedVaultSaveKeepsTheTokenSoTheRecordsComeAgainUntilTheyAreOnDisk) {
  provider->pullRecords = {rec("x", 5'000)};
  provider->pullToken = "after-x";
  // A folder where "vault.json" goes: every save fails, also as root.
  QFile::remove(vaultFolder() + "/vault.json");
  ASSERT_TRUE(QDir().mkpath(vaultFolder() + "/vault.json"));

  pass();
  EXPECT_FALSE(sync->problem().isEmpty());
  EXPECT_TRUE(sync->problem().contains("vault.json")) << sync->problem().toStdString();
  EXPECT_TRUE(provider->commits.empty());
  EXPECT_FALSE(settings->contains(kLastPushKey));
  EXPECT_TRUE(provider->pushes.empty());
  EXPECT_TRUE(vault->unsaved());

  // Until the save works, the pull brings the record again and nothing moves past it.
  pass();
  EXPECT_TRUE(provider->commits.empty());

  ASSERT_TRUE(QDir(vaultFolder() + "/vault.json").removeRecursively());
  pass();
  EXPECT_TRUE(sync->problem().isEmpty()) << sync->problem().toStdString();
  EXPECT_EQ(provider->commits, std::vector<QString>{"after-x"});
  EXPECT_EQ(changes, 1);  // merged once, in the first pass
  const Vault reopened = Vault::init(fixedKey(), vaultFolder());
  EXPECT_EQ(reopened.changes(), std::vector<SealedRecord>{rec("x", 5'000)});
}

// ---- two computers, one folder

struct Computer {
  Computer(const QString& root, const QString& name, const QString& shared, Clock& clock) : root(root), name(name), clock(clock) {
    settings = std::make_unique<QSettings>(root + "/" + name + ".ini", QSettings::IniFormat);
    settings->setValue(kSyncFolderKey, shared);
    start();
  }
  // A fresh process: everything made again from the disk and the settings file.
  void start() {
    sync.reset();
    folder.reset();
    vault.reset();
    settings->sync();
    settings = std::make_unique<QSettings>(root + "/" + name + ".ini", QSettings::IniFormat);
    vault.emplace(Vault::init(fixedKey(), root + "/" + name));
    folder = std::make_unique<FolderSync>(*settings, "velmora-vault");
    sync = std::make_unique<VaultSync>(*vault, *folder, *settings, clock);
    sync->onChange = [this] { ++changes; };
  }
  void put(const QString& id, const QByteArray& value) {
    vault->putPlaintext(value, id, "host", msSinceEpoch(clock.now()));
  }
  void runPass() {
    auto out = bridgetest::run(sync->run());
    EXPECT_TRUE(out.finished);
    EXPECT_TRUE(sync->problem().isEmpty()) << name.toStdString() << ": " << sync->problem().toStdString();
  }
  std::optional<QByteArray> value(const QString& id) const {
    for (const SealedRecord& r : vault->changes())
      if (r.id == id) return r.deleted ? std::optional<QByteArray>() : vault->openPlaintext(r);
    return std::nullopt;
  }

  QString root, name;
  Clock& clock;
  std::unique_ptr<QSettings> settings;
  std::optional<Vault> vault;
  std::unique_ptr<FolderSync> folder;
  std::unique_ptr<VaultSync> sync;
  int changes = 0;
};

TEST(VaultSyncTwoComputers, RecordsAndTombstonesTravelBothWaysAndABadTokenLosesNothing) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString shared = tmp.filePath("shared");
  ASSERT_TRUE(QDir().mkpath(shared));
  ManualClock clock;
  Computer a(tmp.path(), "a", shared, clock);
  Computer b(tmp.path(), "b", shared, clock);

  a.put("h1", R"({"name":"alpha"})");
  a.put("h2", R"({"name":"beta"})");
  a.runPass();
  clock.advance(1s);
  b.runPass();
  EXPECT_EQ(b.value("h1"), QByteArray(R"({"name":"alpha"})"));
  EXPECT_EQ(b.value("h2"), QByteArray(R"({"name":"beta"})"));
  EXPECT_EQ(b.changes, 1);

  clock.advance(1s);
  b.vault->remove("h1", msSinceEpoch(clock.now()));
  b.put("h2", R"({"name":"beta2"})");
  b.put("h3", R"({"name":"gamma"})");
  b.runPass();
  clock.advance(1s);
  a.runPass();
  EXPECT_EQ(a.value("h1"), std::nullopt);
  EXPECT_EQ(a.value("h2"), QByteArray(R"({"name":"beta2"})"));
  EXPECT_EQ(a.value("h3"), QByteArray(R"({"name":"gamma"})"));
  EXPECT_EQ(a.vault->changes(), b.vault->changes());

  // B reads back its own writes once, then its token holds across a restart.
  b.runPass();
  b.start();
  auto pulled = bridgetest::run(b.folder->pull());
  ASSERT_TRUE(pulled.value);
  EXPECT_TRUE(pulled.value->records.empty());

  // A token that does not fit: the whole folder is read again, and a change is not missed.
  clock.advance(1s);
  b.put("h3", R"({"name":"gamma2"})");
  b.runPass();
  a.settings->setValue(kChangeTokenKey, "{not a token");
  a.runPass();
  EXPECT_EQ(a.value("h3"), QByteArray(R"({"name":"gamma2"})"));
  EXPECT_EQ(a.vault->changes(), b.vault->changes());
  EXPECT_EQ(a.vault->changes().size(), 3u);
}

TEST(VaultSyncTwoComputers, APushRaceThatLeftAnOlderCopyInTheFolderIsRepaired) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString shared = tmp.filePath("shared");
  ASSERT_TRUE(QDir().mkpath(shared));
  ManualClock clock;
  Computer a(tmp.path(), "a", shared, clock);
  Computer b(tmp.path(), "b", shared, clock);

  b.put("h", "old");
  const std::string bFile = FolderSync::fileNameFor("h");
  b.runPass();
  const QString file = shared + "/velmora-vault/" + QString::fromStdString(bFile);
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray olderCopy = f.readAll();
  f.close();

  clock.advance(1s);
  a.runPass();  // A takes "old"
  clock.advance(1s);
  a.put("h", "new");
  a.runPass();  // A's newer copy is in the folder and A's last push has moved past it
  // A sync tool lets B's older copy win the race: the folder goes back to "old".
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(olderCopy);
  f.close();

  clock.advance(1s);
  a.runPass();  // A sees the older copy and sends its own again
  b.runPass();
  EXPECT_EQ(b.value("h"), QByteArray("new"));
  EXPECT_EQ(a.vault->changes(), b.vault->changes());
}

}  // namespace
