// Commands through SSHConnection over the real core against the test sshd.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "sshd_fixture.h"

using namespace vl::app;

namespace {

class BridgeOverSshd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new vltest::SshdFixture();
    sshd_->start();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override {
    key_ = EVP_EC_gen("P-256");
    ASSERT_NE(key_, nullptr);
    box_ = SignerBox::p256(key_);
    publicKey_ = QString::fromLatin1(p256PublicPointBase64(key_));
    sshd_->authorizeLine(vltest::SshdFixture::defaultUser(),
                         SSHConnection::authorizedKey(publicKey_, "velmora:bridge-test").toStdString());
  }
  void TearDown() override { EVP_PKEY_free(key_); }

  ConnectConfig config(const std::string& pinned) const {
    ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = sshd_->port();
    c.user = QString::fromStdString(vltest::SshdFixture::defaultUser());
    c.auth = "signer";
    c.signerPublicKey = publicKey_;
    c.pinnedHostKey = QString::fromStdString(pinned);
    c.timeoutSec = 30;
    return c;
  }
  SSHConnection::Ptr connect() {
    auto out = bridgetest::run(SSHConnection::connect(config(sshd_->hostKey("ed25519").base64), box_));
    EXPECT_TRUE(out.value) << out.errorText();
    return out.value ? *out.value : nullptr;
  }

  static vltest::SshdFixture* sshd_;
  EVP_PKEY* key_ = nullptr;
  std::shared_ptr<const SignerBox> box_;
  QString publicKey_;
};

vltest::SshdFixture* BridgeOverSshd::sshd_ = nullptr;

TEST_F(BridgeOverSshd, RunsCommandsAndClosesOnce) {
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_GT(c->id(), 0);
  EXPECT_EQ(c->hostKey().key.toStdString(), sshd_->hostKey("ed25519").base64);
  EXPECT_TRUE(c->hostKey().pinned);
  EXPECT_EQ(c->signer(), box_);

  auto out = bridgetest::run(c->exec("cat; echo err >&2; exit 3", QByteArray("in\n"), 10000));
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(out.value->stdoutText, "in\n");
  EXPECT_EQ(out.value->stderrText, "err\n");
  EXPECT_EQ(out.value->exitCode, 3);

  c->close();
  auto closed = bridgetest::run(c->exec("true")).vlError();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code(), "no_conn");
}

TEST_F(BridgeOverSshd, TheGuiThreadHandlesATimerWhileAThreeSecondExecRuns) {
  auto c = connect();
  ASSERT_TRUE(c);
  bool execDone = false;
  bool timerFired = false;
  bool timerSawExecRunning = false;
  QTimer::singleShot(0, [&] {
    timerFired = true;
    timerSawExecRunning = !execDone;
  });
  auto run = [&]() -> QCoro::Task<ExecResult> {
    ExecResult r = co_await c->exec("sleep 3; echo slept", std::nullopt, 20000);
    execDone = true;
    co_return r;
  };
  auto out = bridgetest::run(run());
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(out.value->stdoutText, "slept\n");
  EXPECT_TRUE(timerFired);
  EXPECT_TRUE(timerSawExecRunning);
}

}  // namespace
