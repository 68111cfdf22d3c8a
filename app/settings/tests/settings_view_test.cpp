// The settings page's controller without its view: alerts against a notification server
// on a private bus (python-dbusmock, or dunst under the test display) and with none, the tailnet's rows of a status, the last
// sync's time, and the owner checks of the app lock's settings.
#include <QDBusConnection>
#include <QSettings>
#include <QTimeZone>

#include <ctime>

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "LaunchTestSupport.h"
#include "NotificationTesting.h"
#include "SettingsTestSupport.h"
#include "link/LocalNotifier.h"
#include "settings/SettingsView.h"
#include "store/UserSettings.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

// A page over the store fixture and the bus's own settings file.
struct Page {
  explicit Page(notifytest::PrivateBus& bus)
      : view(*bus.settings, *fx.store, fx.check, bus.connection()) {}
  launchtest::StoreOnDisk fx;
  SettingsView view;
};

}  // namespace

TEST(SettingsAlerts, OnIsStoredOnlyWhenANotificationServerAnswers) {
  notifytest::PrivateBus bus;
  ASSERT_EQ(bus.problem, "");

  // no server on the bus yet: the toggle stays off
  {
    Page page(bus);
    page.view.setAlerts(true);
    EXPECT_TRUE(page.view.askingAlerts());
    ASSERT_TRUE(spinUntil([&] { return !page.view.askingAlerts(); }));
    EXPECT_FALSE(bus.settings->alertsEnabled());
    EXPECT_EQ(page.view.alertsProblem(),
              QStringLiteral("Alerts need the desktop's notification service, and none answered. Alerts stay off."));
  }

  ASSERT_TRUE(bus.startService("body"));
  Page page(bus);
  page.view.setAlerts(true);
  page.view.setAlerts(true);  // asked again before the answer: the same answer
  ASSERT_TRUE(spinUntil([&] { return !page.view.askingAlerts(); }));
  EXPECT_TRUE(bus.settings->alertsEnabled());
  EXPECT_EQ(page.view.alertsProblem(), QString());

  page.view.setAlerts(false);
  EXPECT_FALSE(bus.settings->alertsEnabled());
}

TEST(SettingsAlerts, TheAnswerIsStoredEvenAfterTheSheetWentAway) {
  notifytest::PrivateBus bus;
  ASSERT_EQ(bus.problem, "");
  ASSERT_TRUE(bus.startService("body"));
  // closed with "Done"
  {
    Page page(bus);
    page.view.setAlerts(true);
    page.view.done();
    ASSERT_TRUE(spinUntil([&] { return bus.settings->alertsEnabled(); }));
  }
  // the page itself gone before the answer comes
  bus.settings->setAlertsEnabled(false);
  {
    Page page(bus);
    page.view.setAlerts(true);
  }
  EXPECT_TRUE(spinUntil([&] { return bus.settings->alertsEnabled(); }));
}

