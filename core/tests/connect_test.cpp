#include <gtest/gtest.h>

#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "vlcore/connection.h"

using namespace vl;
using vltest::KeyInfo;
using vltest::SshdFixture;
using vltest::SshdOptions;

namespace {

Config baseConfig(const SshdFixture& sshd, const std::string& hostKeyType = "ed25519") {
  Config c;
  c.host = "127.0.0.1";
  c.port = sshd.port();
  c.user = SshdFixture::defaultUser();
  c.pinnedHostKey = sshd.hostKey(hostKeyType).base64;
  c.timeoutSec = 20;
  return c;
}

Config keyConfig(SshdFixture& sshd, const std::string& keyType = "ed25519", const vltest::UserKeyOptions& o = {}) {
  KeyInfo k = sshd.makeUserKey(keyType, o);
  sshd.authorize(SshdFixture::defaultUser(), k);
  Config c = baseConfig(sshd);
  c.auth = "key";
  c.privateKeyPEM = vltest::readFile(k.privPath);
  c.passphrase = o.passphrase;
  return c;
}

}  // namespace

TEST(Connect, KeySignInRecordsThePinnedKey) {
  SshdFixture sshd;
  sshd.start();
  Config c = keyConfig(sshd);
  ConnectOutcome o = Connection::connect(c, {});
  ASSERT_TRUE(o.conn) << o.error.text << "\n" << sshd.log();
  const KeyInfo& hk = sshd.hostKey("ed25519");
  EXPECT_EQ(o.hostKey.type, "ssh-ed25519");
  EXPECT_EQ(o.hostKey.key, hk.base64);
  EXPECT_EQ(o.hostKey.fingerprint, hk.fingerprint);
  EXPECT_TRUE(o.hostKey.pinned);
  EXPECT_TRUE(o.conn->isOpen());
  o.conn->close();
  EXPECT_FALSE(o.conn->isOpen());
  o.conn->close();
}
