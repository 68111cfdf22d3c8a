// The take-over of an older edition's unsealed "hosts.json" into the vault.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <string>

#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/Host.h"
#include "store/LegacyImport.h"
#include "store/SecretStore.h"
#include "store/VaultKey.h"

using namespace vl::app;

namespace {

const QByteArray kKey = QByteArray(32, '\x21');

Host server(const QString& name) {
  Host h;
  h.name = name;
  h.hostname = name + QStringLiteral(".example");
  h.user = QStringLiteral("me");
  return h;
}

QByteArray hostsFile(const QList<Host>& hosts) {
  Json array = Json::array();
  for (const Host& h : hosts) array.push_back(h.toJson());
  return QByteArray::fromStdString(writeJson(array));
}

class LegacyImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.path() + QStringLiteral("/Velmora");
    ASSERT_TRUE(QDir().mkpath(dir));
  }
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(dir + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  bool exists(const QString& name) const { return QFile::exists(dir + QLatin1Char('/') + name); }

  QTemporaryDir tmp;
  QString dir;
  ManualClock clock;
};

TEST_F(LegacyImportTest, SealsWhatTheVaultLacksAndDeletesTheFile) {
  const Host stored = server("stored"), tombstoned = server("tombstoned"), fresh = server("fresh");
  Vault vault = Vault::init(kKey, dir);
  Host storedVersion = stored;
  storedVersion.name = QStringLiteral("the vault's version");
  vault.put(storedVersion, uuidText(stored.id), QStringLiteral("host"), 5.0);
  vault.put(tombstoned, uuidText(tombstoned.id), QStringLiteral("host"), 5.0);
  vault.remove(uuidText(tombstoned.id), 6.0);
  write(QStringLiteral("hosts.json"), hostsFile({stored, tombstoned, fresh}));

  importLegacyHosts(dir, vault, clock);

  EXPECT_FALSE(exists(QStringLiteral("hosts.json")));
  EXPECT_FALSE(exists(QStringLiteral("hosts.json.unreadable")));
  Vault back = Vault::init(kKey, dir);
  EXPECT_EQ(back.read<Host>(uuidText(stored.id)), storedVersion) << "a live stored record wins";
  EXPECT_EQ(back.read<Host>(uuidText(tombstoned.id)), tombstoned) << "a tombstoned one is written again";
  EXPECT_EQ(back.read<Host>(uuidText(fresh.id)), fresh);
  for (const SealedRecord& r : back.changes(5.0)) {
    if (r.id == uuidText(fresh.id)) {
      EXPECT_EQ(r.modified, msSinceEpoch(clock.now()));
    }
  }
}

TEST_F(LegacyImportTest, AFileThatDoesNotDecodeIsSetAsideAndNothingIsImported) {
  const std::string tenMB(10 * 1024 * 1024, 'x');
  Json missingField = server("h").toJson();
  missingField.erase("hostname");
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"garbage", "{[not json"},
      {"nulls", "[null,null]"},
      {"an object", hostsFile({server("h")}).mid(1).chopped(1)},
      {"a host without a field", QByteArray::fromStdString("[" + writeJson(missingField) + "]")},
      {"10 MB of text", QByteArray::fromStdString(tenMB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir).removeRecursively();
    Vault vault = Vault::init(kKey, dir);
    write(QStringLiteral("hosts.json"), c.bytes);

    EXPECT_NO_THROW(importLegacyHosts(dir, vault, clock));

    EXPECT_FALSE(exists(QStringLiteral("hosts.json")));
    QFile aside(dir + QStringLiteral("/hosts.json.unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), c.bytes) << "kept as it was";
    EXPECT_TRUE(vault.changes().empty());
    EXPECT_FALSE(exists(QStringLiteral("vault.json")));
  }
}

TEST_F(LegacyImportTest, AStoredHostThatDoesNotOpenStopsTheImportAndKeepsTheFile) {
  const Host first = server("first"), locked = server("locked"), last = server("last");
  Vault::init(QByteArray(32, '\x7f'), dir).put(locked, uuidText(locked.id), QStringLiteral("host"), 5.0);
  Vault vault = Vault::init(kKey, dir);
  write(QStringLiteral("hosts.json"), hostsFile({first, locked, last}));

  EXPECT_ANY_THROW(importLegacyHosts(dir, vault, clock));

  EXPECT_TRUE(exists(QStringLiteral("hosts.json")));
  EXPECT_TRUE(vault.read<Host>(uuidText(first.id))) << "hosts written before the failure stay";
  EXPECT_FALSE(vault.read<Host>(uuidText(last.id)));
}

TEST_F(LegacyImportTest, TheStoreImportsAtStartUpAndAnUnreadableFileLeavesNoProblem) {
  setSecretStore(std::make_shared<MemorySecretStore>());
  const Host h = server("from the old file");
  HostStore::Options o;
  o.vaultDirectory = dir;
  o.arguments = QStringList{QStringLiteral("velmora")};
  o.clock = &clock;
  o.settings = [path = tmp.path() + QStringLiteral("/s.conf")] {
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
  };
  o.provider = [](QSettings& s, const QString& container) { return std::make_unique<FolderSync>(s, container); };

  write(QStringLiteral("hosts.json"), hostsFile({h}));
  {
    HostStore store(o);
    EXPECT_EQ(store.host(h.id), h);
    EXPECT_FALSE(store.problem());
  }
  write(QStringLiteral("hosts.json"), "[1,2,");
  {
    HostStore store(o);
    EXPECT_EQ(store.host(h.id), h);
    EXPECT_FALSE(store.problem());
    EXPECT_TRUE(exists(QStringLiteral("hosts.json.unreadable")));
  }
  setSecretStore(nullptr);
}

}  // namespace
