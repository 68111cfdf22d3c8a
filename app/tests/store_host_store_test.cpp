// The host store: its start-up states, saving and removing, the debounced sync and the
// reload after a pass. Over the in-memory keyring, a manual clock, temporary folders, and a
// scripted sync provider (or a real FolderSync where records must travel).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "store/DeviceKey.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "store/SelfTest.h"
#include "store/Vault.h"
#include "store/VaultKey.h"
#include "wait.h"

using namespace vl::app;
using namespace std::chrono_literals;

namespace {

// Drives HostStore through options whose clock, settings file, vault folder and sync provider all
// belong to the fixture. A test acts on the store, then checks its lists in memory, the vault file
// as a second Vault reads it, and the ProviderLog that the provider fills. Delays run only when
// the test moves the ManualClock, while queued start-up work and the ends of passes need the Qt
// event loop to turn, so a test often has to do both. The keyring holds kKey, so records sealed
// under kOtherKey play the part of data this computer cannot open.
const QByteArray kKey = QByteArray(32, '\x5a');
const QByteArray kOtherKey = QByteArray(32, '\x33');

// What the scripted far side saw, shared with the test (the provider dies with its store).
struct ProviderLog {
  // One entry for each provider built through options(), so an empty list shows that no sync
  // engine was made.
  QStringList containers;
  // Counted before a scripted failure is thrown, so failed passes are included.
  int pulls = 0;
  std::vector<SealedRecord> pushed;
  std::vector<SealedRecord> nextPull;   // handed out by the next pull
  std::optional<SyncError> pullFailure; // every pull fails with it while set
};

// Stands in for the far side of a sync. It keeps no state of its own: the test scripts it and
// reads it back through the shared log, even after the store has destroyed it.
class ScriptedProvider : public SyncProvider {
 public:
  explicit ScriptedProvider(std::shared_ptr<ProviderLog> log) : log_(std::move(log)) {}
  QCoro::Task<SyncPull> pull() override {
    ++log_->pulls;
    // pull() is a coroutine, so the exception is kept in the returned task and reaches whoever
    // awaits it. The log's copy stays set, and later pulls fail too until the test resets it.
    if (log_->pullFailure) throw *log_->pullFailure;
    SyncPull p;
    // Taking the records empties nextPull, so a batch is delivered once and a test can tell from
    // the empty list that a pull has taken it.
    p.records = std::exchange(log_->nextPull, {});
    co_return p;
  }
  QCoro::Task<void> push(std::vector<SealedRecord> records) override {
    for (auto& r : records) log_->pushed.push_back(std::move(r));
    co_return;
  }
  void commit(const QString&) override {}

 private:
  std::shared_ptr<ProviderLog> log_;
};

// Polls with the event loop running, so queued work and finished passes come through.
bool eventually(const std::function<bool()>& cond) {
  return vltest::waitUntil([&] {
    QCoreApplication::processEvents();
    return cond();
  });
}

// Only the name and hostname vary. The tests count on two calls giving hosts with different ids,
// since the store and the vault tell records apart by id and not by name.
Host server(const QString& name, const QString& hostname = QStringLiteral("srv.example")) {
  Host h;
  h.name = name;
  h.hostname = hostname;
  h.user = QStringLiteral("me");
  return h;
}

QStringList names(const QList<Host>& hosts) {
  QStringList out;
  for (const Host& h : hosts) out << h.name;
  return out;
}

// A file that cannot be opened reads as empty.
QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class HostStoreTest : public ::testing::Test {
 public:
  // Also called by hand between the cases of the start-up failure test, so it has to work more
  // than once on one fixture. The key goes into the keyring before a store exists, so that the
  // store seals with the same kKey that reopened() uses.
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    setSecretStore(secrets);
    secrets->put(QString::fromLatin1(VaultKey::kService), QString::fromLatin1(VaultKey::kAccount), kKey);
    // Only the path is set. Neither this folder nor its parent exists yet, so a test that places a
    // file there has to create the folder first.
    vaultDir = tmp.path() + QStringLiteral("/data/Velmora");
  }
  void TearDown() override {
    // The secret store and the environment belong to the whole process, so both are put back or
    // the next test would inherit them.
    setSecretStore(nullptr);
    qunsetenv("FLATPAK_ID");
  }

  // The store gets the clock by address, so it must not outlive the fixture; tests keep their
  // stores as locals. The path and the log pointer are copied into the lambdas when this runs, so
  // a test that replaces log must do so before calling options().
  HostStore::Options options() {
    HostStore::Options o;
    o.vaultDirectory = vaultDir;
    o.arguments = QStringList{QStringLiteral("/usr/bin/velmora")};
    o.clock = &clock;
    // Each call opens the same INI file in the temporary folder, so values last from one call to
    // the next and the user's own settings are left alone.
    o.settings = [path = tmp.path() + QStringLiteral("/settings.conf")] {
      return std::make_unique<QSettings>(path, QSettings::IniFormat);
    };
    o.provider = [log = log](QSettings&, const QString& container) {
      log->containers << container;
      return std::make_unique<ScriptedProvider>(log);
    };
    return o;
  }
  // A store whose start-up task (and first pass, when it syncs) has run.
  std::unique_ptr<HostStore> started(HostStore::Options o) {
    auto store = std::make_unique<HostStore>(std::move(o));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return store;
  }
  std::unique_ptr<HostStore> started() { return started(options()); }

