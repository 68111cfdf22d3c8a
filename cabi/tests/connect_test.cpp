// vl_connect and vl_conn_close against a real sshd: replies, failure codes and the "hostKey" extra.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "p256_signer.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "wait.h"
#include "reply_json.h"
#include "vl_core.h"

using nlohmann::json;
using vltest::call;
using vltest::SshdFixture;

namespace {

// Baseline config with the right pinned key but no sign-in data. Callers add a key or signer to
// it, and one failure case uses it unchanged to get its sign-in refused.
json settings(const SshdFixture& sshd) {
  return {{"host", "127.0.0.1"},
          {"port", sshd.port()},
          {"user", SshdFixture::defaultUser()},
          {"pinnedHostKey", sshd.hostKey("ed25519").base64},
          {"timeoutSec", 20}};
}

// Creates and authorizes a new user key in the fixture on each call, so sshd must be able to
// accept it before the returned config is used.
json keySettings(SshdFixture& sshd) {
  vltest::KeyInfo k = sshd.makeUserKey("ed25519");
  sshd.authorize(SshdFixture::defaultUser(), k);
  json j = settings(sshd);
  j["Auth"] = "key";  // member names match without regard to case
  j["privateKeyPEM"] = vltest::readFile(k.privPath);
  return j;
}

struct SignCtx {
  vltest::SoftP256* key;
  int32_t answer;  // 0: sign; else answer this count without signing
};

// Returns the number of signature bytes written to out, or a preset answer with out left
// untouched, which lets a test claim a length such as 70 without producing a signature.
int32_t signCb(const uint8_t* data, int32_t len, uint8_t* out, int32_t cap, void* ctx) {
  auto* c = static_cast<SignCtx*>(ctx);
  if (c->answer != 0) return c->answer;
  auto sig = c->key->sign(data, size_t(len));
  // Must come before the memcpy, since out holds only cap bytes.
  if (sig.size() > size_t(cap)) return -1;
  memcpy(out, sig.data(), sig.size());
  return int32_t(sig.size());
}

}  // namespace

TEST(CConnect, ConnectAnswersHandleAndPinnedKey) {
  SshdFixture sshd;
  sshd.start();
  std::string raw;
  json r = call(vl_connect(keySettings(sshd).dump().c_str(), nullptr, nullptr), &raw);
  ASSERT_EQ(r["ok"], true) << raw;
  const auto& hk = sshd.hostKey("ed25519");
  // Compared as raw text because a parsed comparison would ignore member order and spacing. The
  // handle is taken from the reply itself, as its value isn't fixed.
  std::string want = "{\"conn\":" + std::to_string(r["conn"].get<int64_t>()) +
                     ",\"hostKey\":{\"type\":\"ssh-ed25519\",\"fingerprint\":\"" + hk.fingerprint + "\",\"key\":\"" +
                     hk.base64 + "\",\"pinned\":true},\"ok\":true}";
  EXPECT_EQ(raw, want);
  int64_t h = r["conn"];
  EXPECT_GT(h, 0);
  vl_conn_close(h);
  vl_conn_close(h);  // unknown by now: nothing happens
  vl_conn_close(987654321);
  json e = call(vl_exec(h, "true", nullptr, 0, 0));
  EXPECT_EQ(e["code"], "no_conn");
  // The server's own log shows that the close reached sshd and did not merely drop the handle.
  EXPECT_TRUE(sshd.waitForLog("Disconnected from user " + SshdFixture::defaultUser()));
}

