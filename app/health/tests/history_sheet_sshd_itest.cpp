// The history sheet over the real core and the test sshd: the server gives the remote user
// (a test user when run as root) a HOME of the test's own, owned by that user, through
// SetEnv; the history files in it are listed as the user has them, and a host key other
// than the pinned one gives the sheet's one failure sentence.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HistoryFixtures.h"
#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "bridge/SignerBox.h"
#include "health/HistorySheet.h"
#include "link/HostLink.h"
#include "sshd_fixture.h"
#include "store/HostStore.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

class HistoryOverSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    user = vltest::SshdFixture::defaultUser();
    key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    box = SignerBox::p256(key);
    publicKey = QString::fromLatin1(p256PublicPointBase64(key));
    ::chmod(top.path().c_str(), 0755);
    std::filesystem::create_directories(home);
    ::chmod(home.c_str(), 0700);
    own();
    vltest::SshdOptions o;
    o.extra = {"Match User " + user, "  SetEnv HOME=" + home};
    sshd = std::make_unique<vltest::SshdFixture>(o);
    sshd->start();
    sshd->authorizeLine(user, SSHConnection::authorizedKey(publicKey, "velmora:history-test").toStdString());

    HostStore::Options so;
    so.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(so));
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = sshd->port();
    link = std::make_shared<HostLink>(h, *store);
  }
  void TearDown() override {
    link.reset();
    store.reset();
    sshd.reset();
    if (key) EVP_PKEY_free(key);
  }

  // Connects with this test's device key, pinning `pinned`.
  void connectPinning(const std::string& pinned) {
    ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = sshd->port();
    c.user = QString::fromStdString(user);
    c.auth = "signer";
    c.signerPublicKey = publicKey;
    c.pinnedHostKey = QString::fromStdString(pinned);
    c.timeoutSec = 30;
    link->setConnectStep([c, b = box](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection conn = co_await SSHConnection::connect(c, b);
      l.adoptConnection(conn);
      l.setState(HostLink::State::connected());
      co_return conn;
    });
  }
  // The files a test puts into the remote HOME belong to the remote user.
  void own() {
    if (geteuid() != 0) return;
    const auto r = vltest::run({"chown", "-R", user, home});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  vltest::TempDir top{"vl-history-remote"};
  std::string home = top.path() + "/home";
  std::string user;
  EVP_PKEY* key = nullptr;
  std::shared_ptr<const SignerBox> box;
  QString publicKey;
  std::unique_ptr<vltest::SshdFixture> sshd;
  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
};

TEST_F(HistoryOverSshd, ListsTheRemoteUsersHistoryFiles) {
  connectPinning(sshd->hostKey("ed25519").base64);
  for (const historytest::HomeCase& c : historytest::homeCases()) {
    historytest::writeHome(home, c);
    own();
    HistorySheet s(link, {});
    s.appeared();
    ASSERT_TRUE(spinUntil([&] { return !s.loading(); })) << c.name;
    EXPECT_EQ(s.problem(), std::nullopt) << c.name;
    EXPECT_EQ(s.commands(), c.listed) << c.name << ": " << s.commands().join(u'|').toStdString();
    EXPECT_EQ(s.nothingFound(), c.listed.isEmpty()) << c.name;
  }
}

TEST_F(HistoryOverSshd, AnotherHostKeyThanThePinnedOneCannotReadTheHistory) {
  historytest::writeHome(home, historytest::homeCases().front());
  own();
  vltest::TempDir keys{"vl-history-key"};
  connectPinning(vltest::makeKey(keys.path(), "ed25519").base64);
  HistorySheet s(link, {});
  s.appeared();
  ASSERT_TRUE(spinUntil([&] { return !s.loading(); }));
  EXPECT_EQ(s.problem(), QStringLiteral("Could not read the history."));
  EXPECT_TRUE(s.commands().isEmpty());
  EXPECT_FALSE(s.nothingFound());
}

}  // namespace
