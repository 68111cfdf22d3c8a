// One device of the sync tests: a real store that syncs through a folder shared with the
// other devices, on the clock they share.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "store/Clock.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"

namespace windowtest {

struct SyncDevice {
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
