// Opens a settings page over the desktop keyring and prints the key line it shows (an empty
// line for "Not available"), for the tests of the key section over a real Secret Service.
//
//   settings_key_probe            one page, its key line on stdout
//   settings_key_probe --session  inside a private D-Bus session: unlocks a fresh keyring,
//                                 then runs two separate probes and prints their lines
#include <QDBusConnection>
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "KeyringProbeSession.h"
#include "settings/SettingsView.h"
#include "store/HostStore.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"

using namespace vl::app;

namespace {

int probeOnce() {
  QTemporaryDir dir;
  if (!dir.isValid()) return 2;
  const QString settingsPath = dir.filePath(QStringLiteral("settings.conf"));
  HostStore::Options o;
  o.vaultDirectory = dir.filePath(QStringLiteral("data"));
  o.arguments = QStringList{QStringLiteral("/usr/bin/velmora")};
  o.settings = [settingsPath] { return std::make_unique<QSettings>(settingsPath, QSettings::IniFormat); };
  HostStore store(std::move(o));
  UserSettings settings(settingsPath);
  OwnerCheck check;
  SettingsView view(settings, store, check,
                    QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
  view.loadKey();
  std::printf("%s\n", view.keyLine().toUtf8().constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  return app.arguments().contains(QStringLiteral("--session")) ? keyringprobe::probeTwiceInFreshKeyring() : probeOnce();
}