TEST(CConnect, FailureCodesCarryTheHostKey) {
  SshdFixture sshd;
  sshd.start();
  vltest::TempDir tmp;
  std::string other = vltest::makeKey(tmp.path(), "ed25519").base64;
  // Expected when there is no key to report: the hostKey member is still present, with blank
  // strings and pinned false.
  json empty = {{"type", ""}, {"fingerprint", ""}, {"key", ""}, {"pinned", false}};
  const auto& hk = sshd.hostKey("ed25519");
  json presented = {{"type", "ssh-ed25519"}, {"fingerprint", hk.fingerprint}, {"key", hk.base64}, {"pinned", false}};
  json presentedPinned = presented;
  presentedPinned["pinned"] = true;
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::string code, error;
    json hostKey;
  } cases[] = {
      {"mismatch", [&](json& j) { j["pinnedHostKey"] = other; }, "hostkey_mismatch",
       "host key does not match the pinned key", presented},
      {"not pinned", [](json& j) { j.erase("pinnedHostKey"); }, "hostkey_unknown", "host key is not pinned yet", empty},
      {"no host", [](json& j) { j["host"] = ""; }, "connect_failed", "host is required", empty},
      {"refused sign-in", [](json&) {}, "connect_failed", "", presentedPinned},
      {"jump key changed",
       [&](json& j) {
         // Only the jump hop gets the wrong pin; the outer config keeps the right one. The result
         // is therefore connect_failed with a blank hostKey, unlike the direct mismatch, which
         // reports the presented key.
         json jump = settings(sshd);
         jump["pinnedHostKey"] = other;
         j["jump"] = jump;
       },
       "connect_failed", "dial: the jump server's identity has changed; connection stopped", empty},
  };
  for (auto& k : cases) {
    // Rebuilt for each case so that one edit, such as the erased pin, can't leak into the next.
    json j = settings(sshd);
    k.edit(j);
    json r = call(vl_connect(j.dump().c_str(), nullptr, nullptr));
    EXPECT_EQ(r["ok"], false) << k.name;
    EXPECT_EQ(r["code"], k.code) << k.name;
    // An empty expected error skips the text check; the refused sign-in case relies on code and
    // hostKey alone.
    if (!k.error.empty()) {
      EXPECT_EQ(r["error"], k.error) << k.name;
    }
    EXPECT_EQ(r["hostKey"], k.hostKey) << k.name;
  }
  std::string raw;
  // Truncated JSON fails with a reply that has no hostKey member at all, not a blank one.
  json bad = call(vl_connect("{", nullptr, nullptr), &raw);
  EXPECT_EQ(bad["code"], "bad_config");
  EXPECT_FALSE(bad.contains("hostKey")) << raw;
}

TEST(CConnect, SignCallbackOnTheCallingThread) {
  SshdFixture sshd;
  sshd.start();
  vltest::SoftP256 key;
  sshd.authorizeLine(SshdFixture::defaultUser(), key.authorizedLine());
  json j = settings(sshd);
  j["auth"] = "signer";
  j["signerPublicKey"] = key.publicPointBase64();
  struct Case {
    int32_t answer;
    std::string contains;  // empty: connects
  } cases[] = {{0, ""}, {-1, "signing was declined"}, {129, "signing was declined"},
               {70, "signer returned a signature of the wrong size"}};
  for (auto& k : cases) {
    // Lives on the stack through both the connect and the close of this iteration, so the pointer
    // handed to the callback stays valid.
    SignCtx ctx{&key, k.answer};
    json r = call(vl_connect(j.dump().c_str(), signCb, &ctx));
    if (k.contains.empty()) {
      ASSERT_EQ(r["ok"], true) << r.dump();
      vl_conn_close(r["conn"]);
    } else {
      EXPECT_EQ(r["code"], "connect_failed") << k.answer;
      EXPECT_NE(r["error"].get<std::string>().find(k.contains), std::string::npos) << r.dump();
    }
  }
  json none = call(vl_connect(j.dump().c_str(), nullptr, nullptr));
  EXPECT_EQ(none["error"], "signer auth requested but no signer provided");
}

TEST(CConnect, KeepaliveEndedConnectionStaysInTheTable) {
  SshdFixture sshd;
  sshd.start();
  // The client connects through the proxy so that traffic can be stalled while sshd itself keeps
  // running.
  vltest::TcpProxy proxy(sshd.port());
  json j = keySettings(sshd);
  j["port"] = proxy.port();
  j["keepAliveSec"] = 1;
  json r = call(vl_connect(j.dump().c_str(), nullptr, nullptr));
  ASSERT_EQ(r["ok"], true) << r.dump();
  int64_t h = r["conn"];
  proxy.pause();
  // the keepalive closes it within two intervals; the handle stays until vl_conn_close
  json e;
  // The wait's own result is ignored: e keeps the last reply, so if exec never fails, the code
  // check below does.
  vltest::waitUntil(
      [&] {
        e = call(vl_exec(h, "true", nullptr, 0, 1000));
        return e["ok"] == false;
      },
      std::chrono::seconds(60));
  EXPECT_EQ(e["code"], "exec_failed") << e.dump();
  // close racing the keepalive's own close
  std::thread t([h] { vl_conn_close(h); });
  // Both threads close the same handle, in either order. The join makes sure both calls have
  // returned before the lookup expects no_conn.
  vl_conn_close(h);
  t.join();
  EXPECT_EQ(call(vl_exec(h, "true", nullptr, 0, 0))["code"], "no_conn");
  proxy.resume();
}
