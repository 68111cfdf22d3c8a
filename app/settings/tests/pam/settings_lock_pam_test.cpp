// The app lock's settings over the real owner check: Linux-PAM with pam_wrapper preloaded
// (the services of PamSupport.h, "secret" is the password) and the lock's own prompt,
// answered as a person would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <functional>
#include <optional>

#include "LaunchTestSupport.h"
#include "PamSupport.h"
#include "TestSupport.h"
#include "lock/PasswordPrompt.h"
#include "settings/SettingsView.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

// Pairs each weakening change with each way the owner check can go, 2 x 4 = 8 rounds, every round
// on its own store, settings file, check and prompt. Asking for a change puts the view into
// checking; if the prompt comes up, the connected handler answers it at once, and the loop spins
// until the view has its answer. The settings file is then read through a separate QSettings, so
// the stored text is judged and not what the view reports.
TEST(SettingsLockOverPam, WeakeningIsStoredOnlyForTheRightPassword) {
  ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
  ASSERT_TRUE(pamtest::PamFixture::shared().valid());
  struct Change {
    const char* name;
    std::function<void(SettingsView&)> ask;
    const char* reason;
    const char* key;
    const char* stored;  // the raw text once granted
  };
  const Change changes[] = {
      {"lock off", [](SettingsView& v) { v.setLockEnabled(false); }, "Turn off app lock", "appLockEnabled", "false"},
      {"longer wait", [](SettingsView& v) { v.setGrace(3600); }, "Wait longer before locking", "appLockGrace", "3600"},
  };
  struct Case {
    const char* name;
    QString service;
    std::optional<QString> typed;  // none: cancel
    bool prompts;
  };
  const Case cases[] = {
      {"right password", QStringLiteral("velmora"), QStringLiteral("secret"), true},
      {"wrong password", QStringLiteral("velmora"), QStringLiteral("Secret"), true},
      {"cancelled", QStringLiteral("velmora"), std::nullopt, true},
      {"no such PAM service", QStringLiteral("no-such-service"), QStringLiteral("secret"), false},
  };
  for (const Change& change : changes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(change.name) + ", " + c.name);
      launchtest::StoreOnDisk fx;
      UserSettings settings(QString::fromStdString(fx.dir.file("settings.conf")));
      OwnerCheck check(c.service);
      PasswordPrompt prompt;
      check.setPrompt(&prompt);
      SettingsView view(settings, *fx.store, check,
                        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
      QStringList reasons;
      QObject::connect(&prompt, &PasswordPrompt::activeChanged, &prompt, [&] {
        // The signal also fires when the prompt goes down; without this return that would add a
        // second reason and a second answer.
        if (!prompt.active()) return;
        reasons << prompt.reason();
        if (c.typed) prompt.submit(*c.typed);
        else prompt.cancel();
      });
      change.ask(view);
      // Checking must already hold here, or the wait below could pass before any check began.
      ASSERT_TRUE(view.checking());
      ASSERT_TRUE(spinUntil([&] { return !view.checking(); }, 30000));
      // Comparing the whole list also shows that a wrong password brings no second prompt.
      EXPECT_EQ(reasons, c.prompts ? QStringList{QString::fromLatin1(change.reason)} : QStringList{});
      // The unknown service has the right password typed but never prompts, so both conditions
      // count; a cancel's nullopt equals no string.
      const bool granted = c.prompts && c.typed == QStringLiteral("secret");
      const QSettings raw(settings.fileName(), QSettings::IniFormat);
      EXPECT_EQ(raw.value(QString::fromLatin1(change.key), QStringLiteral("absent")).toString(),
                granted ? QString::fromLatin1(change.stored) : QStringLiteral("absent"));
      // The prompt is destroyed before the check, which must not keep a pointer to it.
      check.setPrompt(nullptr);
    }
  }
}

}  // namespace
