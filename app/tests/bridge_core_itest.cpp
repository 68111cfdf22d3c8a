// The bridge over the real core, for calls that need no server.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "bridge/Tailnet.h"
#include "bridge/Wire.h"
#include "vl_core.h"

using namespace vl::app;

namespace {

// Exercises the key-line encoder, the tailnet status call and the exec error path against the real
// core, so both the returned values and the VLError codes come from actual replies.
TEST(BridgeOverCore, AuthorizedKeyOfTheSignerBoxesKey) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  const QString pub = QString::fromLatin1(p256PublicPointBase64(key));
  const QString line = SSHConnection::authorizedKey(pub, "velmora:laptop-1a2b");
  EXPECT_TRUE(line.startsWith("ecdsa-sha2-nistp256 AAAA")) << line.toStdString();
  EXPECT_TRUE(line.endsWith(" velmora:laptop-1a2b")) << line.toStdString();
  EVP_PKEY_free(key);

  // A space and an exclamation mark lie outside the base64 alphabet, so this must throw;
  // ADD_FAILURE marks a quiet return as a failed test.
  try {
    SSHConnection::authorizedKey("not base64!", "velmora:x");
    ADD_FAILURE() << "no error";
  } catch (const VLError& e) {
    EXPECT_EQ(e.code(), "bad_key");
    EXPECT_FALSE(e.message().isEmpty());
  }
}

TEST(BridgeOverCore, TailnetStatusBeforeAnyStartIsStopped) {
  // The call takes no handle, so it acts on state the whole process shares; stopping first keeps
  // the result independent of what ran earlier.
  vl_tailnet_stop();
  auto out = bridgetest::run(Tailnet::status());
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_FALSE(out.value->running);
  EXPECT_EQ(out.value->state, "Stopped");
  EXPECT_FALSE(out.value->authURL);
  EXPECT_FALSE(out.value->ips);
}

TEST(BridgeOverCore, ExecOnAHandleThatWasNeverIssuedIsNoConn) {
  char* reply = vl_exec(987654321, "true", nullptr, 0, 1000);
  try {
    decodeEnvelope(reply);
    ADD_FAILURE() << "no error";
  } catch (const VLError& e) {
    EXPECT_EQ(e.code(), "no_conn");
    EXPECT_EQ(e.description(), "connection is closed");
  }
}

}  // namespace
