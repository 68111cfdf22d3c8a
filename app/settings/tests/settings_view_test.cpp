// The settings page's controller without its view: alerts against a notification server
// on a private bus (python-dbusmock) and with none, and the tailnet's status words.
#include <QDBusConnection>
#include <QSettings>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "LaunchTestSupport.h"
#include "NotificationTesting.h"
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
  SettingsView view(settings, *fx.store, fx.check,
                    QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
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
