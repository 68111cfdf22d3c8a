// "Don't ask" in the chat's details panel over the real owner check: Linux-PAM with
// pam_wrapper preloaded (the services of PamSupport.h), the real password prompt answered
// as a person would. Only the owner's password switches the mode; a service folder without
// the app's file refuses without a prompt; a module that hangs keeps the GUI thread free,
// and its late answer finds the session gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <optional>

#include "AgentSessionTesting.h"
#include "PamSupport.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "conversation/ChatInspector.h"
#include "lock/AppLock.h"
#include "lock/PasswordPrompt.h"
#include "store/OwnerCheck.h"

using namespace vl::app;

namespace {

using bridgetest::spinUntil;

class InspectorOverPam : public agenttest::SessionFixture {
 public:
  void SetUp() override {
    ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
    ASSERT_TRUE(pamtest::PamFixture::shared().valid());
    pamtest::PamFixture::shared().setPasswordStatus(QStringLiteral("P"));
    SessionFixture::SetUp();
    inspector.setSessionModel(model.get());
  }
  void TearDown() override {
    ChatInspector::useOwnerCheck(nullptr);
    SessionFixture::TearDown();
  }

  // Every step of a check is a job on the core's pool or an event on the GUI thread: run
  // both until the answer has come through.
  static void settleChecks() {
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(coreQueue()->waitForDone(60000));
      for (int j = 0; j < 5; ++j) QCoreApplication::processEvents();
    }
  }

  PasswordPrompt prompt;
  ChatInspector inspector;
};

TEST_F(InspectorOverPam, OnlyTheOwnersPasswordLetsClaudeActWithoutAsking) {
  struct Case {
    const char* name;
    QString service;
    std::optional<QString> typed;  // none: no prompt expected
    bool switches;
    QString problem;  // what the section says afterwards
  };
  const Case cases[] = {
      {"right password", QStringLiteral("velmora"), QStringLiteral("secret"), true, QString()},
      {"wrong password", QStringLiteral("velmora"), QStringLiteral("Secret"), false, QStringLiteral("\u201CDon't ask\u201D needs your login password, and the password typed was not right.")},
      {"no service file", QStringLiteral("no-such-service"), std::nullopt, false, QStringLiteral("\u201CDon't ask\u201D needs your login password, and the app cannot check one for this account.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->setLiveMode(QStringLiteral("manual"));
    OwnerCheck check(c.service);
    check.setPrompt(&prompt);
    ChatInspector::useOwnerCheck(&check);
    int prompts = 0;
    const QMetaObject::Connection answering = QObject::connect(&prompt, &PasswordPrompt::activeChanged, &prompt, [&] {
      if (!prompt.active()) return;
      ++prompts;
      EXPECT_EQ(prompt.reason(), QStringLiteral("Let Claude act without asking"));
      if (c.typed) prompt.submit(*c.typed);
      else prompt.cancel();
    });
    // Wrong answers over and over: each waits for PAM's verdict off the GUI thread.
    const int tries = c.switches ? 1 : 3;
    for (int i = 0; i < tries; ++i) {
      inspector.chooseMode(QStringLiteral("bypassPermissions"));
      settleChecks();
    }
    EXPECT_EQ(*model->liveMode(), c.switches ? QStringLiteral("bypassPermissions") : QStringLiteral("manual"));
    EXPECT_EQ(prompts, c.typed ? tries : 0);
    EXPECT_EQ(inspector.modeProblem(), c.problem);
    QObject::disconnect(answering);
    ChatInspector::useOwnerCheck(nullptr);
  }
}

TEST_F(InspectorOverPam, AHangingCheckLeavesTheWindowFreeAndItsAnswerFindsTheSessionGone) {
  pamtest::PamFixture& pam = pamtest::PamFixture::shared();
  pam.resetBlock();
  OwnerCheck check(QStringLiteral("velmora-block"));
  check.setPrompt(&prompt);
  ChatInspector::useOwnerCheck(&check);
  QObject::connect(&prompt, &PasswordPrompt::activeChanged, &prompt, [&] {
    if (prompt.active()) prompt.submit(QStringLiteral("secret"));
  });
  inspector.chooseMode(QStringLiteral("bypassPermissions"));
  ASSERT_TRUE(spinUntil([&] { return pam.blockEntered(); }));
  // PAM is stuck; the GUI thread still runs its timers
  bool ticked = false;
  QTimer::singleShot(0, &prompt, [&] { ticked = true; });
  ASSERT_TRUE(spinUntil([&] { return ticked; }, 5000));
  EXPECT_FALSE(model->liveMode());

  // the chat goes while PAM still holds the password
  model.reset();
  ASSERT_TRUE(pam.releaseBlock());
  // the worker ends (the let-go module refuses), then its answer crosses to the GUI thread
  EXPECT_TRUE(coreQueue()->waitForDone(60000));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(inspector.sessionModel(), nullptr);
  EXPECT_EQ(inspector.currentMode(), QStringLiteral("manual"));
}

}  // namespace
