// The owner check over real Linux-PAM, with pam_wrapper preloaded (CTest sets LD_PRELOAD)
// so that the services come from this test's own folder (PamSupport.h), and a `passwd`
// stand-in for the account probe. A scripted prompt gives the right password, a wrong one,
// or cancels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

#include "PamSupport.h"
#include "TestSupport.h"
#include "as_user.h"
#include "bridge/CoreQueue.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "wait.h"

using namespace vl::app;

namespace {

using pamtest::PamFixture;

// Opens a held prompt.
class Gate : public QObject {
  Q_OBJECT
 signals:
  void opened();
};

class ScriptedPrompt : public OwnerPrompt {
 public:
  enum class Mode { give, cancel, hold };
  Mode mode = Mode::give;
  QByteArray password;
  std::optional<QByteArray> heldAnswer;  // what a held prompt answers once the gate opens
  Gate gate;
  QStringList reasons;

  QCoro::Task<std::optional<QByteArray>> askPassword(QString reason) override {
    reasons << reason;
    if (mode == Mode::hold) {
      co_await qCoro(&gate, &Gate::opened);
      co_return heldAnswer;
    }
    if (mode == Mode::cancel) co_return std::nullopt;
    // a copy: QCoro moves from what co_return names, members too
    std::optional<QByteArray> answer = password;
    co_return answer;
  }
};

template <typename T>
std::optional<T> runTask(QCoro::Task<T> task) {
  return bridgetest::run(std::move(task)).value;
}

std::optional<bool> run(OwnerCheck& check, const QString& reason = QStringLiteral("let laptop in")) {
  return runTask(check.confirmOwner(reason));
}

using Outcome = OwnerCheck::Outcome;

class OwnerCheckTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
    ASSERT_TRUE(pam().valid());
    pam().resetBlock();
    pam().setPasswordStatus(QStringLiteral("P"));
  }
  void TearDown() override { pam().setPasswordStatus(QStringLiteral("P")); }

  static PamFixture& pam() { return PamFixture::shared(); }

  // Lets the blocked module go, so that its worker ends before the test does; its late verdict
  // is dropped.
  static void releaseBlock() {
    ASSERT_TRUE(pam().releaseBlock());
    EXPECT_TRUE(coreQueue()->waitForDone(60000));
    QCoreApplication::processEvents();
  }
};

