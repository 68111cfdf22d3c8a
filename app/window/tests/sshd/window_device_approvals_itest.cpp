// Approving another device's access request end to end: the window's link signs in to the
// test sshd, installs the built vlhost in the remote user's temporary HOME and runs the real
// "keys add", which writes that HOME's ~/.ssh/authorized_keys. The owner's check grants.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>

#include "HelperSshdSupport.h"
#include "WindowTestSupport.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/DeviceApprovals.h"
#include "window/RootController.h"
#include "window/SidebarModel.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

class Granting : public OwnerCheck {
 public:
  QCoro::Task<Outcome> check(QString) override { co_return Outcome::granted; }
};

class ApprovalOverSshd : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server.name = QStringLiteral("box");
    server.hostname = QStringLiteral("127.0.0.1");
    server.port = sshd->port();
    server.user = QString::fromStdString(user);
    store->saveHost(server);

    // the requesting device's own key
    other = EVP_EC_gen("P-256");
    ASSERT_NE(other, nullptr);
    const QString otherKey = QString::fromLatin1(p256PublicPointBase64(other));
    request.hostname = server.hostname;
    request.user = server.user;
    request.port = server.port;
    request.deviceName = QStringLiteral("laptop-1a2b3c");
    request.keyLine = SSHConnection::authorizedKey(otherKey, QStringLiteral("velmora:") + request.deviceName);
    request.id = makeRequestID(request.hostname, request.user, request.port, request.deviceName);
    request.requested = QDateTime::currentDateTimeUtc();
    store->saveRequest(request);
    open();
  }
  void TearDown() override {
    window.reset();
    if (other) EVP_PKEY_free(other);
    HelperOverSshd::TearDown();
  }
  void open() {
    window.reset();
    RootController::Options o;
    o.factory.emplace(windowtest::standInSessions());
    o.devicePublicKey = [this] { return publicKey; };
    o.ownerCheck = &granting;
    o.pageLink = [this](HostLink& l) {
      l.setConnectStep(connectStep(*sshd));
      l.helperInstall().setFolder(QString::fromStdString(resources.path()));
    };
    window = std::make_unique<RootController>(*store, settings, nullptr, std::move(o));
    window->loadOwnKeyLine();
  }
  DeviceApprovals& approvals() { return window->sidebar().approvals(); }
  // Approves and waits for the end of the approval.
  void approve() {
    ASSERT_EQ(approvals().shown().size(), 1);
    approvals().approve(request.id);
    ASSERT_TRUE(spinUntil([&] { return window->approving().has_value(); }));
    ASSERT_TRUE(spinUntil([&] { return !window->approving(); }, 120000));
  }
  bool approved() const {
    for (const AccessRequest& r : store->requests())
      if (r.id == request.id) return r.approved;
    return false;
  }
  // How often the request's key line stands in the remote HOME's authorized keys.
  int timesAuthorized() const {
    int n = 0;
    const QString text = QString::fromStdString(vltest::readFile(home + "/.ssh/authorized_keys"));
    for (const QString& line : text.split(u'\n'))
      if (line == request.keyLine) ++n;
    return n;
  }

  Granting granting;
  vltest::TempDir settingsDir{"vl-approval-settings"};
  UserSettings settings{QString::fromStdString(settingsDir.file("app.conf"))};
  Host server;
  EVP_PKEY* other = nullptr;
  AccessRequest request;
  std::unique_ptr<RootController> window;
};

}  // namespace

TEST_F(ApprovalOverSshd, TheRealKeysAddPutsTheLineInOnceAndAnAlreadyThereKeyCounts) {
  approve();
  EXPECT_TRUE(approved());
  EXPECT_TRUE(window->approvalProblem().isEmpty());
  EXPECT_EQ(timesAuthorized(), 1);
  EXPECT_TRUE(approvals().shown().isEmpty());

  // asked again (the waiting device did not see the answer): vlhost finds it there
  AccessRequest again = request;
  again.approved = false;
  store->saveRequest(again);
  approve();
  EXPECT_TRUE(approved());
  EXPECT_TRUE(window->approvalProblem().isEmpty());
  EXPECT_EQ(timesAuthorized(), 1);
}

TEST_F(ApprovalOverSshd, AStoppedServerShowsTheCouldNotReachTextAndKeepsTheRequest) {
  sshd->stop();
  approve();
  EXPECT_FALSE(approved());
  EXPECT_EQ(window->approvalProblem().value(request.id), QString::fromLatin1(DeviceApprovals::kUnreachable));
  ASSERT_EQ(approvals().shown().size(), 1);
  EXPECT_EQ(approvals().banners()[0].toMap().value("problem").toString(), DeviceApprovals::kUnreachable);
  EXPECT_EQ(timesAuthorized(), 0);
}
