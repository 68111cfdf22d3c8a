// Local notifications over the desktop's notification service: each test runs its own
// dbus-daemon (no service activation) with python-dbusmock's notification daemon, told
// which capabilities to claim, and reads back the Notify calls the mock received.
#include <QCoreApplication>
#include <QSettings>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NotificationTesting.h"

using namespace vl::app;

using notifytest::PrivateBus;
using notifytest::Received;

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

TEST(LocalNotifier, WithoutASessionBusPostsAreDroppedQuietly) {
  vltest::TempDir dir{"vl-notify-nobus"};
  UserSettings settings(QString::fromStdString(dir.file("settings.ini")));
  settings.setAlertsEnabled(true);
  const QString name = QStringLiteral("notify-no-bus");
  {
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    ASSERT_FALSE(none.isConnected());
    LocalNotifier n(none, settings);
    // twice: a dropped post must not hold up the next
    n.notifyLocal(QStringLiteral("Claude finished"), QStringLiteral("shop: a"), QStringLiteral("done-c1"));
    n.notifyLocal(QStringLiteral("Claude finished"), QStringLiteral("shop: b"), QStringLiteral("done-c1"));
    QCoreApplication::processEvents();
  }
  QDBusConnection::disconnectFromBus(name);
}
