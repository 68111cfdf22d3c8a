// The app lock over the real owner check: Linux-PAM with pam_wrapper preloaded (the services
// of PamSupport.h) and a `passwd` stand-in that reports the account's password status. The
// lock's own prompt is answered as a person would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "PamSupport.h"
#include "TestSupport.h"
#include "lock/AppLock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"

using namespace vl::app;

namespace {

using bridgetest::spinUntil;

class UnlockOverPamTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
    ASSERT_TRUE(pamtest::PamFixture::shared().valid());
  }
  void TearDown() override { pamtest::PamFixture::shared().setPasswordStatus(QStringLiteral("P")); }

  QTemporaryDir dir;
};

TEST_F(UnlockOverPamTest, PromptsOnlyWhereTheOwnerCanBeChecked) {
  struct Case {
    const char* name;
    QString service;
    QString status;  // what `passwd -S` reports
    std::optional<QString> typed;  // none: no prompt expected
    bool unlocks;
  };
  const Case cases[] = {
      {"right password", QStringLiteral("velmora"), QStringLiteral("P"), QStringLiteral("secret"), true},
      {"wrong password", QStringLiteral("velmora"), QStringLiteral("P"), QStringLiteral("Secret"), false},
      {"locked password", QStringLiteral("velmora"), QStringLiteral("L"), std::nullopt, true},
      {"no password", QStringLiteral("velmora"), QStringLiteral("NP"), std::nullopt, true},
      {"PAM cannot run", QStringLiteral("no-such-service"), QStringLiteral("P"), std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pamtest::PamFixture::shared().setPasswordStatus(c.status);
    UserSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    OwnerCheck check(c.service);
    AppLock lock(settings, systemClock(), check);
    ASSERT_TRUE(lock.locked());
    // the person at the prompt types `answer`, or cancels when there is none
    std::optional<QString> answer = c.typed;
    int prompts = 0;
    QObject::connect(lock.prompt(), &PasswordPrompt::activeChanged, &lock, [&] {
      if (!lock.prompt()->active()) return;
      ++prompts;
      if (answer) lock.prompt()->submit(*answer);
      else lock.prompt()->cancel();
    });
    lock.unlock();
    if (c.unlocks) {
      EXPECT_TRUE(spinUntil([&] { return !lock.locked(); }));
    } else {
      ASSERT_TRUE(spinUntil([&] { return prompts == 1; }));
      // refused: the lock stays up, and Unlock asks again once the check has answered
      answer.reset();
      ASSERT_TRUE(spinUntil([&] {
        if (prompts < 2) lock.unlock();
        return prompts == 2;
      }));
      EXPECT_TRUE(lock.locked());
    }
    EXPECT_EQ(prompts > 0, c.typed.has_value());

    // A risky choice is refused wherever the owner cannot be checked.
    answer = c.typed;
    std::optional<bool> risky;
    AppLock::confirmRisky(check, QStringLiteral("Turn off app lock"), [&](bool ok) { risky = ok; });
    ASSERT_TRUE(spinUntil([&] { return risky.has_value(); }));
    EXPECT_EQ(*risky, c.typed == QStringLiteral("secret"));
  }
}

}  // namespace
