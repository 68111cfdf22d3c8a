// The settings page's controller without its view: alerts against a notification server
// on a private bus (python-dbusmock) and with none, the tailnet's status words, and the owner
// checks of the app lock's settings.
#include <QDBusConnection>
#include <QSettings>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "LaunchTestSupport.h"
#include "NotificationTesting.h"
#include "SettingsTestSupport.h"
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
  }

  ASSERT_TRUE(bus.startService("body"));
  Page page(bus);
  page.view.setAlerts(true);
  page.view.setAlerts(true);  // one question at a time
  ASSERT_TRUE(spinUntil([&] { return !page.view.askingAlerts(); }));
  EXPECT_TRUE(bus.settings->alertsEnabled());

  page.view.setAlerts(false);
  EXPECT_FALSE(bus.settings->alertsEnabled());
}

TEST(SettingsAlerts, ANotificationServerAnsweringAfterTheSheetClosedChangesNothing) {
  notifytest::PrivateBus bus;
  ASSERT_EQ(bus.problem, "");
  ASSERT_TRUE(bus.startService("body"));
  {
    Page page(bus);
    page.view.setAlerts(true);
    page.view.done();
    ASSERT_TRUE(spinUntil([&] { return !page.view.askingAlerts(); }));
  }
  // and a page that is gone before the answer comes never hears it
  {
    Page page(bus);
    page.view.setAlerts(true);
  }
  spinUntil([] { return false; }, 300);
  EXPECT_FALSE(bus.settings->alertsEnabled());
  EXPECT_EQ(QSettings(bus.settings->fileName(), QSettings::IniFormat).contains("alertsEnabled"), false);
}

TEST(SettingsAlerts, NoBusAtAllLeavesAlertsOff) {
  launchtest::StoreOnDisk fx;
  UserSettings settings(QString::fromStdString(fx.dir.file("settings.conf")));
  SettingsView view(settings, *fx.store, fx.check, settingstest::noBus());
  view.setAlerts(true);
  ASSERT_TRUE(spinUntil([&] { return !view.askingAlerts(); }));
  EXPECT_FALSE(settings.alertsEnabled());
}

TEST(SettingsTailnet, StatusWords) {
  struct Case {
    std::optional<QString> state;
    const char* shown;
  };
  const Case cases[] = {
      {std::nullopt, "Off"},         {QStringLiteral("Stopped"), "Off"},
      {QStringLiteral("Running"), "Connected"}, {QStringLiteral("NeedsLogin"), "Needs sign-in"},
      {QStringLiteral("Starting"), "Starting"}, {QStringLiteral("NoState"), "Starting"},
      {QStringLiteral(""), "Starting"},
  };
  for (const Case& c : cases) {
    std::optional<TailnetStatus> status;
    if (c.state) status = TailnetStatus{*c.state == u"Running", *c.state, std::nullopt, std::nullopt};
    EXPECT_EQ(SettingsView::tailnetText(status), QString::fromLatin1(c.shown)) << c.state.value_or("none").toStdString();
  }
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
  // strengthening still needs nothing
  page.view->setGrace(60);
  EXPECT_EQ(page.settings.appLockGrace(), 60.0);
}