// dunst as the desktop's notification server: it answers, and an answer held back until
// after a later choice changes nothing.
TEST(SettingsAlerts, WithDunstOnIsStoredAndTheLaterChoiceWins) {
  notifytest::PrivateBus bus;
  ASSERT_EQ(bus.problem, "");
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "dunst needs a display (scripts/test gives one)";
  ASSERT_TRUE(bus.startDunst());
  Page page(bus);
  page.view.setAlerts(true);
  // nothing is stored before the answer
  EXPECT_EQ(QSettings(bus.settings->fileName(), QSettings::IniFormat).contains("alertsEnabled"), false);
  ASSERT_TRUE(spinUntil([&] { return !page.view.askingAlerts(); }));
  EXPECT_TRUE(bus.settings->alertsEnabled());

  struct Case {
    const char* name;
    std::vector<bool> choices;
    bool stored;
  };
  const Case cases[] = {
      {"on, then off", {true, false}, false},
      {"off, then on", {false, true}, true},
      {"on, off, on", {true, false, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.settings->setAlertsEnabled(!c.stored);
    bus.pauseDunst(true);
    for (bool on : c.choices) page.view.setAlerts(on);
    bus.pauseDunst(false);
    // the answer to a question asked after them all comes after theirs
    bool last = false;
    QObject context;
    LocalNotifier::askServer(bus.connection(), &context, [&](bool) { last = true; });
    ASSERT_TRUE(spinUntil([&] { return last; }));
    EXPECT_FALSE(page.view.askingAlerts());
    EXPECT_EQ(bus.settings->alertsEnabled(), c.stored);
  }
}

TEST(SettingsAlerts, NoBusAtAllLeavesAlertsOff) {
  launchtest::StoreOnDisk fx;
  UserSettings settings(QString::fromStdString(fx.dir.file("settings.conf")));
  SettingsView view(settings, *fx.store, fx.check, settingstest::noBus());
  view.setAlerts(true);
  ASSERT_TRUE(spinUntil([&] { return !view.askingAlerts(); }));
  EXPECT_FALSE(settings.alertsEnabled());
}

// One status as the rows show it: the status words, the address, the sign-in link, and
// whether "Turn on" is offered.
TEST(SettingsTailnet, RowsOfAStatus) {
  using L = QStringList;
  const auto none = std::nullopt;
  struct Case {
    const char* name;
    std::optional<TailnetStatus> status;
    const char* words;
    const char* address;
    const char* link;
    bool turnOn;
  };
  const auto st = [](bool running, const char* state, std::optional<QString> url, std::optional<L> ips) {
    return std::optional<TailnetStatus>(TailnetStatus{running, QString::fromLatin1(state), url, ips});
  };
  const QString https = QStringLiteral("https://login.tailnet.invalid/a/1f");
  const Case cases[] = {
      {"none", none, "Off", "", "", true},
      {"stopped", st(false, "Stopped", none, none), "Off", "", "", true},
      {"running", st(true, "Running", https, L{"100.64.0.1", "fd7a::1"}), "Connected", "100.64.0.1", "", false},
      {"needs login", st(false, "NeedsLogin", https, none), "Needs sign-in", "", "https://login.tailnet.invalid/a/1f", false},
      {"starting", st(false, "Starting", none, L{}), "Starting", "", "", false},
      {"unknown state", st(false, "NoState", none, none), "Starting", "", "", false},
      {"missing state", st(false, "", none, none), "Starting", "", "", false},
      {"stopped is exact", st(false, "stopped", none, none), "Starting", "", "", false},
      {"empty url", st(false, "NeedsLogin", QString(), none), "Needs sign-in", "", "", false},
      {"garbage", st(false, "NeedsLogin", QStringLiteral("not an address at all"), none), "Needs sign-in", "", "", false},
      {"http", st(false, "NeedsLogin", QStringLiteral("http://login.example/a"), none), "Needs sign-in", "", "", false},
      {"http:", st(false, "NeedsLogin", QStringLiteral("http:"), none), "Needs sign-in", "", "", false},
      {"file", st(false, "NeedsLogin", QStringLiteral("file:///usr/bin/xterm"), none), "Needs sign-in", "", "", false},
      {"file:", st(false, "NeedsLogin", QStringLiteral("file:"), none), "Needs sign-in", "", "", false},
      {"custom scheme", st(false, "NeedsLogin", QStringLiteral("x-handler://run?cmd=sh"), none), "Needs sign-in", "", "", false},
      {"https without host", st(false, "NeedsLogin", QStringLiteral("https:///etc/passwd"), none), "Needs sign-in", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettingsView::tailnetText(c.status), QString::fromLatin1(c.words));
    EXPECT_EQ(SettingsView::firstAddress(c.status), QString::fromLatin1(c.address));
    EXPECT_EQ(SettingsView::signInUrl(c.status).toString(), QString::fromLatin1(c.link));
    EXPECT_EQ(SettingsView::offersTurnOn(c.status), c.turnOn);
  }
}

// The last sync in the locale's medium date and short time, in local time.
TEST(SettingsSync, LastSyncedTimeFollowsTheLocale) {
  const QByteArray tz = qgetenv("TZ");
  qputenv("TZ", "UTC");
  ::tzset();
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);  // 22:13 UTC
  struct Case {
    const char* locale;
    const char* shown;
  };
  for (const Case& c : {Case{"en_US", "Nov 14, 2023, 10:13 PM"}, Case{"de_DE", "14.11.2023, 22:13"}}) {
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    // ICU puts a narrow no-break space before "PM"
    EXPECT_EQ(SettingsView::syncTimeText(at).replace(QChar(0x202F), u' '), QString::fromLatin1(c.shown)) << c.locale;
  }
  EXPECT_EQ(SettingsView::syncTimeText(QDateTime()), QString());
  QLocale::setDefault(QLocale::c());
  if (tz.isNull()) qunsetenv("TZ");
  else qputenv("TZ", tz);
  ::tzset();
}

TEST(SettingsLock, AGrantedCheckStoresEvenAfterTheSheetWentAway) {
  // closed with "Done"
  {
    settingstest::Page page;
    page.view->setLockEnabled(false);
    ASSERT_TRUE(page.promptUp());
    page.view->done();
    page.fx.answer(QStringLiteral("secret"));
    ASSERT_TRUE(page.answered());
    EXPECT_FALSE(page.settings.appLockEnabled());
  }
  // the page itself gone
  {
    settingstest::Page page;
    page.view->setGrace(3600);
    ASSERT_TRUE(page.promptUp());
    EXPECT_EQ(page.fx.check.reasons.value(0), QStringLiteral("Wait longer before locking"));
    page.view.reset();
    page.fx.answer(QStringLiteral("secret"));
    EXPECT_TRUE(spinUntil([&] { return page.settings.appLockGrace() == 3600.0; }));
  }
}

TEST(SettingsLock, OneCheckAtATimeAndTheLastGrantedChoiceStays) {
  settingstest::Page page;
  page.settings.setAppLockGrace(60);
  page.view->setGrace(3600);
  ASSERT_TRUE(page.promptUp());
  // taps while the check is open start no other
  page.view->setGrace(900);
  page.view->setLockEnabled(false);
  page.view->setLockEnabled(false);
  EXPECT_EQ(page.fx.check.checks, 1);
  // a shorter wait is stored at once, and the longer one granted after it does not undo it
  page.view->setGrace(60);
  EXPECT_EQ(page.settings.appLockGrace(), 60.0);
  page.fx.answer(QStringLiteral("secret"));
  ASSERT_TRUE(page.answered());
  EXPECT_EQ(page.settings.appLockGrace(), 60.0);
  EXPECT_TRUE(page.settings.appLockEnabled());

  page.view->setGrace(900);
  ASSERT_TRUE(page.promptUp());
  page.fx.answer(QStringLiteral("secret"));
  ASSERT_TRUE(page.answered());
  EXPECT_EQ(page.settings.appLockGrace(), 900.0);
  EXPECT_EQ(page.fx.check.checks, 2);
}

TEST(SettingsLock, WithoutAnOwnerCheckWeakeningIsRefused) {
  settingstest::Page page;
  page.fx.check.isAvailable = false;
  page.view->setLockEnabled(false);
  ASSERT_TRUE(page.answered());
  page.view->setGrace(3600);
  ASSERT_TRUE(page.answered());
  EXPECT_EQ(page.fx.check.checks, 2);
  EXPECT_FALSE(page.fx.prompt.active());
  EXPECT_TRUE(page.settings.appLockEnabled());
  EXPECT_EQ(QSettings(page.settings.fileName(), QSettings::IniFormat).contains("appLockGrace"), false);
  // the page says why
  EXPECT_EQ(page.view->lockProblem(),
            QStringLiteral("A longer wait needs your login password, and the app cannot check one for this account."));
  // strengthening still needs nothing
  page.view->setGrace(60);
  EXPECT_EQ(page.settings.appLockGrace(), 60.0);
  EXPECT_EQ(page.view->lockProblem(), QString());
}
