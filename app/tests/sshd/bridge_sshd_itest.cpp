// SSHConnection over the real core against the test sshd, signing in with the device key.
#include <gtest/gtest.h>

#include "SshdSupport.h"

using namespace vl::app;

namespace {

using bridgetest::BridgeOverSshd;

TEST_F(BridgeOverSshd, ConnectsWithTheSignerBox) {
  auto c = connect();
  ASSERT_TRUE(c);
  EXPECT_GT(c->id(), 0);
  EXPECT_EQ(c->hostKey().key.toStdString(), sshd_->hostKey("ed25519").base64);
  EXPECT_TRUE(c->hostKey().pinned);
  EXPECT_EQ(c->signer(), box_);
  c->close();
  EXPECT_TRUE(c->closed());
}

TEST_F(BridgeOverSshd, AChangedHostKeyIsAMismatchCarryingThePresentedKey) {
  vltest::TempDir dir;
  // A second ed25519 key, made in a folder of its own, is not the one the test sshd holds. Using
  // it as the pin makes the connect end in an error instead of a connection.
  const vltest::KeyInfo other = vltest::makeKey(dir.path(), "ed25519");
  auto e = bridgetest::run(SSHConnection::connect(config(other.base64), box_)).vlError();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->isHostKeyMismatch());
  ASSERT_TRUE(e->presented());
  EXPECT_EQ(e->presented()->key.toStdString(), sshd_->hostKey("ed25519").base64);
  EXPECT_EQ(e->presented()->fingerprint.toStdString(), sshd_->hostKey("ed25519").fingerprint);
  // The error carries the server's own key, not the pin, so pinned is false here although the same
  // key reports true after a matching connect.
  EXPECT_FALSE(e->presented()->pinned);
  EXPECT_EQ(e->description(), "This host's identity has changed. Connection stopped.");
}

}  // namespace
