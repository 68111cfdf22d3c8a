// Local notifications over the desktop's notification service: each test runs its own
// dbus-daemon (no service activation) with python-dbusmock's notification daemon, told
// which capabilities to claim, and reads back the Notify calls the mock received.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSettings>
#include <QVariantMap>

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "link/LocalNotifier.h"
#include "process.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "wait.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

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

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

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
  std::unique_ptr<QDBusConnection> bus;
  std::unique_ptr<LocalNotifier> notifier;
};

}  // namespace

TEST(LocalNotifier, BodiesAreEscapedOnlyForAServerThatReadsMarkup) {
  const QString body = QStringLiteral("shop: Fix <b>it</b> & \"ship\" -> now");
  struct Case {
    const char* capabilities;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"body body-markup actions", QStringLiteral("shop: Fix &lt;b&gt;it&lt;/b&gt; &amp; \"ship\" -&gt; now")},
      {"body actions", body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    PrivateBus bus;
    ASSERT_EQ(bus.problem, "");
    ASSERT_TRUE(bus.startService(c.capabilities));
    bus.settings->setAlertsEnabled(true);
    bus.makeNotifier().notifyLocal(QStringLiteral("Claude <i>finished</i> & done"), body, QStringLiteral("done-c1"));
    ASSERT_TRUE(bus.waitForCalls(1));
    const std::vector<Received> got = bus.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, c.shown);
    EXPECT_EQ(got[0].summary, QStringLiteral("Claude <i>finished</i> & done")) << "a summary is never markup";
    EXPECT_EQ(got[0].app, QStringLiteral("Velmora"));
    EXPECT_EQ(got[0].replaces, 0u);
    EXPECT_EQ(got[0].icon, QString());
    EXPECT_EQ(got[0].actions, QStringList());
    EXPECT_EQ(got[0].hints, (QVariantMap{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}}));
    EXPECT_EQ(got[0].timeout, -1);
  }
}

TEST(LocalNotifier, ARepeatedIdentifierReplacesTheServicesEarlierNotification) {
  PrivateBus bus;
  ASSERT_EQ(bus.problem, "");
  ASSERT_TRUE(bus.startService("body"));
  bus.settings->setAlertsEnabled(true);
  LocalNotifier& n = bus.makeNotifier();
  // posted at once, before any answer: the second must still learn the first one's id
  n.notifyLocal(QStringLiteral("Claude finished"), QStringLiteral("shop: a"), QStringLiteral("done-c1"));
  n.notifyLocal(QStringLiteral("Claude finished"), QStringLiteral("shop: b"), QStringLiteral("done-c1"));
  n.notifyLocal(QStringLiteral("Claude needs your OK"), QStringLiteral("shop: c"), QStringLiteral("wait-c1"));
  n.notifyLocal(QStringLiteral("Claude needs your OK"), QStringLiteral("shop: d"), QStringLiteral("wait-c1"));
  ASSERT_TRUE(bus.waitForCalls(4));
  const std::vector<Received> got = bus.received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].replaces, 0u);
  EXPECT_EQ(got[1].replaces, 1u) << "the id the service gave the first";
  EXPECT_EQ(got[2].replaces, 0u);
  EXPECT_EQ(got[3].replaces, 2u);
  EXPECT_EQ(got[3].body, QStringLiteral("shop: d"));
}

TEST(LocalNotifier, NothingIsPostedUnlessAlertsAreOnAndNothingWithoutAService) {
  PrivateBus bus;
  ASSERT_EQ(bus.problem, "");
  LocalNotifier& n = bus.makeNotifier();
  // no service on the bus yet: dropped without a trace, and the later posts are not held up
  bus.settings->setAlertsEnabled(true);
  n.notifyLocal(QStringLiteral("lost"), QStringLiteral("x"), QStringLiteral("done-c0"));
  ASSERT_TRUE(bus.startService("body body-markup"));

  struct Case {
    const char* name;
    std::optional<bool> alerts;  // none: never set
  };
  const std::vector<Case> cases = {{"absent", std::nullopt}, {"off", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QSettings(bus.settings->fileName(), QSettings::IniFormat).remove(QStringLiteral("alertsEnabled"));
    if (c.alerts) bus.settings->setAlertsEnabled(*c.alerts);
    n.notifyLocal(QStringLiteral("hidden"), QStringLiteral("x"), QStringLiteral("done-c1"));
  }
  bus.settings->setAlertsEnabled(true);
  n.notifyLocal(QStringLiteral("shown"), QStringLiteral("y"), QStringLiteral("done-c2"));
  ASSERT_TRUE(bus.waitForCalls(1));
  // posts go out one at a time, in order: a hidden one would have come first
  const std::vector<Received> got = bus.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, QStringLiteral("shown"));
}
