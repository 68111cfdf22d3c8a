// A settings page over the store fixture (a real store in a temporary folder, the in-memory
// keyring, the lock's scripted owner check with "secret" as the password) and no session bus.
#pragma once

#include <QDBusConnection>

#include <memory>

#include "LaunchTestSupport.h"
#include "NotificationTesting.h"
#include "settings/SettingsView.h"
#include "store/UserSettings.h"

namespace settingstest {

// A bus that is not there: no notification server can answer.
inline QDBusConnection noBus() {
  return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("settings-no-bus"));
}

struct Page {
  launchtest::StoreOnDisk fx;
  vl::app::UserSettings settings{QString::fromStdString(fx.dir.file("settings.conf"))};
  std::unique_ptr<vl::app::SettingsView> view =
      std::make_unique<vl::app::SettingsView>(settings, *fx.store, fx.check, noBus());

  bool promptUp() {
    return bridgetest::spinUntil([&] { return fx.prompt.active(); });
  }
  // The check has answered and the page (while there is one) has taken the answer.
  bool answered() {
    return bridgetest::spinUntil([&] { return fx.check.finished == fx.check.checks && (!view || !view->checking()); });
  }
};

}  // namespace settingstest
