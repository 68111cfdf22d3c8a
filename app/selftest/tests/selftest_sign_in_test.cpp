// canSignIn over the real core against the test sshd: a software P-256 key that the server
// lets in, one it does not, a wrong pinned host key and a port where nothing listens; and
// the banner read on the server's port.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>

#include "SshdSupport.h"
#include "selftest/Helpers.h"
#include "temp_dir.h"

using namespace vl::app;

namespace {

// The fixture's device key is the one the server lets in; out_ is one it does not.
class SignIn : public bridgetest::BridgeOverSshd {
 protected:
  void SetUp() override {
    BridgeOverSshd::SetUp();
    out_ = EVP_EC_gen("P-256");
    ASSERT_TRUE(out_);
  }
  void TearDown() override {
    EVP_PKEY_free(out_);
    BridgeOverSshd::TearDown();
  }
  Host host() const {
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = 22;  // the port given to canSignIn counts, not the record's
    h.user = QString::fromStdString(vltest::SshdFixture::defaultUser());
    h.pinnedHostKey = QString::fromStdString(sshd_->hostKey("ed25519").base64);
    return h;
  }

  EVP_PKEY* out_ = nullptr;
};

TEST_F(SignIn, OnlyTheKeyThatIsLetInWithThePinnedHostKey) {
  vltest::TempDir dir;
  Host otherPin = host();
  otherPin.pinnedHostKey = QString::fromStdString(vltest::makeKey(dir.path(), "ed25519").base64);
  struct Case {
    const char* what;
    EVP_PKEY* key;
    Host host;
    int port;
    bool ok;
  };
  const Case cases[] = {
      {"let in", key_, host(), sshd_->port(), true},
      {"not let in", out_, host(), sshd_->port(), false},
      {"another host key pinned", key_, otherPin, sshd_->port(), false},
      {"nothing listens", key_, host(), vltest::freePort(), false},
  };
  for (const Case& c : cases) {
    const auto out = bridgetest::run(SelfTest::canSignIn(c.key, c.host, c.port));
    ASSERT_TRUE(out.value) << c.what << ": " << out.errorText();
    EXPECT_EQ(*out.value, c.ok) << c.what;
  }
  // the let-in run ran its command and closed its connection again
  EXPECT_TRUE(sshd_->waitForLog("echo vl-ok")) << sshd_->log();
  EXPECT_TRUE(sshd_->waitForLog("Received disconnect")) << sshd_->log();
}

TEST_F(SignIn, AKeyThatIsNoP256KeyIsFalse) {
  EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_NE(ed, nullptr);
  const auto out = bridgetest::run(SelfTest::canSignIn(ed, host(), sshd_->port()));
  EVP_PKEY_free(ed);
  ASSERT_TRUE(out.value);
  EXPECT_FALSE(*out.value);
}

TEST_F(SignIn, TheBannerOfTheServersPort) {
  const auto out = bridgetest::run(SelfTest::readBanner(sshd_->port()));
  ASSERT_TRUE(out.value);
  EXPECT_TRUE(out.value->startsWith(QLatin1String("SSH-2.0-"))) << out.value->toStdString();
  EXPECT_LE(out.value->toUtf8().size(), 64);
}

}  // namespace