  // The vault file as another instance reads it.
  Vault reopened(const QByteArray& key = kKey) { return Vault::init(key, vaultDir); }

  QTemporaryDir tmp;
  QString vaultDir;
  ManualClock clock;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<ProviderLog> log = std::make_shared<ProviderLog>();
};

// The prefix is "--selftest-" with its closing dash, so a bare "--selftest" does not count. The
// match is case-sensitive and starts at the first character, which is why "x--selftest-vault" is
// refused.
TEST(SelfTestFlag, AnyArgumentThatBeginsWithThePrefix) {
  struct Case {
    QStringList args;
    bool running;
  };
  const Case cases[] = {
      {{"/usr/bin/velmora", "--selftest-vault"}, true},
      {{"/usr/bin/velmora", "--other", "--selftest-ssh", "host"}, true},
      {{"--selftest-key"}, true},  // the program path counts too
      {{"/usr/bin/velmora", "--selftest"}, false},
      {{"/usr/bin/velmora", "-selftest-vault", "x--selftest-vault"}, false},
      {{"/usr/bin/velmora", "--SELFTEST-vault"}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SelfTest::isRunning(c.args), c.running) << c.args.join(' ').toStdString();
}

// Arguments before the flag are dropped, and a second flag after it is handed on as a plain
// argument: "--selftest-ssh host 22 --selftest-key" gives one mode and three arguments.
TEST(SelfTestFlag, TheFirstFlagIsTheModeAndEverythingAfterItGoesToIt) {
  struct Case {
    QStringList args;
    std::optional<QString> mode;
    QStringList rest;
  };
  const Case cases[] = {
      {{"/usr/bin/velmora", "--selftest-ssh", "host", "22", "--selftest-key"}, "--selftest-ssh",
       {"host", "22", "--selftest-key"}},
      {{"/usr/bin/velmora", "-x", "--selftest-vault"}, "--selftest-vault", {}},
      {{"/usr/bin/velmora", "--selftest", "a"}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const auto r = SelfTest::requested(c.args);
    ASSERT_EQ(r.has_value(), c.mode.has_value()) << c.args.join(' ').toStdString();
    // The line above has already checked that no mode was expected here, and there is nothing to
    // dereference.
    if (!r) continue;
    EXPECT_EQ(r->mode, *c.mode);
    EXPECT_EQ(r->arguments, c.rest);
  }
}

// An old hosts.json is put where a normal start would import it, so finding the folder unchanged
// afterwards shows that start-up touched neither the import nor the vault.
TEST_F(HostStoreTest, InertDuringASelfTest) {
  QDir().mkpath(vaultDir);
  QFile legacy(vaultDir + QStringLiteral("/hosts.json"));
  ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
  legacy.write(QByteArray("[") + QByteArray::fromStdString(writeJson(server("old").toJson())) + "]");
  legacy.close();
  HostStore::Options o = options();
  o.arguments = QStringList{QStringLiteral("/usr/bin/velmora"), QStringLiteral("--selftest-vault")};
  auto store = started(std::move(o));

  EXPECT_TRUE(store->hosts().isEmpty());
  EXPECT_FALSE(store->problem());
  EXPECT_EQ(store->vault(), nullptr);
  store->saveHost(server("kept in memory"));
  store->saveSnippet(Snippet::make("a", "b"));
  // Well past the 1.5 s delay that a save normally sets, so a pass scheduled by the two saves
  // would have shown up in the log by now.
  clock.advance(10s);
  QCoreApplication::processEvents();

  EXPECT_EQ(names(store->hosts()), QStringList{"kept in memory"});
  EXPECT_EQ(store->sync(), nullptr);
  EXPECT_TRUE(log->containers.isEmpty()) << "no sync engine";
  EXPECT_EQ(log->pulls, 0);
  EXPECT_EQ(QDir(vaultDir).entryList(QDir::Files), QStringList{"hosts.json"}) << "nothing created, nothing imported";
  EXPECT_EQ(secrets->calls(MemorySecretStore::Op::read), 0) << "no vault key";
}

// Each case breaks one step of start-up. vaultOpen tells whether the failure comes before the
// vault is open, which leaves changes in memory only, or after it, when saves still reach the
// file.
TEST_F(HostStoreTest, StartUpThatFailsStopsWithTheProblemText) {
  struct Case {
    const char* name;
    std::function<void(HostStoreTest&)> arrange;
    QString problem;  // empty: any text
    bool vaultOpen;
  };
  const Case cases[] = {
      {"the keyring is down",
       [](HostStoreTest& t) { t.secrets->failOn(MemorySecretStore::Op::read, SecretStore::Failure::noBackend); },
       DeviceKeyError::keychain(keyringStatus::kNoBackend).description(), false},
      {"the vault file does not decode",
       [](HostStoreTest& t) {
         // The ASSERTs in these lambdas leave only the lambda on failure, not the test around it.
         QDir().mkpath(t.vaultDir);
         QFile f(t.vaultDir + QStringLiteral("/vault.json"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("not a vault");
       },
       QStringLiteral("Stored data could not be read. It may have been changed outside the app."), false},
      {"the vault folder cannot be created",
       [](HostStoreTest& t) {
         QFile f(t.tmp.path() + QStringLiteral("/data"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));  // a file where the folder's parent should be
       },
       QString(), false},
      {"the old hosts import fails",
       [](HostStoreTest& t) {
         // The same server is in the vault, sealed under a key this computer does not hold.
         Host h = server("sealed elsewhere");
         // Both places use the same h.id, so the import meets an existing record that does not
         // open under kKey. The vault itself still opens, hence vaultOpen is true for this case.
         Vault::init(kOtherKey, t.vaultDir).put(h, uuidText(h.id), QStringLiteral("host"), 1.0);
         QFile f(t.vaultDir + QStringLiteral("/hosts.json"));
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray("[") + QByteArray::fromStdString(writeJson(h.toJson())) + "]");
       },
       QString(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty folder. It is removed and made again under the same path, so
    // tmp.path() stays valid.
    QDir(tmp.path()).removeRecursively();
    QDir().mkpath(tmp.path());
    // A fresh keyring drops the failure that an earlier case set with failOn. It has to be
    // replaced before SetUp(), which installs it and puts the key in.
    secrets = std::make_shared<MemorySecretStore>();
    SetUp();
    // Replaced before started(), because options() copies the pointer that is current when it is
    // called.
    log = std::make_shared<ProviderLog>();
    c.arrange(*this);

    auto store = started();

    ASSERT_TRUE(store->problem());
    if (c.problem.isEmpty()) {
      EXPECT_FALSE(store->problem()->isEmpty());
    } else {
      EXPECT_EQ(*store->problem(), c.problem);
    }
    EXPECT_EQ(store->vault() != nullptr, c.vaultOpen);
    EXPECT_TRUE(store->hosts().isEmpty());
    EXPECT_TRUE(log->containers.isEmpty()) << "no sync is started";

    // Changes still reach the open vault, and live in memory otherwise.
    const Host later = server("later");
    store->saveHost(later);
    EXPECT_EQ(names(store->hosts()), QStringList{"later"});
    if (c.vaultOpen) {
      EXPECT_TRUE(reopened().read<Host>(uuidText(later.id)));
    }
    // More than the 1.5 s delay after a save, so the save above has not started a sync either.
    clock.advance(5s);
    EXPECT_EQ(log->pulls, 0);
  }
}

// Two keys write into one vault file. Under kOtherKey there are two hosts, one snippet and one
// preset, yet the problem text says 2: foreign snippets and presets are left out without being
// counted.
TEST_F(HostStoreTest, LoadsSortedListsAndCountsOnlyHostsThatDoNotOpen) {
  {
    // The scope ends this Vault before the next one opens the same folder, so the second writer
    // starts from a file that already holds these records.
    Vault good = Vault::init(kKey, vaultDir);
    for (const char* n : {"beta", "Alpha", "gamma"}) {
      const Host h = server(QString::fromLatin1(n));
      good.put(h, uuidText(h.id), QStringLiteral("host"), 1.0);
    }
    // s2 has no name, so it sorts by its text: "aa" comes before the name "zz", although s2 was
    // stored second.
    const Snippet s1 = Snippet::make("zz", "z"), s2 = Snippet::make("", "aa");
    good.put(s1, s1.id, QStringLiteral("snippet"), 1.0);
    good.put(s2, s2.id, QStringLiteral("snippet"), 1.0);
  }
  {
    Vault other = Vault::init(kOtherKey, vaultDir);
    for (const char* n : {"x", "y"}) {
      const Host h = server(QString::fromLatin1(n));
      other.put(h, uuidText(h.id), QStringLiteral("host"), 1.0);
    }
    const Snippet s = Snippet::make("foreign", "f");
    other.put(s, s.id, QStringLiteral("snippet"), 1.0);
    const LaunchPreset p = LaunchPreset::make("p", "--x", LaunchPreset::Target::claude);
    other.put(p, p.id, QStringLiteral("launch-preset"), 1.0);
  }

  auto store = started();

  EXPECT_EQ(names(store->hosts()), (QStringList{"Alpha", "beta", "gamma"}));
  ASSERT_EQ(store->snippets().size(), 2);
  EXPECT_EQ(store->snippets()[0].text, QStringLiteral("aa"));
  EXPECT_TRUE(store->presets().isEmpty());
  EXPECT_EQ(store->problem(), QStringLiteral("2 saved host(s) could not be decrypted on this device."));
  EXPECT_EQ(log->containers, QStringList{QStringLiteral("Velmora")});
  EXPECT_EQ(log->pulls, 1) << "the sync starts anyway";
}

// Hosts are sorted only when they are loaded. A save then replaces the entry with the same id
// where it stands, or appends a new one, while snippets are sorted again after each save.
TEST_F(HostStoreTest, SavingKeepsPlacesAppendsNewOnesAndWritesEachChange) {
  const Host b = server("b"), a = server("a");
  {
    Vault v = Vault::init(kKey, vaultDir);
    v.put(b, uuidText(b.id), QStringLiteral("host"), 1.0);
    v.put(a, uuidText(a.id), QStringLiteral("host"), 1.0);
  }
  auto store = started();
  ASSERT_EQ(names(store->hosts()), (QStringList{"a", "b"}));

  // Keeps b's id under a name that would sort first. The store must find it by id and leave it in
  // second place.
  Host renamed = b;
  renamed.name = QStringLiteral("0 first by name");
  store->saveHost(renamed);
  store->saveHost(server("aardvark"));
  EXPECT_EQ(names(store->hosts()), (QStringList{"a", "0 first by name", "aardvark"})) << "no re-sort until a load";
  EXPECT_EQ(reopened().read<Host>(uuidText(b.id)), renamed);
  EXPECT_EQ(store->host(b.id), renamed);
  EXPECT_FALSE(store->host(QUuid::createUuid()));

  store->saveSnippet(Snippet::make("m", "1"));
  store->saveSnippet(Snippet::make("", "c"));
  Snippet z = Snippet::make("z", "2");
  store->saveSnippet(z);
  // The same id under a new name: the entry moves from last to first, and the list still has three
  // snippets.
  z.name = QStringLiteral("b");
  store->saveSnippet(z);
  QStringList order;
  for (const Snippet& s : store->snippets()) order << (s.name.isEmpty() ? s.text : s.name);
  EXPECT_EQ(order, (QStringList{"b", "c", "m"})) << "snippets are always sorted";

  // An unknown host id yields an empty record made on the spot. It enters the list and the vault
  // only once saveHidden() is called.
  const HiddenItems none = store->hidden(a.id);
  EXPECT_EQ(none, HiddenItems::emptyFor(a.id));
  EXPECT_TRUE(store->hiddenItems().isEmpty()) << "asking stores nothing";
  HiddenItems items = none;
  items.chats << QStringLiteral("chat-1");
  store->saveHidden(items);
  EXPECT_EQ(store->hidden(a.id), items);
  EXPECT_EQ(reopened().read<HiddenItems>(items.id), items);

  const LaunchPreset p1 = LaunchPreset::make("one", "--a", LaunchPreset::Target::claude);
  const LaunchPreset p2 = LaunchPreset::make("two", "--b", LaunchPreset::Target::terminal);
  store->savePreset(p1);
  store->savePreset(p2);
  store->removePreset(p1);
  ASSERT_EQ(store->presets().size(), 1);
  EXPECT_EQ(store->presets()[0], p2);
  // A removed record stays in the vault's changes as a tombstone, which is how the removal can
  // reach other devices through sync.
  const auto changes = reopened().changes();
  const auto tomb = std::find_if(changes.begin(), changes.end(), [&](const SealedRecord& r) { return r.id == p1.id; });
  ASSERT_NE(tomb, changes.end());
  EXPECT_TRUE(tomb->deleted);
  // The time comes from the injected clock, which this test does not move, so an exact comparison
  // holds.
  EXPECT_EQ(tomb->modified, msSinceEpoch(clock.now()));
}

// For hosts and snippets a sync is scheduled even when the id is unknown and the vault has nothing
// to delete. Access requests differ: removing an unknown one schedules nothing.
TEST_F(HostStoreTest, RemovingAnUnknownIdAsksTheVaultAndSchedulesASync) {
  auto store = started();
  const Host h = server("h");
  store->saveHost(h);
  // Lets the pass set off by the save run, so a pending sync further down can only come from the
  // removals.
  clock.advance(2s);
  const int passes = log->pulls;
  const QByteArray before = fileBytes(vaultDir + QStringLiteral("/vault.json"));

  store->removeHost(QUuid::createUuid());
  store->removeSnippet(QStringLiteral("no-such-snippet"));
  EXPECT_EQ(fileBytes(vaultDir + QStringLiteral("/vault.json")), before) << "nothing to delete, nothing written";
  EXPECT_TRUE(store->syncPending());
  clock.advance(1500ms);
  // The two removals share one delay, so the count rises by one and not by two.
  EXPECT_EQ(log->pulls, passes + 1);

  // the id of the store's own record, which the removal frees
  ASSERT_EQ(store->hosts().size(), 1);
  // The argument may refer into the very list entry that removeHost() erases, so the id has to
  // remain usable after that. The read from the reopened vault confirms that the right record was
  // deleted.
  store->removeHost(store->hosts().first().id);
  EXPECT_TRUE(store->hosts().isEmpty());
  EXPECT_FALSE(reopened().read<Host>(uuidText(h.id)));
}

// A save changes the list in memory even when the file cannot be written. The problem text stays
// until a pass brings in records and the store reloads from the vault.
TEST_F(HostStoreTest, AFailedWriteKeepsTheChangeAndAReloadClearsTheProblem) {
  auto store = started();
  // A file in the vault folder's place: the next save cannot write.
  const QString away = tmp.path() + QStringLiteral("/away");
  ASSERT_TRUE(QDir().rename(vaultDir, away));
  {
    // The scope closes the file, leaving an empty plain file at the path where the vault needs a
    // folder.
    QFile blocker(vaultDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }

  const Host h = server("unsaved");
  store->saveHost(h);
  EXPECT_EQ(names(store->hosts()), QStringList{"unsaved"});
  ASSERT_TRUE(store->problem());
  EXPECT_FALSE(store->problem()->isEmpty());
  EXPECT_TRUE(store->syncPending()) << "the sync is scheduled all the same";

  // The folder is back; a pass brings in a record from elsewhere, and the reload clears the text.
  ASSERT_TRUE(QFile::remove(vaultDir));
  ASSERT_TRUE(QDir().rename(away, vaultDir));
  const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere");
  Vault other = Vault::init(kKey, elsewhere);
  const Snippet s = Snippet::make("from elsewhere", "x");
  other.put(s, s.id, QStringLiteral("snippet"), msSinceEpoch(clock.now()) + 1000);
  // Set before the clock moves, since the pass pulls as soon as its delay runs out.
  log->nextPull = other.changes();
  // Completes the 1.5 s delay that the failed save started; no further save is needed to trigger
  // the pass.
  clock.advance(1500ms);

  EXPECT_TRUE(eventually([&] { return !store->problem(); })) << store->problemText().toStdString();
  ASSERT_EQ(store->snippets().size(), 1);
  EXPECT_EQ(store->snippets()[0], s);
  EXPECT_EQ(names(store->hosts()), QStringList{"unsaved"}) << "the kept change reached the file";
}

// Each change restarts a single delay. The counts are read straight after advance(), because a
// pass that falls due calls pull() within that call.
TEST_F(HostStoreTest, SyncPassesAreDebounced) {
  auto store = started();
  ASSERT_EQ(log->pulls, 1);

  // Three saves within a second: one pass, 1.5 s after the last.
  store->saveHost(server("1"));
  clock.advance(500ms);
  store->saveHost(server("2"));
  clock.advance(500ms);
  store->saveSnippet(Snippet::make("3", "3"));
  clock.advance(1499ms);
  EXPECT_EQ(log->pulls, 1);
  clock.advance(1ms);
  EXPECT_EQ(log->pulls, 2);
  clock.advance(10s);
  EXPECT_EQ(log->pulls, 2);

  // A save, then a request change within 0.3 s: the pass runs 0.3 s after the request change.
  store->saveHost(server("4"));
  clock.advance(200ms);
  store->scheduleSync(HostStore::kRequestSyncDelay);
  clock.advance(299ms);
  EXPECT_EQ(log->pulls, 2);
  clock.advance(1ms);
  EXPECT_EQ(log->pulls, 3);
  clock.advance(3s);
  EXPECT_EQ(log->pulls, 3);

  // A store released while a pass is pending runs none.
  store->saveHost(server("5"));
  store.reset();
  clock.advance(3s);
  EXPECT_EQ(log->pulls, 3);
  // Destroying the store also withdraws its wait from the clock, so nothing is left that could
  // call back into it.
  EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST_F(HostStoreTest, SyncStateIsCopiedFromEachPass) {
  HostStore::Options o = options();
  o.appId.clear();
  // Built without started(), so that syncNow() can be tried while the start-up task is still
  // queued.
  auto store = std::make_unique<HostStore>(std::move(o));
  // No engine before the start-up task has run: nothing happens.
  store->syncNow();
  EXPECT_EQ(log->pulls, 0);
  QCoreApplication::processEvents();
  // Waits for lastSync as well, because the pull count rises at the start of a pass and the time
  // is set only when the pass is done.
  ASSERT_TRUE(eventually([&] { return log->pulls == 1 && store->lastSync(); }));
  EXPECT_EQ(log->containers, QStringList{QStringLiteral("Velmora")}) << "the same name without an app id";
  const QDateTime first = *store->lastSync();
  EXPECT_FALSE(store->syncProblem());

  log->pullFailure = SyncError::unreachable(QStringLiteral("gone"));
  // Moves time on so that the successful pass further down gets a later time than the first one,
  // which the last check needs.
  clock.advance(1min);
  store->syncNow();
  ASSERT_TRUE(eventually([&] { return store->syncProblem().has_value(); }));
  EXPECT_EQ(*store->syncProblem(), QStringLiteral("No connection. Sync will retry."));
  EXPECT_EQ(store->lastSync(), first) << "a pass without a time keeps the last one";
  EXPECT_FALSE(store->problem()) << "sync failures stay out of the vault's problem";

  log->pullFailure.reset();
  store->syncNow();
  ASSERT_TRUE(eventually([&] { return !store->syncProblem(); }));
  EXPECT_GT(*store->lastSync(), first);
}

// The answer is worked out afresh on each call: setting FLATPAK_ID changes it at once, and so does
// saving a host. What rules out a second entry is the local flag, since this host still has the
// same hostname as the remote one.
TEST_F(HostStoreTest, CanAddThisComputerOnlyOutsideTheSandboxAndOnce) {
  auto store = started();
  EXPECT_TRUE(store->canAddLocalHost()) << "no hosts at all";
  store->saveHost(server("remote"));
  EXPECT_TRUE(store->canAddLocalHost());
  qputenv("FLATPAK_ID", "org.velmora.Velmora");
  EXPECT_FALSE(store->canAddLocalHost());
  qunsetenv("FLATPAK_ID");
  Host local = server("");
  local.local = true;
  store->saveHost(local);
  EXPECT_FALSE(store->canAddLocalHost());
}

// `earlierBuild`: computer a is a build that named the records' folder after its
// container id; this build then keeps using that folder.
void meetThroughARealSyncFolder(HostStoreTest& t, bool earlierBuild) {
  const QString folder = t.tmp.path() + QStringLiteral("/sync");
  ASSERT_TRUE(QDir().mkpath(folder));
  auto storeOn = [&](const QString& name, bool earlier) {
    HostStore::Options o = t.options();
    o.vaultDirectory = t.tmp.path() + QLatin1Char('/') + name + QStringLiteral("/Velmora");
    o.settings = [path = t.tmp.path() + QLatin1Char('/') + name + QStringLiteral(".conf"), folder] {
      auto s = std::make_unique<QSettings>(path, QSettings::IniFormat);
      // Written each time the settings are opened, so the provider finds the sync folder from the
      // first start on.
      s->setValue(QLatin1String(kSyncFolderKey), folder);
      return s;
    };
    o.provider = {};  // the real FolderSync
    if (earlier)
      o.provider = [appId = o.appId](QSettings& s, const QString&) -> std::unique_ptr<SyncProvider> {
        // Ignores the container name the store passes in and uses the earlier one, so only
        // computer a behaves like the earlier build.
        return std::make_unique<FolderSync>(s, HostStore::earlierContainerFor(appId));
      };
    return std::make_unique<HostStore>(std::move(o));
  };
  auto a = storeOn(QStringLiteral("a"), earlierBuild);
  ASSERT_TRUE(eventually([&] { return a->lastSync().has_value(); }));
  // Created only after a's first pass has ended, so b joins a sync folder that a has already
  // synced with.
  auto b = storeOn(QStringLiteral("b"), false);
  ASSERT_TRUE(eventually([&] { return b->lastSync().has_value(); }));

  t.clock.advance(10ms);  // a change after the first pass, as with a clock that runs
  const Host h = server("shared");
  a->saveHost(h);
  t.clock.advance(1500ms);
  // b has had no pass since its first, so a later time on a shows that the pass carrying the host
  // is complete, and not just that a's first one was.
  ASSERT_TRUE(eventually([&] { return !a->sync()->running() && a->lastSync() > b->lastSync(); }));
  const QString used = earlierBuild ? QStringLiteral("iCloud.org.velmora.Velmora") : QStringLiteral("Velmora");
  EXPECT_FALSE(QDir(folder + QLatin1Char('/') + used).isEmpty())
      << a->syncProblemText().toStdString() << " " << QDir(folder).entryList().join(',').toStdString();
  // Exactly one entry: both computers must use the same records folder, and b must not have made a
  // second one beside it.
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{used});

  // a's change does not set off a pass on b, so b is asked for one. The 500 ms that follow have to
  // cover kActiveSyncDelay.
  b->scheduleSync(HostStore::kActiveSyncDelay);
  t.clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return b->host(h.id).has_value(); })) << b->syncProblemText().toStdString();
  EXPECT_EQ(b->host(h.id), h);
  EXPECT_FALSE(b->problem());
}

TEST_F(HostStoreTest, TwoComputersMeetThroughARealSyncFolder) { meetThroughARealSyncFolder(*this, false); }

TEST_F(HostStoreTest, ASyncFolderOfAnEarlierBuildKeepsItsRecordsFolder) { meetThroughARealSyncFolder(*this, true); }


// ---- access requests

const QString kKeyBody = QStringLiteral("AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBFq0");

// Puts the key type, the key body and the "velmora:" comment together with single spaces. Nothing
// is checked, so tests can also build lines that must be refused.
QString keyLine(const QString& device, const QString& body = kKeyBody) {
  return QStringLiteral("ecdsa-sha2-nistp256 ") + body + QStringLiteral(" velmora:") + device;
}

// Builds the record as the store itself would, with the device name taken from the key line, so
// whole records can be compared. The id is passed in, which lets tests use readable labels for it.
AccessRequest requestFor(const QString& id, const QString& line, const QDateTime& at, bool approved = false) {
  AccessRequest r;
  r.id = id;
  r.hostname = QStringLiteral("srv.example");
  r.user = QStringLiteral("me");
  r.port = 22;
  r.deviceName = deviceNameOfKeyLine(line);
  r.keyLine = line;
  r.requested = at;
  r.approved = approved;
  return r;
}

AccessRequest onPort(AccessRequest r, int64_t port) {
  r.port = port;
  return r;
}

// The validity period in milliseconds, so that tests can step one millisecond to either side of
// its end.
constexpr std::chrono::milliseconds kWeek{AccessRequest::kValidSeconds * 1000};

TEST_F(HostStoreTest, AskingAgainKeepsAFreshRequestAndReplacesAStaleOne) {
  auto store = started();
  const int passes = log->pulls;
  Host h = server("h");
  h.port = 2222;
  const QString first = keyLine(QStringLiteral("laptop-1a2b"));
  // A different key under the same device name. The request id is made from hostname, user, port
  // and device name, so both lines lead to the same request.
  const QString otherKey = keyLine(QStringLiteral("laptop-1a2b"), QString(kKeyBody).replace(u'A', u'B'));

  store->requestAccess(h, first);
  const QString id = makeRequestID(QStringLiteral("srv.example"), QStringLiteral("me"), 2222, QStringLiteral("laptop-1a2b"));
  ASSERT_EQ(store->requests().size(), 1);
  const AccessRequest made = store->requests()[0];
  EXPECT_EQ(made, onPort(requestFor(id, first, clock.nowDateTime()), 2222));
  EXPECT_EQ(reopened().read<AccessRequest>(id), made);
  const auto stored = reopened().changes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].kind, QStringLiteral("access-request"));
  EXPECT_EQ(store->accessRequest(h, otherKey), made) << "the key is not part of the id";
  Host elsewhere = h;
  elsewhere.port = 22;
  EXPECT_FALSE(store->accessRequest(elsewhere, first));

  // Requests sync after 0.3 s, not the 1.5 s of other changes.
  clock.advance(299ms);
  EXPECT_EQ(log->pulls, passes);
  clock.advance(1ms);
  EXPECT_EQ(log->pulls, passes + 1);

  // Within seven days (exactly seven still counts), approved or not, the stored request stays.
  AccessRequest approved = made;
  approved.approved = true;
  store->saveRequest(approved);
  // 300 ms have passed since the request was made, so this lands exactly on the seven-day mark. It
  // also runs the pass set off by saving the approval, and the events after it let that pass
  // finish before syncPending() is checked.
  clock.advance(kWeek - 300ms);
  QCoreApplication::processEvents();
  const int before = log->pulls;
  store->requestAccess(h, otherKey);
  EXPECT_EQ(store->requests(), QList<AccessRequest>{approved});
  EXPECT_FALSE(store->syncPending()) << "nothing changed, nothing to sync";
  clock.advance(10s);
  EXPECT_EQ(log->pulls, before);

  // One millisecond past the week the same id gets a fresh, unapproved request.
  clock.set(fromMsSinceEpoch(msSinceEpoch(clock.now()) - 10'000 + 1));
  store->requestAccess(h, otherKey);
  ASSERT_EQ(store->requests().size(), 1);
  EXPECT_EQ(store->requests()[0], onPort(requestFor(id, otherKey, clock.nowDateTime()), 2222));
  EXPECT_EQ(reopened().read<AccessRequest>(id), store->requests()[0]);
}

// The store keeps whatever is saved, and pendingRequests() does the filtering. It drops approved
// and stale requests, the caller's own line, and lines whose type, key length, comment prefix or
// device name does not fit. Only age counts against the time, so a request dated 30 years ahead is
// still listed. The trailing newline has a case of its own because many regular expression engines
// let "$" match just before one.
TEST_F(HostStoreTest, PendingRequestsLeaveOutWhatAnotherDeviceMustNotApprove) {
  auto store = started();
  const QDateTime now = clock.nowDateTime();
  const QString own = keyLine(QStringLiteral("this-device"));
  struct Case {
    const char* id;
    QString line;
    QDateTime requested;
    bool approved;
    bool pending;
  };
  const Case cases[] = {
      {"fresh", keyLine(QStringLiteral("a.b_c-D9")), now, false, true},
      {"approved", keyLine(QStringLiteral("approved")), now, true, false},
      {"exactly a week", keyLine(QStringLiteral("week")), now.addMSecs(-kWeek.count()), false, true},
      {"a week and a millisecond", keyLine(QStringLiteral("stale")), now.addMSecs(-kWeek.count() - 1), false, false},
      {"far in the future", keyLine(QStringLiteral("future")), now.addYears(30), false, true},
      {"another key type", QStringLiteral("ssh-ed25519 ") + kKeyBody + QStringLiteral(" velmora:x"), now, false, false},
      {"comment without the prefix", QStringLiteral("ecdsa-sha2-nistp256 ") + kKeyBody + QStringLiteral(" laptop"), now, false, false},
      {"64-character name", keyLine(QString(64, u'n')), now, false, true},
      {"65-character name", keyLine(QString(65, u'n')), now, false, false},
      {"name with a space", keyLine(QStringLiteral("my laptop")), now, false, false},
      {"name with a slash", keyLine(QStringLiteral("a/b")), now, false, false},
      {"trailing newline", keyLine(QStringLiteral("nl")) + u'\n', now, false, false},
      {"short key", keyLine(QStringLiteral("short"), kKeyBody.left(39)), now, false, false},
      {"this device's own line", own, now, false, false},
  };
  // Filled in the order of saving, so the comparison also checks that pendingRequests() keeps the
  // list's order.
  QStringList expected;
  for (const Case& c : cases) {
    store->saveRequest(requestFor(QString::fromLatin1(c.id), c.line, c.requested, c.approved));
    if (c.pending) expected << QString::fromLatin1(c.id);
  }
  // Saving an existing id again keeps its place in the list.
  store->saveRequest(requestFor(QStringLiteral("fresh"), keyLine(QStringLiteral("a.b_c-D9")), now));

  QStringList got;
  for (const AccessRequest& r : store->pendingRequests(own)) got << r.id;
  EXPECT_EQ(got, expected);
}

TEST_F(HostStoreTest, RemovingARequestWritesATombstoneAndAnUnknownIdNothing) {
  auto store = started();
  const Host h = server("h");
  const QString line = keyLine(QStringLiteral("dev"));
  store->requestAccess(h, line);
  // Longer than the 0.3 s request delay, so the pass for this request is over and syncPending()
  // below reflects only the removal.
  clock.advance(1s);
  const int passes = log->pulls;
  const QString vaultFile = vaultDir + QStringLiteral("/vault.json");
  const QByteArray before = fileBytes(vaultFile);

  store->removeRequest(QStringLiteral("req-000000000000000000000000"));
  EXPECT_EQ(fileBytes(vaultFile), before);
  EXPECT_FALSE(store->syncPending());
  EXPECT_EQ(store->requests().size(), 1);

  // A copy of the id, so it stays valid when the record is removed.
  const QString id = store->accessRequest(h, line)->id;
  store->removeRequest(id);
  EXPECT_TRUE(store->requests().isEmpty());
  EXPECT_FALSE(store->accessRequest(h, line));
  const auto changes = reopened().changes();
  // One record and not two: the tombstone takes the place of the live request under the same id.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].deleted);
  EXPECT_EQ(changes[0].modified, msSinceEpoch(clock.now()));
  clock.advance(300ms);
  EXPECT_EQ(log->pulls, passes + 1);

  // A later request under the same id starts afresh.
  store->requestAccess(h, line);
  EXPECT_EQ(store->requests().size(), 1);
}

// The far side hands out the same record in two passes. The second must match the stored request
// by id and not add another entry.
TEST_F(HostStoreTest, ARequestThatArrivesTwiceThroughSyncIsListedOnce) {
  auto store = started();
  const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere");
  Vault other = Vault::init(kKey, elsewhere);
  const AccessRequest r = requestFor(QStringLiteral("req-synced"), keyLine(QStringLiteral("far")), clock.nowDateTime());
  other.put(r, r.id, QStringLiteral("access-request"), msSinceEpoch(clock.now()) + 1000);
  log->nextPull = other.changes();
  store->syncNow();
  ASSERT_TRUE(eventually([&] { return !store->requests().isEmpty(); }));
  log->nextPull = other.changes();
  store->syncNow();
  // An empty nextPull shows that the second pull took the records, and running() turning false
  // shows that the pass has finished with them.
  EXPECT_TRUE(eventually([&] { return log->nextPull.empty() && !store->sync()->running(); }));
  EXPECT_EQ(store->requests(), QList<AccessRequest>{r});
  EXPECT_EQ(store->pendingRequests(keyLine(QStringLiteral("mine"))), QList<AccessRequest>{r});
}

// The request counterpart of the failed host write: the vault folder is swapped for a plain file,
// and both a save and a removal must still change the list and schedule a sync.
TEST_F(HostStoreTest, AFailedRequestWriteKeepsTheChangeAndStillSyncs) {
  auto store = started();
  const Host h = server("h");
  const QString line = keyLine(QStringLiteral("dev"));
  store->requestAccess(h, line);
  clock.advance(1s);
  const int passes = log->pulls;
  const QString away = tmp.path() + QStringLiteral("/away");
  ASSERT_TRUE(QDir().rename(vaultDir, away));
  {
    QFile blocker(vaultDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }

  AccessRequest approved = *store->accessRequest(h, line);
  approved.approved = true;
  store->saveRequest(approved);
  ASSERT_TRUE(store->problem());
  EXPECT_EQ(store->requests(), QList<AccessRequest>{approved});
  // The sync runs 0.3 s after the save even though that save did not reach the file.
  clock.advance(300ms);
  EXPECT_EQ(log->pulls, passes + 1);

  // Lets that pass end first, so the pending sync checked below is the one the removal schedules.
  ASSERT_TRUE(eventually([&] { return !store->sync()->running(); }));
  store->removeRequest(approved.id);
  EXPECT_TRUE(store->requests().isEmpty());
  // The folder is still blocked, so the removal's write fails as well and the problem remains.
  EXPECT_TRUE(store->problem());
  EXPECT_TRUE(store->syncPending());
}

}  // namespace
