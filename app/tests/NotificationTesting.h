// A dbus-daemon of its own per test (no service activation), with python-dbusmock's
// notification daemon told which capabilities to claim, and the Notify calls it received;
// or with dunst, a real notification server, under the test display.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <sys/types.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "link/LocalNotifier.h"
#include "process.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "wait.h"

namespace notifytest {

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

// One Notify call as the service received it.
struct Received {
  QString app;
  uint32_t replaces = 0;
  QString icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int32_t timeout = 0;
};

inline std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// A dbus-daemon of its own (no service activation), ended by its pid with the mock.
class PrivateBus {
 public:
  PrivateBus() {
    static std::atomic<int> count{0};
    const int n = ++count;
    const std::string socket = dir.file("bus");
    address = "unix:path=" + socket;
    vltest::writeFile(dir.file("bus.conf"),
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>" + address + "</listen>\n"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon = vltest::spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + dir.file("bus.conf")},
                           dir.file("daemon.log"));
    if (daemon <= 0 || !vltest::waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(60))) {
      problem = "no bus: " + vltest::readFile(dir.file("daemon.log"));
      return;
    }
    name = QStringLiteral("health-notifier-%1").arg(n);
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address), name));
    if (!bus->isConnected()) problem = "not connected: " + bus->lastError().message().toStdString();
    settings = std::make_unique<UserSettings>(QString::fromStdString(dir.file("settings.ini")));
  }
  ~PrivateBus() {
    notifier.reset();
    bus.reset();
    QDBusConnection::disconnectFromBus(name);
    if (mock > 0) vltest::terminate(mock);
    if (dunst > 0) {
      ::kill(dunst, SIGCONT);  // a paused server ends too
      vltest::terminate(dunst);
    }
    if (daemon > 0) vltest::terminate(daemon);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty once the bus is up.
  std::string problem;

  // The mock service, claiming `capabilities` (blank-separated); false when it did not come up.
  bool startService(const std::string& capabilities) {
    const std::string parameters = "{\"capabilities\": \"" + capabilities + "\"}";
    mock = vltest::spawn({python(), "-m", "dbusmock", "--template", "notification_daemon", "-p", parameters},
                         dir.file("mock.log"), {"DBUS_SESSION_BUS_ADDRESS=" + address});
    const bool up = mock > 0 && vltest::waitUntil(
        [&] { return bus->interface()->isServiceRegistered(QString::fromLatin1(LocalNotifier::kService)).value(); },
        std::chrono::seconds(60));
    if (!up) ADD_FAILURE() << vltest::readFile(dir.file("mock.log"));
    return up;
  }

  // dunst as the bus's notification server, with a configuration of its own; false when no
  // display is there for it (it draws on one) or it did not come up.
  bool startDunst() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return false;
    vltest::writeFile(dir.file("dunstrc"), "[global]\n    monitor = 0\n");
    dunst = vltest::spawn({"dunst", "-config", dir.file("dunstrc")}, dir.file("dunst.log"),
                          {"DBUS_SESSION_BUS_ADDRESS=" + address, "DISPLAY=" + display.toStdString(),
                           "WAYLAND_DISPLAY=", "HOME=" + dir.path()});
    const bool up = dunst > 0 && vltest::waitUntil(
        [&] { return bus->interface()->isServiceRegistered(QString::fromLatin1(LocalNotifier::kService)).value(); },
        std::chrono::seconds(60));
    if (!up) ADD_FAILURE() << vltest::readFile(dir.file("dunst.log"));
    return up;
  }
  // Holds or lets go on the server, so that its answers wait.
  void pauseDunst(bool paused) { ::kill(dunst, paused ? SIGSTOP : SIGCONT); }

  // The test's own connection to the bus.
  const QDBusConnection& connection() const { return *bus; }

  LocalNotifier& makeNotifier() {
    notifier = std::make_unique<LocalNotifier>(*bus, *settings);
    return *notifier;
  }

  // The Notify calls the mock has seen, oldest first.
  std::vector<Received> received() {
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(LocalNotifier::kService),
                                                    QString::fromLatin1(LocalNotifier::kPath),
                                                    QStringLiteral("org.freedesktop.DBus.Mock"),
                                                    QStringLiteral("GetMethodCalls"));
    m << QStringLiteral("Notify");
    const QDBusMessage answer = bus->call(m);
    std::vector<Received> out;
    if (answer.type() != QDBusMessage::ReplyMessage) return out;
    const QDBusArgument calls = answer.arguments().at(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
      calls.beginStructure();
      qulonglong stamp = 0;
      QVariantList args;
      calls >> stamp >> args;
      calls.endStructure();
      if (args.size() != 8) continue;
      Received r;
      r.app = args[0].toString();
      r.replaces = args[1].toUInt();
      r.icon = args[2].toString();
      r.summary = args[3].toString();
      r.body = args[4].toString();
      r.actions = args[5].toStringList();
      r.hints = qdbus_cast<QVariantMap>(args[6].value<QDBusArgument>());
      r.timeout = args[7].toInt();
      out.push_back(r);
    }
    calls.endArray();
    return out;
  }
  bool waitForCalls(size_t n) {
    return spinUntil([&] { return received().size() >= n; });
  }

  vltest::TempDir dir{"vl-notify"};
  std::unique_ptr<UserSettings> settings;

 private:
  std::string address;
  QString name;
  pid_t daemon = -1;
  pid_t mock = -1;
  pid_t dunst = -1;
  std::unique_ptr<QDBusConnection> bus;
  std::unique_ptr<LocalNotifier> notifier;
};

}  // namespace notifytest
