// Connecting against a real sshd: pinned keys, sign-in modes, jump server, keepalive, faults.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "connection.h"
#include "p256_signer.h"
#include "process_resources.h"
#include "session_setup.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "wait.h"

using namespace vl;
using vltest::KeyInfo;
using vltest::SshdFixture;
using vltest::SshdOptions;
using Clock = std::chrono::steady_clock;

namespace {

// Pins the server's key of the given type but sets no sign-in mode or credential. Tests add those,
// or use the result as it stands to be refused at sign-in.
Config baseConfig(const SshdFixture& sshd, const std::string& hostKeyType = "ed25519") {
  Config c;
  c.host = "127.0.0.1";
  c.port = sshd.port();
  c.user = SshdFixture::defaultUser();
  c.pinnedHostKey = sshd.hostKey(hostKeyType).base64;
  c.timeoutSec = 20;
  return c;
}

// Changes the server as well as building settings: each call makes a new user key and authorizes
// it. `keyType` is the kind of the user's key, while `hostKeyType` picks the server key to pin, so
// the two can differ.
Config keyConfig(SshdFixture& sshd, const std::string& keyType = "ed25519", const vltest::UserKeyOptions& o = {},
                 const std::string& hostKeyType = "ed25519") {
  KeyInfo k = sshd.makeUserKey(keyType, o);
  sshd.authorize(SshdFixture::defaultUser(), k);
  Config c = baseConfig(sshd, hostKeyType);
  c.auth = "key";
  c.privateKeyPEM = vltest::readFile(k.privPath);
  c.passphrase = o.passphrase;
  return c;
}

// Limits the server to the named kinds of host key. The strings in `extra` are whole sshd
// settings, such as "Ciphers aes128-ctr".
SshdOptions only(std::vector<std::string> hostKeys, std::vector<std::string> extra = {}) {
  SshdOptions o;
  o.hostKeyTypes = std::move(hostKeys);
  o.extra = std::move(extra);
  return o;
}

using vltest::Resources;

// The host-key algorithms the client offered in its first KEXINIT, as sshd logged them.
std::string offeredHostKeyAlgorithms(const std::string& log) {
  // The search starts at the client's marker because sshd logs its own proposal under the same
  // labels.
  size_t p = log.find("peer client KEXINIT proposal");
  if (p == std::string::npos) return {};
  std::string tag = "host key algorithms: ";
  p = log.find(tag, p);
  if (p == std::string::npos) return {};
  p += tag.size();
  // If the value is the last text in the log, `e` is npos and substr simply takes the rest.
  size_t e = log.find_first_of(" \n", p);
  return log.substr(p, e - p);
}

// sshd writes its log in its own time, so the text is polled for. If the wait ends with nothing
// found, the empty string goes back and the caller's comparison fails.
std::string offeredBy(const SshdFixture& sshd) {
  std::string a;
  vltest::waitUntil([&] { return !(a = offeredHostKeyAlgorithms(sshd.log())).empty(); });
  return a;
}

// Printed when descriptor counts differ, so that the failure message shows which ones were left
// open.
std::string fdList() { return vltest::run({"ls", "-l", "/proc/" + std::to_string(getpid()) + "/fd"}).out; }

// The returned signer holds a reference, so `key` must outlive it. An empty signature is turned
// into a refusal with a text, as the signer reports failure by its return value and `err`.
RawSigner softSigner(const vltest::SoftP256& key) {
  return [&key](std::span<const uint8_t> data, Bytes& sig, std::string& err) {
    sig = key.sign(data.data(), data.size());
    if (sig.empty()) err = "signing failed";
    return !sig.empty();
  };
}

// A server that answers each connection with `reply` and closes it.
class ScriptedServer {
 public:
  // `stall`: after the reply it only reads, until the client goes.
  explicit ScriptedServer(std::string reply, bool stall = false) : reply_(std::move(reply)) {
    // The socket listens before the thread starts, so port() is valid and a client can connect as
    // soon as the constructor returns, even if accept has not run yet.
    fd_ = vltest::listenLoopback(false, &port_);
    th_ = std::thread([this, stall] {
      // accept runs once per object, so a test needs a new server for each connection. It fails
      // when the destructor shuts the socket down before a client came, and the thread then just
      // ends.
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The result is dropped on purpose: a client that has already gone is no concern of the
      // server. The negation keeps compilers quiet where a bare cast to void would still warn.
      if (!reply_.empty()) (void)!write(c, reply_.data(), reply_.size());
      char buf[4096];
      // read what the client sent first, so that closing does not reset the connection early
      while (read(c, buf, sizeof buf) > 0 && stall) {
      }
      ::close(c);
    });
  }
  // The order matters. Shutdown wakes a thread still waiting in accept, join waits for it to
  // finish, and only then is the descriptor closed, so the thread cannot meet a reused number.
  // With `stall` set, join also waits until the client has closed its end.
  ~ScriptedServer() {
    shutdown(fd_, SHUT_RDWR);
    th_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string reply_;
  int fd_, port_;
  std::thread th_;
};

}  // namespace

TEST(Connect, KeySignInRecordsThePinnedKey) {
  SshdFixture sshd;
  sshd.start();
  Config c = keyConfig(sshd);
  // The second argument is the raw signer. It stays empty here because the private key is in the
  // settings.
  ConnectResult o = Connection::connect(c, {});
  ASSERT_TRUE(o.conn) << o.error.text << "\n" << sshd.log();
  const KeyInfo& hk = sshd.hostKey("ed25519");
  // ssh-keygen serves as an independent source for the fingerprint. It prints the fingerprint as a
  // field between spaces, so the search includes both spaces and a shortened value would not
  // match.
  vltest::RunResult lf = vltest::run({"ssh-keygen", "-lf", hk.pubPath});
  EXPECT_NE(lf.out.find(" " + o.hostKey.fingerprint + " "), std::string::npos) << lf.out;
  EXPECT_EQ(o.hostKey.type, "ssh-ed25519");
  EXPECT_EQ(o.hostKey.key, hk.base64);
  EXPECT_TRUE(o.hostKey.pinned);
  // The key information must be the same in the connect result and on the connection itself.
  EXPECT_EQ(o.conn->hostKey(), o.hostKey);
  EXPECT_TRUE(o.conn->isOpen());
  o.conn->close();
  EXPECT_FALSE(o.conn->isOpen());
  // A second close must be harmless.
  o.conn->close();
  // a clean goodbye, not a dropped connection
  EXPECT_TRUE(sshd.waitForLog("Disconnected from user " + c.user)) << sshd.log();
}

TEST(Connect, KeyKindsAndPassphrases) {
  SshdFixture sshd;
  sshd.start();
  struct Case {
    const char* name;
    std::string type;
    vltest::UserKeyOptions opts;
    // Kept apart from opts.passphrase, which encrypts the key file, so that the two can disagree.
    std::string givenPassphrase;  // what the settings say (may differ from the key's)
    std::string error;            // empty: connects
  } cases[] = {
      {"ed25519", "ed25519", {}, "", ""},
      {"ecdsa", "ecdsa", {}, "", ""},
      {"rsa (rsa-sha2)", "rsa", {}, "", ""},
      {"encrypted openssh", "ed25519", {.passphrase = "pass-1", .pem = false, .bits = 0}, "pass-1", ""},
      {"pem rsa", "rsa", {.passphrase = "", .pem = true, .bits = 0}, "", ""},
      {"encrypted pem rsa", "rsa", {.passphrase = "pass-2", .pem = true, .bits = 0}, "pass-2", ""},
      {"wrong passphrase", "ed25519", {.passphrase = "pass-1", .pem = false, .bits = 0}, "nope", "private key: decryption failed: wrong passphrase"},
      {"passphrase missing", "ed25519", {.passphrase = "pass-1", .pem = false, .bits = 0}, "", "private key: this private key is passphrase protected"},
  };
  for (auto& k : cases) {
    Config c = keyConfig(sshd, k.type, k.opts);
    // keyConfig filled in the key's real passphrase; this replaces it with the one under test.
    c.passphrase = k.givenPassphrase;
    ConnectResult o = Connection::connect(c, {});
    if (k.error.empty()) {
      ASSERT_TRUE(o.conn) << k.name << ": " << o.error.text;
      o.conn->close();
    } else {
      EXPECT_FALSE(o.conn) << k.name;
      // The whole text is compared, so a wrong passphrase and a missing one must stay
      // distinguishable.
      EXPECT_EQ(o.error.text, k.error) << k.name;
    }
  }
  EXPECT_NE(sshd.log().find("Accepted publickey for " + SshdFixture::defaultUser() + " from 127.0.0.1"),
            std::string::npos);
  // sshd ends its line for an accepted key with the key's kind and fingerprint, so this shows that
  // an RSA key signed in, not just the ed25519 ones.
  EXPECT_NE(sshd.log().find("RSA SHA256:"), std::string::npos);
}

TEST(Connect, UnauthorizedKeyAndNoneAreRefusedWithTheirWords) {
  SshdFixture sshd;
  sshd.start();
  // No mode and no credential are set, so this sign-in has nothing to offer.
  Config none = baseConfig(sshd);
  Config stranger = baseConfig(sshd);
  stranger.auth = "key";
  // The key is sound but is not passed to authorize, so the refusal has to come from the server.
  stranger.privateKeyPEM = vltest::readFile(sshd.makeUserKey("ed25519").privPath);  // never authorized
  for (Config* c : {&none, &stranger}) {
    // Counted before the attempt and compared after it: a failed sign-in must give back its
    // sockets and threads. The descriptor list is taken now as well, so that a failure can print
    // both states.
    Resources before;
    std::string fb = fdList();
    ConnectResult o = Connection::connect(*c, {});
    EXPECT_FALSE(o.conn);
    EXPECT_EQ(o.error.kind, Failure::failed);
    EXPECT_NE(o.error.text.find("unable to authenticate"), std::string::npos) << o.error.text;
    EXPECT_TRUE(o.hostKey.pinned) << "the key matched; the failure came later";
    Resources after = Resources::settledTo(before);
    EXPECT_EQ(after.fds, before.fds) << fb << "\n" << fdList();
    EXPECT_EQ(after.threads, before.threads);
  }
}

TEST(Connect, MismatchRefusesBeforeSignIn) {
  SshdFixture sshd;
  sshd.start();
  vltest::TempDir tmp;
  std::string other = vltest::makeKey(tmp.path(), "ed25519").base64;
  // The second pin is the server's own key with one more "=". A comparison that stopped at the end
  // of the shorter text, or decoded leniently, could accept it; the texts must match in full.
  struct Case {
    const char* name;
    std::string pinned;
  } cases[] = {
      {"another key", other},
      {"only the length differs", sshd.hostKey("ed25519").base64 + "="},
      {"text that does not decode", "%%% not a key %%%"},
  };
  for (auto& k : cases) {
    Config c = keyConfig(sshd);
    c.pinnedHostKey = k.pinned;
    ConnectResult o = Connection::connect(c, {});
    EXPECT_FALSE(o.conn) << k.name;
    EXPECT_EQ(o.error.text, "host key does not match the pinned key") << k.name;
    // The mismatch has its own kind, so callers can tell a changed key from an ordinary failure
    // without reading the text.
    EXPECT_EQ(o.error.kind, Failure::mismatch) << k.name;
    EXPECT_FALSE(o.hostKey.pinned) << k.name;
    EXPECT_FALSE(o.hostKey.key.empty()) << k.name;
    // On a mismatch the result carries the key that the server showed, not the pinned text.
    EXPECT_NE(o.hostKey.key, k.pinned) << k.name;
  }
  // The next check looks for something absent, which means nothing in a log that is still empty.
  // sshd puts this tag on messages from before sign-in, so the wait makes sure that stage has been
  // logged.
  ASSERT_TRUE(sshd.waitForLog("[preauth]"));
  // sshd logs this word for each sign-in attempt; without it, neither user name nor key was
  // offered to the wrong server.
  EXPECT_EQ(sshd.log().find("userauth-request"), std::string::npos) << sshd.log();
}

TEST(Connect, HostKeyAlgorithmsFollowThePin) {
  // a pinned RSA key offers only the SHA-2 signatures
  SshdFixture rsa(only({"rsa"}));
  rsa.start();
  // The user key is ed25519 and the pin is RSA, so an algorithm list wrongly taken from the user
  // key would show up here.
  Config c = keyConfig(rsa, "ed25519", {}, "rsa");
  ConnectResult o = Connection::connect(c, {});
  ASSERT_TRUE(o.conn) << o.error.text;
  // The type names the key format, which stays ssh-rsa even when the signature uses SHA-2.
  EXPECT_EQ(o.hostKey.type, "ssh-rsa");
  o.conn->close();
  EXPECT_EQ(offeredBy(rsa), "rsa-sha2-512,rsa-sha2-256");

  // so a server limited to SHA-1 ssh-rsa cannot agree
  SshdFixture sha1(only({"rsa"}, {"HostKeyAlgorithms ssh-rsa"}));
  sha1.start();
  ConnectResult f = Connection::connect(keyConfig(sha1, "ed25519", {}, "rsa"), {});
  EXPECT_FALSE(f.conn);
  EXPECT_EQ(f.error.kind, Failure::failed);
  // With no common algorithm the exchange ends before the server shows a key, so the key
  // information keeps its default values.
  EXPECT_EQ(f.hostKey, HostKeyInfo{});

  // a pinned ed25519 key offers only ssh-ed25519: a server with only an RSA key fails
  SshdFixture rsa2(only({"rsa"}));
  rsa2.start();
  // The RSA pin only gets the settings built, as this server has no other key; it is replaced
  // below.
  Config e = keyConfig(rsa2, "ed25519", {}, "rsa");
  {
    vltest::TempDir tmp;
    // Only the public text is kept, so the key's temporary directory can go at the end of the
    // block.
    e.pinnedHostKey = vltest::makeKey(tmp.path(), "ed25519").base64;
  }
  ConnectResult g = Connection::connect(e, {});
  EXPECT_FALSE(g.conn);
  EXPECT_EQ(g.error.kind, Failure::failed) << g.error.text;
  EXPECT_EQ(offeredBy(rsa2), "ssh-ed25519");
}

// The ciphers the client offered (client to server) in its first KEXINIT, as sshd logged them.
std::string offeredCiphers(const SshdFixture& sshd) {
  std::string a;
  // The predicate stores the list as a side effect and returns true once the label is found. Until
  // then `a` stays empty, which the caller's comparison would reject.
  vltest::waitUntil([&] {
    std::string log = sshd.log();
    size_t p = log.find("peer client KEXINIT proposal");
    if (p != std::string::npos) p = log.find("ciphers ctos: ", p);
    if (p == std::string::npos) return false;
    p += std::strlen("ciphers ctos: ");
    a = log.substr(p, log.find_first_of(" \n", p) - p);
    if (!a.empty() && a.back() == ',') a.pop_back();  // libssh's own default list ends in one
    return true;
  });
  return a;
}

TEST(Connect, AesGcmLeadsTheCiphersWhenTheCpuHasItAndNoCipherIsDropped) {
  // The expected order depends on the processor running the test, so both outcomes are covered by
  // the same question that this test puts to the client code.
  const bool aes = cpuHasAesGcm();
  SshdFixture sshd;
  sshd.start();
  ConnectResult o = Connection::connect(keyConfig(sshd), {});
  ASSERT_TRUE(o.conn) << o.error.text;
  o.conn->close();
  // Comparing the whole list checks the order and, at the same time, that all six ciphers are
  // still offered.
  EXPECT_EQ(offeredCiphers(sshd), aes ? "aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,"
                                        "aes256-ctr,aes192-ctr,aes128-ctr"
                                      : "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,"
                                        "aes256-ctr,aes192-ctr,aes128-ctr");
  // SSH picks the first cipher in the client's list that the server also supports. The order
  // offered therefore decides the result, and the log shows that it did.
  EXPECT_NE(sshd.log().find(std::string("kex: server->client cipher: ") +
                            (aes ? "aes256-gcm@openssh.com" : "chacha20-poly1305@openssh.com")),
            std::string::npos);
  // a server that takes only one of the others still agrees
  for (const char* one : {"chacha20-poly1305@openssh.com", "aes128-ctr"}) {
    SCOPED_TRACE(one);
    // The braces leave one cipher in common. Agreement then depends on the client still offering
    // it, wherever it stands in the list.
    SshdFixture only1(only({"ed25519"}, {std::string("Ciphers ") + one}));
    only1.start();
    ConnectResult r = Connection::connect(keyConfig(only1), {});
    ASSERT_TRUE(r.conn) << r.error.text;
    r.conn->close();
    EXPECT_NE(only1.log().find(std::string("kex: server->client cipher: ") + one), std::string::npos);
  }
}

TEST(Connect, Ipv6Loopback) {
  SshdFixture sshd;
  sshd.start();
  Config c = keyConfig(sshd);
  // The pin names a key and not an address, so it still matches when only the host changes.
  c.host = "::1";
  ConnectResult o = Connection::connect(c, {});
  ASSERT_TRUE(o.conn) << o.error.text;
  o.conn->close();
  EXPECT_NE(sshd.log().find("from ::1"), std::string::npos);
}

TEST(Connect, PasswordAndKeyboardInteractive) {
  if (!SshdFixture::passwordReady()) GTEST_SKIP() << SshdFixture::passwordSkipReason();
  // Each server allows a single method, with public keys turned off. The same "password" mode must
  // therefore work through plain password sign-in on one and keyboard-interactive on the other.
  SshdOptions pw;
  pw.password = true;
  pw.pubkey = false;
  SshdFixture sshdPw(pw);
  sshdPw.start();
  SshdOptions kbd;
  kbd.keyboardInteractive = true;
  kbd.pubkey = false;
  SshdFixture sshdKbd(kbd);
  sshdKbd.start();
  struct Case {
    SshdFixture* sshd;
    std::string password;
    bool ok;
    // Names the method that sshd accepted, which shows that the password went the intended way.
    // Empty for refused passwords.
    std::string logLine;
  } cases[] = {
      {&sshdPw, SshdFixture::testPassword(), true, "Accepted password for "},
      {&sshdKbd, SshdFixture::testPassword(), true, "Accepted keyboard-interactive/pam for "},
      {&sshdPw, "wrong", false, ""},
      {&sshdKbd, "wrong", false, ""},
  };
  for (auto& k : cases) {
    Config c = baseConfig(*k.sshd);
    c.auth = "password";
    c.password = k.password;
    ConnectResult o = Connection::connect(c, {});
    EXPECT_EQ(bool(o.conn), k.ok) << o.error.text << "\n" << k.sshd->log();
    // Refused cases have no connection to close.
    if (o.conn) o.conn->close();
    if (!k.ok) {
      EXPECT_NE(o.error.text.find("unable to authenticate"), std::string::npos) << o.error.text;
    }
    if (!k.logLine.empty()) {
      EXPECT_TRUE(k.sshd->waitForLog(k.logLine + SshdFixture::defaultUser()));
    }
  }
  // the password never reaches the log
  EXPECT_EQ(sshdPw.log().find(SshdFixture::testPassword()), std::string::npos);
}

TEST(Connect, SignerSignsInWithTheDeviceKey) {
  SshdFixture sshd;
  sshd.start();
  vltest::SoftP256 key;
  sshd.authorizeLine(SshdFixture::defaultUser(), key.authorizedLine());
  Config c = baseConfig(sshd);
  c.auth = "signer";
  // The settings hold only the public point; the private half is reached through the callback.
  c.signerPublicKey = key.publicPointBase64();
  // A default thread id matches no running thread, so the comparison below also fails if the
  // signer was not called at all.
  std::thread::id caller = std::this_thread::get_id(), signedOn;
  RawSigner signer = [&](std::span<const uint8_t> data, Bytes& sig, std::string& err) {
    signedOn = std::this_thread::get_id();
    return softSigner(key)(data, sig, err);
  };
  ConnectResult o = Connection::connect(c, signer);
  ASSERT_TRUE(o.conn) << o.error.text << "\n" << sshd.log();
  o.conn->close();
  // The signer has to run on the thread that called connect, not on a thread of the connection.
  EXPECT_EQ(signedOn, caller);
  EXPECT_TRUE(sshd.waitForLog("Accepted publickey for " + SshdFixture::defaultUser()));
  EXPECT_NE(sshd.log().find("ssh2: ECDSA SHA256:"), std::string::npos);

  struct Case {
    const char* name;
    RawSigner signer;
    std::string contains;
  } cases[] = {
      {"declined",
       [](std::span<const uint8_t>, Bytes&, std::string& e) {
         e = "signing was declined";
         return false;
       },
       "signing was declined"},
      {"65 bytes",
       [](std::span<const uint8_t>, Bytes& s, std::string&) {
         // One byte more than the 64 of r and s, and reported as success, so the size check must
         // catch it.
         s.assign(65, 1);
         return true;
       },
       "signer returned a signature of the wrong size"},
  };
  for (auto& k : cases) {
    // A signer that fails does so in the middle of sign-in, with the socket already open, so the
    // descriptors are counted around each attempt.
    Resources before;
    ConnectResult f = Connection::connect(c, k.signer);
    Resources after = Resources::settledTo(before);
    EXPECT_EQ(after.fds, before.fds) << fdList();
    EXPECT_FALSE(f.conn) << k.name;
    EXPECT_NE(f.error.text.find(k.contains), std::string::npos) << k.name << ": " << f.error.text;
    EXPECT_EQ(f.error.kind, Failure::failed);
  }
}

TEST(Connect, ThroughAJumpServer) {
  SshdFixture jump, target;
  jump.start();
  target.start();
  Config c = keyConfig(target);
  // The jump server has settings of its own, with its own pin and user key, and the outer settings
  // own them.
  c.jump = std::make_unique<Config>(keyConfig(jump));
  ConnectResult o = Connection::connect(c, {});
  ASSERT_TRUE(o.conn) << o.error.text << "\n" << jump.log();
  ASSERT_TRUE(o.conn->via());
  EXPECT_EQ(o.hostKey.key, target.hostKey("ed25519").base64);
  EXPECT_TRUE(jump.waitForLog("direct-tcpip"));
  // Holding this pointer keeps the jump connection's object alive, so its state can still be asked
  // for after the outer connection is closed. Closing the target must close the jump too.
  std::shared_ptr<Connection> via = o.conn->via();
  o.conn->close();
  EXPECT_FALSE(via->isOpen());
  // each sshd sees its session end (a goodbye, or the stream closing under it)
  auto ended = [&](const SshdFixture& s) {
    return vltest::waitUntil(
        [&] {
          std::string l = s.log();
          for (const char* w : {"Disconnected from user ", "Connection closed by ", "Connection reset by "})
            if (l.find(w) != std::string::npos) return true;
          return false;
        },
        std::chrono::seconds(30));
  };
  EXPECT_TRUE(ended(target));
  EXPECT_TRUE(ended(jump));

  // a changed jump key is the jump's failure, never the target's mismatch
  vltest::TempDir tmp;
  Config changed = keyConfig(target);
  changed.jump = std::make_unique<Config>(keyConfig(jump));
  // Only the jump's pin is wrong; its user key and the whole target setup would work.
  changed.jump->pinnedHostKey = vltest::makeKey(tmp.path(), "ed25519").base64;
  Resources before;
  ConnectResult f = Connection::connect(changed, {});
  EXPECT_FALSE(f.conn);
  EXPECT_EQ(f.error.text, "dial: the jump server's identity has changed; connection stopped");
  EXPECT_EQ(f.error.kind, Failure::failed);
  // The attempt stops at the jump, so there is no target key to report.
  EXPECT_EQ(f.hostKey, HostKeyInfo{});
  Resources after = Resources::settledTo(before);
  EXPECT_EQ(after.fds, before.fds)  << fdList();
  EXPECT_EQ(after.threads, before.threads);

  // a jump that refuses the sign-in, and a target the jump cannot reach
  Config refused = keyConfig(target);
  // These settings have a good pin but no sign-in mode, so the jump accepts the connection and
  // refuses the user.
  refused.jump = std::make_unique<Config>(baseConfig(jump));
  ConnectResult r = Connection::connect(refused, {});
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(r.error.text.rfind("dial: jump server: unable to authenticate", 0), 0u) << r.error.text;
  Config unreachable = keyConfig(target);
  // The port was picked as free, so the jump signs the user in but finds nothing listening behind
  // it.
  unreachable.port = vltest::freePort();
  unreachable.jump = std::make_unique<Config>(keyConfig(jump));
  ConnectResult u = Connection::connect(unreachable, {});
  EXPECT_EQ(u.error.text.rfind("dial: through jump server: ", 0), 0u) << u.error.text;
}

TEST(Connect, KeepaliveClosesASilentServer) {
  SshdFixture sshd(only({"ed25519"}));
  sshd.start();
  // The proxy can stop the traffic without closing a socket, which is how a server that has gone
  // silent looks to the client. The pin still holds, as the bytes come from the same sshd.
  vltest::TcpProxy proxy(sshd.port());
  Config c = keyConfig(sshd);
  c.port = proxy.port();
  // With 2 s between checks, the 5 s wait below spans at least two of them.
  c.keepAliveSec = 2;
  ConnectResult o = Connection::connect(c, {});
  ASSERT_TRUE(o.conn) << o.error.text;
  // OpenSSH refuses the keepalive request: a refusal is an answer, the connection stays
  EXPECT_FALSE(o.conn->waitEnded(std::chrono::milliseconds(5000)));
  EXPECT_TRUE(o.conn->isOpen());
  // Taken before the pause, so the measured time cannot come out too short.
  auto paused = Clock::now();
  proxy.pause();
  ASSERT_TRUE(o.conn->waitEnded(std::chrono::seconds(30)));
  double s = std::chrono::duration<double>(Clock::now() - paused).count();
  // The lower bound rules out a connection dropped by the pause itself. The upper one is 2 * 2 + 3
  // = 7 s: two intervals and 3 s to spare.
  EXPECT_GE(s, 1.0);
  EXPECT_LE(s, 2 * 2 + 3.0);
  EXPECT_FALSE(o.conn->isOpen());
  // Once the connection has ended, run must refuse the job and not wait for a loop that will not
  // take it.
  EXPECT_FALSE(o.conn->run([](ssh_session) {}));
  o.conn->close();
  proxy.resume();
}

// The server's answer came while the I/O thread was busy elsewhere: it sits unread when the
// next keepalive check is due, and still counts as an answer.
TEST(Connect, KeepaliveCountsAnAnswerThatArrivedWhileTheLoopWasBusy) {
  SshdFixture sshd(only({"ed25519"}));
  sshd.start();
  vltest::TcpProxy proxy(sshd.port());
  Config c = keyConfig(sshd);
  c.port = proxy.port();
  // The sleeps below are set against this interval: 1.5 s goes past the first check at 1 s but not
  // the second at 2 s.
  c.keepAliveSec = 1;
  ConnectResult o = Connection::connect(c, {});
  ASSERT_TRUE(o.conn) << o.error.text;
  // the first keepalive goes out and waits in the proxy
  proxy.pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // the loop is held past the next check; meanwhile the request and its answer get through
  ASSERT_TRUE(o.conn->run([&](ssh_session) {
    // Resuming inside the job means the loop cannot read the answer when it arrives. The job lasts
    // from about 1.5 s to 3 s, so the check due at 2 s comes late, with the answer still unread in
    // the socket.
    proxy.resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }));
  // Long enough for the late check and a few more after it.
  EXPECT_FALSE(o.conn->waitEnded(std::chrono::milliseconds(2500)));
  EXPECT_TRUE(o.conn->isOpen());
  o.conn->close();
}

// Oversized limits once overflowed: a time limit of 10^10 s gave a deadline in the past (the
// dial or the handshake timed out at once), a keepalive interval above 2^31-1 s turned negative
// (the connection dropped within a second).
TEST(Connect, OversizedLimitsStillConnectAndStay) {
  SshdFixture sshd(only({"ed25519"}));
  sshd.start();
  // The first value is one more than a signed 32-bit number holds. The second is 10^19 when
  // counted in nanoseconds, above the signed 64-bit limit of about 9.2 * 10^18. The last leaves no
  // room for any addition at all.
  for (int64_t v : {int64_t(1) << 31, int64_t(10000000000), INT64_MAX}) {
    Config c = keyConfig(sshd);
    c.keepAliveSec = v;
    c.timeoutSec = v;
    ConnectResult o = Connection::connect(c, {});
    ASSERT_TRUE(o.conn) << v << ": " << o.error.text;
    // Waits longer than the one second within which a negative interval would have ended the
    // connection.
    EXPECT_FALSE(o.conn->waitEnded(std::chrono::milliseconds(2500))) << v << ": " << o.conn->endReason();
    o.conn->close();
  }
}

TEST(Connect, BrokenServersFailCleanly) {
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"closes at once", ""},
      {"garbage banner", "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"banner, then closes mid-handshake", "SSH-2.0-OpenSSH_9.2\r\n"},
  };
  for (auto& k : cases) {
    Resources before;
    {
      // The server lives in this inner block, so its socket and thread are gone before the second
      // count and cannot pass for leftovers of connect.
      ScriptedServer srv(k.reply);
      Config c;
      c.host = "127.0.0.1";
      c.port = srv.port();
      c.user = "u";
      // A fixed pin is enough, as these replies end before a host key is shown.
      c.pinnedHostKey = "AAAAC3NzaC1lZDI1NTE5AAAAIEn6tCe5YnS9WmFk4f1kNpUIt8+4BpLZNC5TVZaV3pIg";
      c.timeoutSec = 10;
      ConnectResult o = Connection::connect(c, {});
      EXPECT_FALSE(o.conn) << k.name;
      EXPECT_FALSE(o.error.text.empty()) << k.name;
      EXPECT_EQ(o.error.kind, Failure::failed) << k.name;
    }
    Resources after = Resources::settledTo(before);
    EXPECT_EQ(after.fds, before.fds) << k.name;
    EXPECT_EQ(after.threads, before.threads) << k.name;
  }
}

