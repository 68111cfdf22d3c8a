// The password sign-in over the real core against the test sshd (as root, with the password
// test user): the remote session gets a HOME of the test's own, whose .ssh/authorized_keys
// sshd reads besides the fixture's own, so the key line the sign-in writes is the one the
// device key signs in with next.
#include <QCoreApplication>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ConnectFlowSupport.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "process.h"
#include "sshd_fixture.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
using helpertest::modeOf;
namespace fs = std::filesystem;

namespace {

class SignInOverSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
    user = vltest::SshdFixture::defaultUser();
    ::chmod(top.path().c_str(), 0755);
    fs::create_directories(home);
    own();
    vltest::SshdOptions o;
    o.password = true;
    sshd = std::make_unique<vltest::SshdFixture>(o);
    sshd->options().extra = {"Match User " + user, "  SetEnv HOME=" + home,
                             "  AuthorizedKeysFile " + sshd->dir() + "/authorized_keys/%u " + keys};
    sshd->start();
    world = std::make_unique<flowtest::FlowWorld>();
  }
  void TearDown() override {
    world.reset();
    sshd.reset();
  }
  void own() {
    const vltest::RunResult r = vltest::run({"chown", "-R", user, home});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  HostLink& passwordLink(bool pinned = true) {
    Host h = world->serverOn(*sshd, user);
    h.auth = Host::Auth::password;
    if (!pinned) h.pinnedHostKey.reset();
    HostLink& link = world->link(h);
    QObject::connect(&link, &HostLink::scanningChanged, [this, &link] { ended += link.scanning() ? 0 : 1; });
    return link;
  }
  void signIn(HostLink& link, const std::string& password) {
    auto out = run(link.signIn(QString::fromStdString(password)));
    ASSERT_TRUE(out.finished);
  }
  // The sign-in's refresh has ended: the `n`th refresh of the links made here.
  bool refreshed(int n) {
    return spinUntil([&] { return ended >= n; });
  }
  int linesEqualToKeyLine() {
    std::istringstream lines(vltest::readFile(keys));
    int n = 0;
    for (std::string l; std::getline(lines, l);) n += l == world->keyLine.toStdString() ? 1 : 0;
    return n;
  }
  std::string note(const HostLink& link) {
    const auto& help = link.state().help();
    return help && help->note ? help->note->toStdString() : "no note";
  }

  vltest::TempDir top{"vl-sign-in"};
  std::string home = top.path() + "/home";
  std::string keys = home + "/.ssh/authorized_keys";
  std::string user;
  std::unique_ptr<vltest::SshdFixture> sshd;
  std::unique_ptr<flowtest::FlowWorld> world;
  int ended = 0;
};

TEST_F(SignInOverSshd, TwoSignInsLeaveTheLineOnceAndTheDeviceKeySignsInNext) {
  HostLink& link = passwordLink();
  signIn(link, vltest::SshdFixture::testPassword());
  ASSERT_TRUE(refreshed(1));
  EXPECT_EQ(link.state(), HostLink::State::connected()) << note(link) << link.state().message().toStdString();
  EXPECT_EQ(link.host().auth, Host::Auth::deviceKey);
  EXPECT_EQ(world->store->host(link.host().id)->auth, Host::Auth::deviceKey);
  EXPECT_EQ(linesEqualToKeyLine(), 1);
  EXPECT_EQ(modeOf(home + "/.ssh"), 0700);
  EXPECT_EQ(modeOf(keys), 0600);
  EXPECT_TRUE(sshd->waitForLog("Accepted publickey for " + user));

  // Again while connected: the link keeps its connection, its refresh shares it.
  const HostLink::Connection open = link.currentConnection();
  signIn(link, vltest::SshdFixture::testPassword());
  ASSERT_TRUE(refreshed(2));
  EXPECT_EQ(link.state(), HostLink::State::idle()) << note(link);
  EXPECT_EQ(link.currentConnection(), open);
  EXPECT_EQ(linesEqualToKeyLine(), 1);
}

TEST_F(SignInOverSshd, AnOldLastLineWithoutALineFeedKeepsWorking) {
  const vltest::KeyInfo old = sshd->makeUserKey("ed25519");
  fs::create_directories(home + "/.ssh");
  vltest::writeFile(keys, old.pubLine(), 0600);  // no comment, no line feed
  own();
  ASSERT_EQ(sshd->sshClient(user, old, {"true"}).status, 0);

  HostLink& link = passwordLink();
  signIn(link, vltest::SshdFixture::testPassword());
  ASSERT_TRUE(refreshed(1));
  EXPECT_EQ(link.state(), HostLink::State::connected()) << note(link);
  EXPECT_EQ(vltest::readFile(keys), old.pubLine() + "\n" + world->keyLine.toStdString() + "\n");
  const vltest::RunResult again = sshd->sshClient(user, old, {"true"});
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(SignInOverSshd, RefusalsEndWithTheirNoteAndChangeNothing) {
  struct Case {
    const char* name;
    std::string password;
    bool pinned;
    bool keysFolder;
    std::string note;
  };
  const std::vector<Case> cases = {
      // First, so that no later line of the log belongs to an earlier case.
      // the core's "host key is not pinned yet", in the app's words
      {"not pinned", vltest::SshdFixture::testPassword(), false, false,
       "This server's identity is not confirmed yet. Connect to it once and trust its identity, then try again."},
      {"wrong password", "not-the-password", true, false, "The server did not accept that password."},
      {"authorized_keys is a folder", vltest::SshdFixture::testPassword(), true, true,
       "The server did not save this device's key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home + "/.ssh");
    if (c.keysFolder) fs::create_directories(keys);
    own();
    const std::string before = sshd->log();
    HostLink& link = passwordLink(c.pinned);
    signIn(link, c.password);
    ASSERT_EQ(link.state().kind(), HostLink::State::Kind::signInRefused) << link.state().message().toStdString();
    EXPECT_NE(note(link).find(c.note), std::string::npos) << note(link);
    EXPECT_EQ(note(link).find(c.password), std::string::npos);
    EXPECT_EQ(link.host().auth, Host::Auth::password);
    EXPECT_FALSE(link.currentConnection());
    if (!c.pinned) {
      // Refused in the core: sshd saw no password at all.
      const std::string after = sshd->log().substr(before.size());
      EXPECT_EQ(after.find("password for"), std::string::npos) << after;
    }
  }
}

}  // namespace
