// Settings check, defaults, address form and the failures that come before any dial.
#include <gtest/gtest.h>

#include "tcp_tools.h"
#include "connection.h"

using namespace vl;

namespace {

Config minimal() {
  Config c;
  c.host = "127.0.0.1";
  c.user = "u";
  c.pinnedHostKey = "AAAAC3NzaC1lZDI1NTE5AAAAIEn6tCe5YnS9WmFk4f1kNpUIt8+4BpLZNC5TVZaV3pIg";
  return c;
}

// A valid uncompressed P-256 point (the generator).
const char* kPoint =
    "BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT+NC4v4af5uO5+tKfA+eFivOM1drMV7Oy7ZAaDe/UfU=";

}  // namespace

TEST(Settings, NormalizeChecksAndDefaults) {
  struct Case {
    const char* name;
    std::function<void(Config&)> edit;
    std::string error;
  } cases[] = {
      {"empty host", [](Config& c) { c.host.clear(); }, "host is required"},
      {"empty user", [](Config& c) { c.user.clear(); }, "user is required"},
      {"host checked before user", [](Config& c) { c.host.clear(); c.user.clear(); }, "host is required"},
      {"jump with its own jump",
       [](Config& c) {
         c.jump = std::make_unique<Config>(minimal());
         c.jump->jump = std::make_unique<Config>(minimal());
       },
       "a jump server cannot have its own jump server"},
      {"jump without pin",
       [](Config& c) {
         c.jump = std::make_unique<Config>(minimal());
         c.jump->pinnedHostKey.clear();
       },
       "the jump server's identity is not confirmed yet"},
      {"jump's own fields are not checked yet",
       [](Config& c) {
         c.jump = std::make_unique<Config>(minimal());
         c.jump->host.clear();
       },
       ""},
  };
  for (auto& k : cases) {
    Config c = minimal();
    k.edit(c);
    EXPECT_EQ(normalize(c), k.error) << k.name;
  }
  Config c = minimal();
  ASSERT_EQ(normalize(c), "");
  EXPECT_EQ(c.port, 22);
  EXPECT_EQ(c.network, "system");
  EXPECT_EQ(c.auth, "none");
  EXPECT_EQ(c.keepAliveSec, 20);
  EXPECT_EQ(c.timeoutSec, 15);
  Config k = minimal();
  k.port = 2222;
  k.keepAliveSec = 3;
  k.timeoutSec = 4;
  k.auth = "key";
  ASSERT_EQ(normalize(k), "");
  EXPECT_EQ(k.port, 2222);
  EXPECT_EQ(k.keepAliveSec, 3);
  EXPECT_EQ(k.timeoutSec, 4);
  EXPECT_EQ(k.auth, "key");
}

