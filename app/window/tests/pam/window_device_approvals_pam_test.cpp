// Approving another device over the real owner check: Linux-PAM with pam_wrapper preloaded
// ("secret" is the password) and the lock's own prompt, answered as a person would. Only a
// granted check lets the key go to the server; an account that cannot prove its owner
// (password locked) is asked nothing and nothing happens.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>
#include <utility>

#include "ApprovalTesting.h"
#include "LaunchTestSupport.h"
#include "PamSupport.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "lock/PasswordPrompt.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/DeviceApprovals.h"
#include "window/RootController.h"
#include "window/SidebarModel.h"

using namespace vl::app;
using approvaltest::ScriptedServers;
using bridgetest::spinUntil;

namespace {

// The real check, counting its answers.
class CountedCheck : public OwnerCheck {
 public:
  int answered = 0;
  // Runs the base class's check unchanged and counts it only once it has an outcome, whatever that
  // is. While the prompt is still open the count stays 0, so a test can tell a finished check from
  // one that is waiting.
  QCoro::Task<Outcome> check(QString reason) override {
    const Outcome o = co_await OwnerCheck::check(std::move(reason));
    ++answered;
    co_return o;
  }
};

}  // namespace

TEST(DeviceApprovalsOverPam, OnlyTheRightPasswordLetsTheDeviceIn) {
  ASSERT_FALSE(qgetenv("LD_PRELOAD").isEmpty()) << "run through CTest, which preloads pam_wrapper";
  ASSERT_TRUE(pamtest::PamFixture::shared().valid());
  struct Case {
    const char* name;
    const char* passwordStatus;
    std::optional<QString> typed;  // none: cancel
    bool prompts;
  };
  // The second password differs from the right one only in the case of its first letter. The last
  // row has the right password but a locked account, so a refusal there cannot come from the
  // typing.
  const Case cases[] = {
      {"right password", "P", QStringLiteral("secret"), true},
      {"wrong password", "P", QStringLiteral("Secret"), true},
      {"cancelled", "P", std::nullopt, true},
      {"password locked", "L", QStringLiteral("secret"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pamtest::PamFixture::shared().setPasswordStatus(QString::fromLatin1(c.passwordStatus));
    fakecore::reset();
    launchtest::StoreOnDisk fx;
    ScriptedServers servers;
    UserSettings settings(QString::fromStdString(fx.dir.file("app.conf")));
    CountedCheck check;
    PasswordPrompt prompt;
    check.setPrompt(&prompt);
    int asked = 0;
    // The signal fires on closing as well as opening, so only a change to active adds 1: a prompt
    // that opens and closes once leaves 1, not 2.
    QObject::connect(&prompt, &PasswordPrompt::activeChanged, &prompt, [&] { asked += prompt.active() ? 1 : 0; });
    servers.save(*fx.store, QStringLiteral("box"), ScriptedServers::Server::adds);
    const AccessRequest r = approvaltest::seed(*fx.store, QStringLiteral("laptop"));
    {
      RootController::Options o;
      o.factory.emplace(windowtest::standInSessions());
      o.linkOptions.clock = &fx.clock;
      o.linkOptions.settings = &settings;
      o.devicePublicKey = [] { return QString(); };
      o.ownerCheck = &check;
      o.pageLink = [&](HostLink& l) { servers.script(l); };
      RootController window(*fx.store, settings, nullptr, std::move(o));
      DeviceApprovals& approvals = window.sidebar().approvals();
      // Only the first row gives true: "Secret" fails the comparison, a cancel holds no value to
      // match, and the locked row has prompts false.
      const bool granted = c.prompts && c.typed == QStringLiteral("secret");
      approvals.approve(r.id);
      if (c.prompts) {
        ASSERT_TRUE(spinUntil([&] { return prompt.active(); }, 30000));
        EXPECT_EQ(prompt.reason(), QStringLiteral("Let laptop in to box.example"));
        if (c.typed) prompt.submit(*c.typed);
        else prompt.cancel();
      }
      // The count rises before the code awaiting the check resumes, so approving() must also be
      // false before the results are read. The locked row gets here without a prompt and still has
      // to count 1.
      ASSERT_TRUE(spinUntil([&] { return check.answered == 1 && !window.approving(); }, 30000));
      EXPECT_EQ(asked, c.prompts ? 1 : 0);
      EXPECT_EQ(servers.added().size(), granted ? 1u : 0u);
      EXPECT_EQ(fx.store->requests().value(0).approved, granted);
      EXPECT_TRUE(window.approvalProblem().isEmpty());
    }
    // The window is already gone here. Queued core work has to end before this round's store and
    // servers are destroyed.
    coreQueue()->waitForDone();
    // The prompt is declared after the check and so is destroyed first; clearing the pointer keeps
    // the check from holding a dead prompt.
    check.setPrompt(nullptr);
  }
  // The PAM fixture is shared and the last row leaves it at "L", so the usable status is put back
  // for whatever runs next in this process.
  pamtest::PamFixture::shared().setPasswordStatus(QStringLiteral("P"));
}
