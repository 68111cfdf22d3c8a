// Opens a settings page over the desktop keyring and prints the key line it shows (an empty
// line for "Not available"), for the tests of the key section over a real Secret Service.
//
//   settings_key_probe            one page, its key line on stdout
//   settings_key_probe --session  inside a private D-Bus session: unlocks a fresh keyring,
//                                 then runs two separate probes and prints their lines
#include <QDBusConnection>
#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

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

// The two probes inside the session, each printing its line.
int session() {
  // Makes and unlocks the login keyring of the throw-away HOME, so nothing prompts; the
  // daemon ends with the D-Bus session it belongs to.
  QProcess unlock;
  unlock.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  unlock.write("throwaway-test-keyring");
  unlock.closeWriteChannel();
  if (!unlock.waitForFinished(60000) || unlock.exitCode() != 0) return 3;
  for (int i = 0; i < 2; ++i) {
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(), {});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return 4;
    std::fputs(probe.readAllStandardOutput().constData(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  return app.arguments().contains(QStringLiteral("--session")) ? session() : probeOnce();
}