// A handshake that runs out of time says whether the server ever greeted: a port that takes
// the connection and never speaks is not an address that cannot be reached.
TEST(Connect, ATimedOutHandshakeSaysWhetherAGreetingCame) {
  vltest::BlackHole silent;
  // With `stall` the server keeps the connection open after its greeting, so the time limit ends
  // the handshake and not a close from the other side.
  ScriptedServer greetsThenStalls("SSH-2.0-OpenSSH_9.2\r\n", true);
  struct Case {
    const char* name;
    int port;
    // The texts differ only in the part about the greeting; both end in the same timeout words.
    std::string error;
  } cases[] = {
      {"never speaks", silent.port(), "handshake: no SSH greeting from the server: i/o timeout"},
      {"greets, then stalls", greetsThenStalls.port(), "handshake: i/o timeout"},
  };
  for (const Case& k : cases) {
    Config c;
    c.host = "127.0.0.1";
    c.port = k.port;
    c.user = "u";
    c.pinnedHostKey = "AAAAC3NzaC1lZDI1NTE5AAAAIEn6tCe5YnS9WmFk4f1kNpUIt8+4BpLZNC5TVZaV3pIg";
    // Both cases wait out the full limit, so it is kept short.
    c.timeoutSec = 1;
    ConnectResult o = Connection::connect(c, {});
    EXPECT_FALSE(o.conn) << k.name;
    EXPECT_EQ(o.error.text, k.error) << k.name;
  }
}