TEST(Settings, AddressFormAndQuoting) {
  EXPECT_EQ(addressOf("::1", 2222), "[::1]:2222");
  EXPECT_EQ(addressOf("fe80::1%eth0", 22), "[fe80::1%eth0]:22");
  EXPECT_EQ(addressOf("example.org", 22), "example.org:22");
  EXPECT_EQ(addressOf("10.0.0.1", 65535), "10.0.0.1:65535");
  EXPECT_EQ(quoted("Password"), "\"Password\"");
  EXPECT_EQ(quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

TEST(Settings, HostKeyAlgorithmsFollowThePinnedType) {
  // ssh-rsa key (2048 bit, generated for this test)
  std::string rsa =
      "AAAAB3NzaC1yc2EAAAADAQABAAABAQC7vbqajDw8/FCdyUlk5a6RZhoUw1X2FhT9tvn6Dk0SfqTIojb3d9ZPzuydvK0ktU2yhVEDA3Ve"
      "rOeQwH7IA6CCRtSB6HnLuR1pLY2vTGZAAQFj/RmOAqwPDV3tR+SR4ZSY6PxUzvtkyQZpWyjUoZk/JbAjcpVkTxdGV+q9HAVWmfVH4I0J"
      "Dxol+CvhDjDQyo0sRi7ipl3Snl5rw6DbNmgvsBwLt3lZehUjt5f2RtV6uDlMhOOfS/4yvBdCEx6cFJpJu9k95b2bEpCwwCL19DbVtK8h"
      "1/Md/JQ4IyzPqOeXAJSOgg2b5CLxpL7Qi+BtMoXuR/6PNVx8vyHGTmmvQbTh";
  struct Case {
    std::string pinned, want;
  } cases[] = {
      {minimal().pinnedHostKey, "ssh-ed25519"},
      {rsa, "rsa-sha2-512,rsa-sha2-256"},
      {"not base64 !!", ""},
      {"AAAA", ""},
      {"AAAAC3NzaC1lZDI1NTE5", ""},  // a type name without the key
      {"", ""},
  };
  for (auto& k : cases) EXPECT_EQ(hostKeyAlgorithmsFor(k.pinned), k.want) << k.pinned;
}

TEST(Settings, PinnedKeyComparison) {
  EXPECT_TRUE(sameText("abc", "abc"));
  EXPECT_FALSE(sameText("abc", "abd"));
  EXPECT_FALSE(sameText("abc", "abc="));
  EXPECT_FALSE(sameText("", "a"));
}

// Every one of these fails before any network traffic: the listener sees no connection.
TEST(Settings, FailuresBeforeTheDial) {
  vltest::BlackHole hole;
  auto cfg = [&] {
    Config c = minimal();
    c.port = hole.port();
    c.timeoutSec = 2;
    return c;
  };
  RawSigner declining = [](std::span<const uint8_t>, Bytes&, std::string& e) {
    e = "signing was declined";
    return false;
  };
  struct Case {
    const char* name;
    std::function<void(Config&)> edit;
    RawSigner signer;
    std::string error;
    Failure kind;
  } cases[] = {
      {"no host", [](Config& c) { c.host.clear(); }, {}, "host is required", Failure::failed},
      {"no pin", [](Config& c) { c.pinnedHostKey.clear(); }, {}, "host key is not pinned yet", Failure::unknown},
      {"auth case", [](Config& c) { c.auth = "Password"; }, {}, "unknown auth mode \"Password\"", Failure::failed},
      {"auth quoted", [](Config& c) { c.auth = "a\"b"; }, {}, "unknown auth mode \"a\\\"b\"", Failure::failed},
      {"signer without signer",
       [](Config& c) {
         c.auth = "signer";
         c.signerPublicKey = kPoint;
       },
       {}, "signer auth requested but no signer provided", Failure::failed},
      {"signer key not base64",
       [](Config& c) {
         c.auth = "signer";
         c.signerPublicKey = "%%%";
       },
       declining, "signer public key is not valid base64", Failure::failed},
      {"signer key compressed point",
       [](Config& c) {
         c.auth = "signer";
         c.signerPublicKey = "AmsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKW";
       },
       declining, "signer public key is not a P-256 point", Failure::failed},
      {"key does not parse",
       [](Config& c) {
         c.auth = "key";
         c.privateKeyPEM = "not a key";
       },
       {}, "private key: no key found", Failure::failed},
      {"jump with jump",
       [&](Config& c) {
         c.jump = std::make_unique<Config>(cfg());
         c.jump->jump = std::make_unique<Config>(cfg());
       },
       {}, "a jump server cannot have its own jump server", Failure::failed},
      {"jump without pin",
       [&](Config& c) {
         c.jump = std::make_unique<Config>(cfg());
         c.jump->pinnedHostKey.clear();
       },
       {}, "the jump server's identity is not confirmed yet", Failure::failed},
  };
  for (auto& k : cases) {
    Config c = cfg();
    k.edit(c);
    ConnectResult o = Connection::connect(c, k.signer);
    EXPECT_FALSE(o.conn) << k.name;
    EXPECT_EQ(o.error.text, k.error) << k.name;
    EXPECT_EQ(o.error.kind, k.kind) << k.name;
    EXPECT_EQ(o.hostKey, HostKeyInfo{}) << k.name;
  }
  EXPECT_EQ(hole.accepted(), 0);
}

TEST(Settings, ConnectAppliesTheDefaults) {
  Config seen;
  setDialHookForTests([&](const Config& c) { seen = c; });
  ConnectResult o = Connection::connect(minimal(), {});
  setDialHookForTests({});
  EXPECT_FALSE(o.conn);
  EXPECT_EQ(seen.host, "127.0.0.1");
  EXPECT_EQ(seen.port, 22);
  EXPECT_EQ(seen.network, "system");
  EXPECT_EQ(seen.auth, "none");
  EXPECT_EQ(seen.keepAliveSec, 20);
  EXPECT_EQ(seen.timeoutSec, 15);
}

TEST(Settings, DialFailuresKeepTheirWords) {
  vltest::BlackHole hole;
  int closedPort = 0;
  {
    vltest::BlackHole gone;
    closedPort = gone.port();
  }
  struct Case {
    const char* name;
    std::function<void(Config&)> edit;
    std::string prefix, contains;
  } cases[] = {
      {"refused", [&](Config& c) { c.port = closedPort; }, "dial: ", "connection refused"},
      {"no such host", [](Config& c) { c.host = "no-such-host.invalid"; }, "dial: ", "no such host"},
      {"unknown network", [](Config& c) { c.network = "carrier-pigeon"; }, "dial: unknown network mode carrier-pigeon", ""},
      {"tailnet not started", [](Config& c) { c.network = "tailnet"; }, "dial: built-in tailnet is not started", ""},
      {"silent server", [&](Config& c) {
         c.port = hole.port();
         c.timeoutSec = 1;
       }, "", "timeout"},
  };
  for (auto& k : cases) {
    Config c = minimal();
    c.timeoutSec = 5;
    k.edit(c);
    ConnectResult o = Connection::connect(c, {});
    EXPECT_FALSE(o.conn) << k.name;
    EXPECT_EQ(o.error.text.rfind(k.prefix, 0), 0u) << k.name << ": " << o.error.text;
    EXPECT_NE(o.error.text.find(k.contains), std::string::npos) << k.name << ": " << o.error.text;
    EXPECT_EQ(o.error.kind, Failure::failed) << k.name;
  }
}

TEST(Settings, LoopbackHostsAreThisMachinesOwnNames) {
  for (const char* h : {"localhost", "LocalHost", "localhost.", "127.0.0.1", "127.1.2.3", "::1", "0:0:0:0:0:0:0:1",
                        "::ffff:127.0.0.1"})
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  for (const char* h : {"", "10.0.0.5", "128.0.0.1", "::2", "::ffff:10.0.0.1", "example.com", "localhost.example.com",
                        "127.0.0.1.example.com"})
    EXPECT_FALSE(isLoopbackHost(h)) << h;
}

// Zero or less is the default; anything above a day is cut to a day, so that no deadline or
// timer built from them overflows.
TEST(Settings, LimitsAreKeptInRange) {
  struct Case {
    int64_t given, keepAlive, timeout;
  } cases[] = {
      {0, 20, 15},
      {-1, 20, 15},
      {INT64_MIN, 20, 15},
      {1, 1, 1},
      {86400, 86400, 86400},
      {86401, kMaxLimitSec, kMaxLimitSec},
      {int64_t(1) << 31, kMaxLimitSec, kMaxLimitSec},
      {10000000000, kMaxLimitSec, kMaxLimitSec},
      {INT64_MAX, kMaxLimitSec, kMaxLimitSec},  // 2^63 itself is refused by the reader
  };
  for (auto& k : cases) {
    Config c = minimal();
    c.keepAliveSec = k.given;
    c.timeoutSec = k.given;
    ASSERT_EQ(normalize(c), "") << k.given;
    EXPECT_EQ(c.keepAliveSec, k.keepAlive) << k.given;
    EXPECT_EQ(c.timeoutSec, k.timeout) << k.given;
  }
  EXPECT_EQ(kMaxLimitSec, 86400);
}
