// vl_host_key, vl_host_key_via and vl_password_offered against real sshd servers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
using vltest::SshdOptions;

namespace {

// Carries no pin, which is enough for the host-key probe, while the password probe refuses such
// settings.
json settings(int port, const std::string& user = SshdFixture::defaultUser()) {
  return {{"host", "127.0.0.1"}, {"port", port}, {"user", user}, {"timeoutSec", 10}};
}

// Pins the ed25519 key, the one the probes see in the handshake with this server.
json pinned(const SshdFixture& sshd, const std::string& user = SshdFixture::defaultUser()) {
  json j = settings(sshd.port(), user);
  j["pinnedHostKey"] = sshd.hostKey("ed25519").base64;
  return j;
}

// The ctx pointer is the soft key. An empty signature or one larger than cap is answered with -1,
// which the wrapper takes as declined, before anything is written to out; otherwise the result is
// the number of bytes written.
int32_t signCb(const uint8_t* data, int32_t len, uint8_t* out, int32_t cap, void* ctx) {
  auto sig = static_cast<vltest::SoftP256*>(ctx)->sign(data, size_t(len));
  if (sig.empty() || sig.size() > size_t(cap)) return -1;
  memcpy(out, sig.data(), sig.size());
  return int32_t(sig.size());
}

// Waits until sshd logged the end of a connection, so that what it logged about it is complete.
void waitForEnd(const SshdFixture& sshd) {
  // The wording in the log depends on who closed the connection and how, so one of the four
  // phrases is enough. The log is read afresh on each poll.
  auto ended = [&] {
    std::string l = sshd.log();
    for (const char* w : {"Received disconnect", "Connection closed by", "Connection reset by", "Disconnected from"})
      if (l.find(w) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(vltest::waitUntil(ended)) << sshd.log();
}

// Sends a version line (or nothing) to each connection and closes it.
class ClosingServer {
 public:
  explicit ClosingServer(std::string banner) : banner_(std::move(banner)) {
    fd_ = vltest::listenLoopback(false, &port_);
    // Started last, because the thread uses banner_ and fd_ straight away.
    th_ = std::thread([this] {
      for (;;) {
        // Fails once the destructor has shut the socket down, which ends the loop.
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (!banner_.empty()) (void)!write(c, banner_.data(), banner_.size());
        // A single read waits for the client's first bytes or its close, and then the connection
        // is dropped without a further answer.
        char buf[4096];
        (void)!read(c, buf, sizeof buf);
        ::close(c);
      }
    });
  }
  // The order matters: shutdown wakes the blocked accept, join waits for the thread to leave, and
  // only then is the descriptor closed. Closed earlier, its number could be reused while the
  // thread still accepts on it.
  ~ClosingServer() {
    shutdown(fd_, SHUT_RDWR);
    th_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string banner_;
  int fd_, port_;
  std::thread th_;
};

}  // namespace

TEST(CProbe, HostKeyStopsAfterTheKeyExchange) {
  SshdFixture sshd;
  sshd.start();
  std::string raw;
  json r = call(vl_host_key(settings(sshd.port()).dump().c_str()), &raw);
  const auto& hk = sshd.hostKey("ed25519");
  EXPECT_EQ(raw, "{\"hostKey\":{\"type\":\"ssh-ed25519\",\"fingerprint\":\"" + hk.fingerprint + "\",\"key\":\"" +
                     hk.base64 + "\",\"pinned\":false},\"ok\":true}");
  // a pin, right or wrong, changes nothing: the probe only reports
  json p = settings(sshd.port());
  p["pinnedHostKey"] = "AAAA";
  r = call(vl_host_key(p.dump().c_str()));
  EXPECT_EQ(r["hostKey"]["key"], hk.base64);
  EXPECT_EQ(r["hostKey"]["pinned"], false);
  // The missing login lines below prove something only when the log is complete, hence the wait.
  // KEX done shows that the server did get as far as the key exchange.
  waitForEnd(sshd);
  std::string log = sshd.log();
  EXPECT_NE(log.find("KEX done"), std::string::npos) << log;
  EXPECT_EQ(log.find("userauth-request"), std::string::npos) << log;
  EXPECT_EQ(log.find("Accepted "), std::string::npos);
  EXPECT_EQ(log.find("Failed "), std::string::npos);
}

TEST(CProbe, FailuresAreConnectFailedWithoutHostKey) {
  vltest::BlackHole hole;
  ClosingServer silent(""), midway("SSH-2.0-OpenSSH_9.2\r\n");
  int refused = vltest::freePort();
  struct Case {
    const char* name;
    std::string config;
    std::string code, error;  // error: exact, or a prefix when it ends with '*'
  } cases[] = {
      {"bad JSON", "{", "bad_config", "*"},
      {"no host", json{{"user", "u"}}.dump(), "connect_failed", "host is required"},
      {"no user", json{{"host", "127.0.0.1"}}.dump(), "connect_failed", "user is required"},
      {"refused", settings(refused).dump(), "connect_failed",
       "dial: dial tcp 127.0.0.1:" + std::to_string(refused) + ": connect: connection refused"},
      {"black hole",
       [&] {
         json j = settings(hole.port());
         // Replaces the usual ten seconds, since this server never speaks and the case ends only
         // by timeout.
         j["timeoutSec"] = 2;
         return j.dump();
       }(),
       "connect_failed", "handshake: no SSH greeting from the server: i/o timeout"},
      {"closes at once", settings(silent.port()).dump(), "connect_failed", "*"},
      {"closes mid-handshake", settings(midway.port()).dump(), "connect_failed", "*"},
  };
  for (const auto& k : cases) {
    for (bool password : {false, true}) {
      // With exceptions off, the broken text gives a discarded value that is not an object, so it
      // goes to both probes unchanged.
      json cfg = json::parse(k.config, nullptr, false);
      std::string text = k.config;
      if (password && cfg.is_object()) {
        // The password probe refuses unpinned settings before dialing; with a pin it gets as far
        // as the errors expected of the host-key probe.
        cfg["pinnedHostKey"] = "AAAAC3NzaC1lZDI1NTE5AAAAIEn6tCe5YnS9WmFk4f1kNpUIt8+4BpLZNC5TVZaV3pIg";
        text = cfg.dump();
      }
      std::string raw;
      json r = call(password ? vl_password_offered(text.c_str()) : vl_host_key(text.c_str()), &raw);
      SCOPED_TRACE(std::string(k.name) + (password ? " (password probe)" : " (host-key probe)") + ": " + raw);
      EXPECT_EQ(r["ok"], false);
      EXPECT_EQ(r["code"], k.code);
      EXPECT_FALSE(r.contains("hostKey"));
      EXPECT_FALSE(r.contains("offered"));
      std::string e = r.value("error", "");
      EXPECT_FALSE(e.empty());
      // A lone * accepts any non-empty text; other texts must match exactly.
      if (k.error != "*") {
        EXPECT_EQ(e, k.error);
      }
    }
  }
}

TEST(CProbe, HostKeyThroughAJumpServerThatSignsWithTheDeviceKey) {
  SshdFixture jump, target;
  jump.start();
  target.start();
  vltest::SoftP256 device;
  jump.authorizeLine(SshdFixture::defaultUser(), device.authorizedLine());
  json j = pinned(jump);
  j["auth"] = "signer";
  j["signerPublicKey"] = device.publicPointBase64();
  // The target has no pin, as its key is what the probe is to find out. The jump server does need
  // one, as the end of this test shows.
  json c = settings(target.port());
  c["jump"] = j;

  std::string raw;
  // This entry point takes no callback, so a jump server that wants a signature cannot be passed;
  // vl_host_key_via with a NULL callback ends in the same error.
  json r = call(vl_host_key(c.dump().c_str()), &raw);
  EXPECT_EQ(raw,
            "{\"code\":\"connect_failed\",\"error\":\"dial: jump server: signer auth requested but no signer "
            "provided\",\"ok\":false}");
  r = call(vl_host_key_via(c.dump().c_str(), nullptr, nullptr));
  EXPECT_EQ(r["error"], "dial: jump server: signer auth requested but no signer provided");

  r = call(vl_host_key_via(c.dump().c_str(), signCb, &device), &raw);
  ASSERT_EQ(r["ok"], true) << raw << "\n" << jump.log();
  // The reply must describe the target, not the jump server on the way.
  EXPECT_EQ(r["hostKey"]["key"], target.hostKey("ed25519").base64);
  EXPECT_EQ(r["hostKey"]["pinned"], false);
  EXPECT_GE(device.signatures(), 1);
  EXPECT_TRUE(jump.waitForLog("Accepted publickey"));

  // Only the pin is taken away; key and callback still work. The probe must not sign in to a jump
  // server whose identity is unconfirmed.
  c["jump"].erase("pinnedHostKey");
  r = call(vl_host_key_via(c.dump().c_str(), signCb, &device), &raw);
  EXPECT_EQ(r["error"], "the jump server's identity is not confirmed yet") << raw;
}

TEST(CProbe, PasswordOfferedNeverSendsAPassword) {
  struct Case {
    const char* name;
    SshdOptions opts;
    std::string user;
    bool needsPasswordUsers;
    bool offered;
  };
  // The keyOnly options keep the defaults. The empty ones also permit blank passwords, so a user
  // without a password gets in by the none request and the probe reports no password offer.
  SshdOptions password, kbdint, keyOnly, empty;
  password.password = true;
  kbdint.keyboardInteractive = true;
  empty.password = true;
  empty.permitEmptyPasswords = true;
  std::string emptyUser = SshdFixture::emptyPasswordUser();
  if (!emptyUser.empty()) empty.moreUsers = {emptyUser};
  Case cases[] = {
      {"accepts passwords", password, SshdFixture::defaultUser(), true, true},
      {"keyboard-interactive only", kbdint, SshdFixture::defaultUser(), true, true},
      {"key only", keyOnly, SshdFixture::defaultUser(), false, false},
      {"lets the user in with none", empty, emptyUser, true, false},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    // GTEST_SKIP would end the whole test and lose the rows that can still run on this machine, so
    // the loop just moves on.
    if (k.needsPasswordUsers && !SshdFixture::passwordReady()) {
      std::cout << "[  SKIPPED ] " << k.name << ": " << SshdFixture::passwordSkipReason() << "\n";
      continue;
    }
    if (k.user.empty()) {
      std::cout << "[  SKIPPED ] " << k.name << ": no test user without a password (run scripts/setup as root)\n";
      continue;
    }
    SshdFixture sshd(k.opts);
    sshd.start();
    std::string raw;
    json r = call(vl_password_offered(pinned(sshd, k.user).dump().c_str()), &raw);
    EXPECT_EQ(raw, std::string("{\"offered\":") + (k.offered ? "true" : "false") + ",\"ok\":true}") << sshd.log();
    if (k.offered || k.user == emptyUser) waitForEnd(sshd);
    std::string log = sshd.log();
    // If no such user exists, emptyUser is an empty text, but that row was skipped above, so this
    // matches only a real one.
    if (k.user == emptyUser) {
      EXPECT_NE(log.find("Accepted none"), std::string::npos) << log;
    }
    // The reply alone cannot show that no password was tried, so the server's own log is searched
    // for traces of an attempt.
    for (const char* w : {"method password", "method keyboard-interactive", "Failed password", "Accepted password",
                          "Failed keyboard-interactive", "Postponed keyboard-interactive"})
      EXPECT_EQ(log.find(w), std::string::npos) << w << "\n" << log;
  }
}

TEST(CProbe, PasswordProbeChecksThePin) {
  SshdFixture sshd;
  sshd.start();
  json wrong = pinned(sshd);
  // A well-formed key from the same fixture, but not the one seen in the handshake, must still be
  // refused.
  wrong["pinnedHostKey"] = sshd.hostKey("ecdsa").base64;
  std::string raw;
  call(vl_password_offered(wrong.dump().c_str()), &raw);
  EXPECT_EQ(raw, "{\"code\":\"connect_failed\",\"error\":\"host key does not match the pinned key\",\"ok\":false}");

  // no pin: refused before any dial
  vltest::BlackHole hole;
  json none = settings(hole.port());
  call(vl_password_offered(none.dump().c_str()), &raw);
  EXPECT_EQ(raw, "{\"code\":\"connect_failed\",\"error\":\"host key is not pinned yet\",\"ok\":false}");
  // The listener counts what it accepts, so zero confirms that the missing pin was noticed before
  // dialing.
  EXPECT_EQ(hole.accepted(), 0);
}

TEST(CProbe, ManyProbesAtOnce) {
  SshdFixture sshd;
  sshd.start();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // the settings are made before the threads start: the user lookup behind them is not thread-safe
  const std::string hostKeyCfg = settings(sshd.port()).dump(), passwordCfg = pinned(sshd).dump();
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Odd numbers probe the host key and even ones the password, four of each, and the threads
      // only read the two shared strings.
      json r = i % 2 ? call(vl_host_key(hostKeyCfg.c_str())) : call(vl_password_offered(passwordCfg.c_str()));
      good += r["ok"] == true;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}
