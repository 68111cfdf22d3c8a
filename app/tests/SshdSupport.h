// A test sshd per test program and a device key per test, let in through the signer box:
// the fixture of the bridge tests that run over the real core.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "sshd_fixture.h"

namespace bridgetest {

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
    box_ = vl::app::SignerBox::p256(key_);
    publicKey_ = QString::fromLatin1(vl::app::p256PublicPointBase64(key_));
    sshd_->authorizeLine(vltest::SshdFixture::defaultUser(),
                         vl::app::SSHConnection::authorizedKey(publicKey_, "velmora:bridge-test").toStdString());
  }
  void TearDown() override { EVP_PKEY_free(key_); }

  vl::app::ConnectConfig config(const std::string& pinned) const {
    vl::app::ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = sshd_->port();
    c.user = QString::fromStdString(vltest::SshdFixture::defaultUser());
    c.auth = "signer";
    c.signerPublicKey = publicKey_;
    c.pinnedHostKey = QString::fromStdString(pinned);
    c.timeoutSec = 30;
    return c;
  }
  vl::app::SSHConnection::Ptr connect() {
    auto out = run(vl::app::SSHConnection::connect(config(sshd_->hostKey("ed25519").base64), box_));
    EXPECT_TRUE(out.value) << out.errorText();
    return out.value ? *out.value : nullptr;
  }

  inline static vltest::SshdFixture* sshd_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  std::shared_ptr<const vl::app::SignerBox> box_;
  QString publicKey_;
};

}  // namespace bridgetest