TEST_F(OwnerCheckTest, GrantedOnlyForTheRightPasswordAndAnAccountThatPasses) {
  struct Case {
    const char* name;
    QString service;  // empty: the app's own constant
    ScriptedPrompt::Mode mode;
    QByteArray password;
    Outcome outcome;
  };
  const Case cases[] = {
      {"right password", QString(), ScriptedPrompt::Mode::give, "secret", Outcome::granted},
      {"wrong password", QString(), ScriptedPrompt::Mode::give, "secreT", Outcome::refused},
      {"empty password", QString(), ScriptedPrompt::Mode::give, "", Outcome::refused},
      {"cancelled prompt", QString(), ScriptedPrompt::Mode::cancel, {}, Outcome::cancelled},
      {"account refused", QStringLiteral("velmora-no-account"), ScriptedPrompt::Mode::give, "secret", Outcome::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompt prompt;
    prompt.mode = c.mode;
    prompt.password = c.password;
    OwnerCheck check = c.service.isEmpty() ? OwnerCheck() : OwnerCheck(c.service);
    check.setPrompt(&prompt);
    EXPECT_EQ(runTask(check.check(QStringLiteral("let laptop in"))), c.outcome);
    EXPECT_EQ(prompt.reasons, QStringList{QStringLiteral("let laptop in")});
    // confirmOwner is the same check, true only when granted
    prompt.reasons.clear();
    EXPECT_EQ(run(check), c.outcome == Outcome::granted);
    EXPECT_EQ(prompt.reasons.size(), 1);
  }
}

TEST_F(OwnerCheckTest, UnavailableWithoutAServiceOrAUsablePasswordAndNoPromptShown) {
  struct Case {
    const char* name;
    QString service;
    QString status;  // what `passwd -S` reports
    Outcome outcome;
  };
  const Case cases[] = {
      {"password set", QStringLiteral("velmora"), QStringLiteral("P"), Outcome::granted},
      {"password locked", QStringLiteral("velmora"), QStringLiteral("L"), Outcome::unavailable},
      {"no password", QStringLiteral("velmora"), QStringLiteral("NP"), Outcome::unavailable},
      // neither the service nor "other" is in the folder: pam_start fails
      {"no service", QStringLiteral("no-such-service"), QStringLiteral("P"), Outcome::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pam().setPasswordStatus(c.status);
    ScriptedPrompt prompt;
    prompt.password = "secret";
    OwnerCheck check(c.service);
    check.setPrompt(&prompt);
    EXPECT_EQ(runTask(check.available()), c.outcome != Outcome::unavailable);
    EXPECT_EQ(runTask(check.check(QStringLiteral("r"))), c.outcome);
    EXPECT_EQ(prompt.reasons.isEmpty(), c.outcome == Outcome::unavailable);
    EXPECT_EQ(run(check), c.outcome == Outcome::granted);
  }
}

TEST(OwnerCheckPasswordStatus, OnlyLockedOrEmptyPasswordsAreUnusable) {
  const std::pair<const char*, bool> cases[] = {
      {"root L 2025-05-20 0 99999 7 -1\n", false},
      {"vltest3 NP 2025-05-20 0 99999 7 -1\n", false},
      {"vltest1 P 2025-05-20 0 99999 7 -1\n", true},
      {"  vltest1   NP  \n", false},
      {"", true},  // the probe failed: PAM decides
      {"passwd: unknown user\n", true},
      {"a PL\nb L\n", true},  // only the first line counts
  };
  for (const auto& [out, usable] : cases) EXPECT_EQ(passwordStatusUsable(out), usable) << out;
}

TEST_F(OwnerCheckTest, RefusedWithoutAPrompt) {
  OwnerCheck none;
  // nothing was typed, so nothing was wrong: a cancel, not a wrong password
  EXPECT_EQ(runTask(none.check(QStringLiteral("r"))), Outcome::cancelled) << "no prompt registered";

  // The app's one check uses the same service constant.
  ScriptedPrompt prompt;
  prompt.password = "secret";
  ownerCheck().setPrompt(&prompt);
  EXPECT_EQ(run(ownerCheck()), true);
  ownerCheck().setPrompt(nullptr);
  EXPECT_EQ(run(ownerCheck()), false);
}

TEST_F(OwnerCheckTest, CancellingWhileAModuleBlocksAnswersAtOnce) {
  ScriptedPrompt prompt;
  prompt.mode = ScriptedPrompt::Mode::hold;
  OwnerCheck check(QStringLiteral("velmora-block"));
  check.setPrompt(&prompt);

  std::optional<Outcome> answer;
  auto task = [&]() -> QCoro::Task<void> { answer = co_await check.check(QStringLiteral("r")); };
  auto t = task();
  // The module is inside PAM and blocked while the prompt is up: the GUI thread is free.
  ASSERT_TRUE(bridgetest::spinUntil([&] { return pam().blockEntered() && !prompt.reasons.isEmpty(); }));
  EXPECT_FALSE(answer);

  prompt.heldAnswer = std::nullopt;
  emit prompt.gate.opened();
  EXPECT_TRUE(bridgetest::spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer, Outcome::cancelled);

  releaseBlock();
  EXPECT_EQ(answer, Outcome::cancelled);
}

TEST_F(OwnerCheckTest, AModuleThatHangsOverThePasswordIsRefusedAtTheLimit) {
  ManualClock clock;
  ScriptedPrompt prompt;
  prompt.password = "secret";
  OwnerCheck check(QStringLiteral("velmora-block"), clock);
  check.setPrompt(&prompt);

  std::optional<Outcome> answer;
  auto task = [&]() -> QCoro::Task<void> { answer = co_await check.check(QStringLiteral("r")); };
  auto t = task();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return pam().blockEntered() && clock.pendingWaits() == 1; }));
  clock.advance(OwnerCheck::kVerdictLimit - std::chrono::seconds(1));
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(answer, Outcome::refused);

  releaseBlock();
  EXPECT_EQ(answer, Outcome::refused);
}

TEST(OwnerCheckAsTestUser, ChecksTheCurrentUsersOwnPassword) {
  if (auto why = vltest::asUserSkipReason("vltest1")) GTEST_SKIP() << *why;
  const auto r = vltest::rerunAsUser("vltest1", "OwnerCheckTest.*:OwnerCheckRealPasswd.*");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("[  SKIPPED ]"), std::string::npos) << r.output;
}

TEST(OwnerCheckAsTestUser, AnAccountWithoutAPasswordIsUnavailable) {
  if (auto why = vltest::asUserSkipReason("vltest3")) GTEST_SKIP() << *why;
  const auto r = vltest::rerunAsUser("vltest3", "OwnerCheckRealPasswd.*");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("[  SKIPPED ]"), std::string::npos) << r.output;
}

// Runs only inside the reruns above: the system's own `passwd -S` for the test user.
TEST(OwnerCheckRealPasswd, ReportsTheTestUsersPasswordStatus) {
  const QByteArray user = qgetenv("VL_TEST_RERUN_AS");
  if (user != "vltest1" && user != "vltest3") GTEST_SKIP() << "runs as vltest1 or vltest3 only";
  ASSERT_TRUE(PamFixture::shared().valid());
  PamFixture::shared().setPasswordStatus(QString());
  OwnerCheck check;
  EXPECT_EQ(runTask(check.available()), user == "vltest1");
  PamFixture::shared().setPasswordStatus(QStringLiteral("P"));
}

}  // namespace

#include "store_owner_check_test.moc"
