// One device of the sync tests: a real store that syncs through a folder shared with the
// other devices, on the clock they share; and that folder with the vault key they share.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "TestSupport.h"
#include "store/Clock.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "store/VaultKey.h"
#include "temp_dir.h"

namespace windowtest {

// A temporary folder with the "shared" folder the devices sync through, the vault key they
// all read from an in-memory keyring (set for as long as this lives), and their clock; the
// fake core starts afresh.
struct SyncFolder {
  explicit SyncFolder(const std::string& prefix) : tmp(prefix) {
    fakecore::reset();
    QDir().mkpath(shared);
    vl::app::setSecretStore(secrets);
    secrets->put(QString::fromLatin1(vl::app::VaultKey::kService), QString::fromLatin1(vl::app::VaultKey::kAccount),
                 QByteArray(32, '\x5a'));
  }
  ~SyncFolder() { vl::app::setSecretStore(nullptr); }
  SyncFolder(const SyncFolder&) = delete;
  SyncFolder& operator=(const SyncFolder&) = delete;

  // The shared folder was made.
  bool ready() const { return QDir(shared).exists(); }

  vltest::TempDir tmp;
  const QString shared = QString::fromStdString(tmp.file("shared"));
  std::shared_ptr<vl::app::MemorySecretStore> secrets = std::make_shared<vl::app::MemorySecretStore>();
  vl::app::ManualClock clock;
};

struct SyncDevice {
  // The device whose files are under `name` of the folder's temporary folder.
  SyncDevice(SyncFolder& folder, const std::string& name)
      : SyncDevice(folder.tmp.file(name), folder.shared, folder.clock) {}
  SyncDevice(const std::string& root, const QString& shared, vl::app::ManualClock& clock) {
    vl::app::HostStore::Options o;
    o.vaultDirectory = QString::fromStdString(root + "/data/Velmora");
    o.arguments = QStringList{QStringLiteral("/usr/bin/velmora")};
    o.clock = &clock;
    o.settings = [path = QString::fromStdString(root + "/settings.conf"), shared] {
      auto s = std::make_unique<QSettings>(path, QSettings::IniFormat);
      s->setValue(QLatin1String(vl::app::kSyncFolderKey), shared);
      return s;
    };
    store = std::make_unique<vl::app::HostStore>(std::move(o));
    QObject::connect(store.get(), &vl::app::HostStore::syncFinished, [this] { ++passes; });
  }
  // One pass, waited for.
  void sync() {
    const int before = passes;
    store->syncNow();
    ASSERT_TRUE(bridgetest::spinUntil([&] { return passes > before; }));
  }
  std::unique_ptr<vl::app::HostStore> store;
  int passes = 0;
};

}  // namespace windowtest