TEST(Connect, ParallelConnectsAndRacingCloses) {
  SshdFixture sshd(only({"ed25519"}));
  sshd.start();
  Config c = keyConfig(sshd);
  c.keepAliveSec = 1;
  constexpr int kN = 20;
  // Sized in advance so that each thread writes only its own element. No lock is needed, and the
  // joins below make the results visible to this thread.
  std::vector<std::shared_ptr<Connection>> conns(kN);
  std::vector<std::string> errors(kN);
  {
    std::vector<std::thread> ts;
    for (int i = 0; i < kN; ++i)
      ts.emplace_back([&, i] {
        ConnectResult o = Connection::connect(c, {});
        conns[i] = o.conn;
        errors[i] = o.error.text;
      });
    for (auto& t : ts) t.join();
  }
  // Checked only after all threads are joined, as an assertion that left the test earlier would
  // destroy running threads.
  for (int i = 0; i < kN; ++i) ASSERT_TRUE(conns[i]) << errors[i];
  // several closers at once, from different threads
  std::vector<std::thread> ts;
  // Two closers for each of the 20 connections make 40 threads, so closes race both on the same
  // connection and between different ones.
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < 2; ++j) ts.emplace_back([&, i] { conns[i]->close(); });
  for (auto& t : ts) t.join();
  for (auto& cn : conns) EXPECT_FALSE(cn->isOpen());
}
