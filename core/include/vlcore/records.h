#pragma once
// The JSON records that cross the core's C interface. The C layer reads the
// request records and writes the reply records; the engine only sees these
// structs. Field order is the order the records are written in.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vl {

// Connection settings. Defaults are applied by the engine (an absent, empty or
// 0 field means "use the default"); the reader leaves absent/null fields zero.
struct Config {
  std::string host;
  int64_t port = 0;
  std::string user;
  std::string network;
  std::string auth;
  std::string password;
  std::string privateKeyPEM;
  std::string passphrase;
  std::string signerPublicKey;
  std::string pinnedHostKey;
  // One jump server, or none. A value member: copying a Config copies its jump.
  std::unique_ptr<Config> jump;
  int64_t keepAliveSec = 0;
  int64_t timeoutSec = 0;

  Config() = default;
  Config(const Config& o) { *this = o; }
  Config(Config&&) noexcept = default;
  Config& operator=(const Config& o) {
    if (this == &o) return *this;
    host = o.host;
    port = o.port;
    user = o.user;
    network = o.network;
    auth = o.auth;
    password = o.password;
    privateKeyPEM = o.privateKeyPEM;
    passphrase = o.passphrase;
    signerPublicKey = o.signerPublicKey;
    pinnedHostKey = o.pinnedHostKey;
    jump = o.jump ? std::make_unique<Config>(*o.jump) : nullptr;
    keepAliveSec = o.keepAliveSec;
    timeoutSec = o.timeoutSec;
    return *this;
  }
  Config& operator=(Config&&) noexcept = default;
};

// A server's host key as presented. All texts empty and pinned false when
// nothing was recorded.
struct HostKeyInfo {
  std::string type;         // wire type name, e.g. "ssh-ed25519"
  std::string fingerprint;  // "SHA256:" + unpadded base64 of the digest
  std::string key;          // padded base64 of the wire encoding
  bool pinned = false;

  bool operator==(const HostKeyInfo&) const = default;
};

// Options of one shell or command stream (defaults applied by the engine).
struct ShellOptions {
  std::string term;
  int64_t cols = 0;
  int64_t rows = 0;
  std::string command;
  // Environment requests, in the order given; a name given twice keeps its last value.
  std::vector<std::pair<std::string, std::string>> env;
  bool noPty = false;
};

struct TailnetConfig {
  std::string stateDir;
  std::string hostname;
  std::string authKey;
  bool ephemeral = false;
};

struct TailnetStatus {
  bool running = false;
  std::string state;
  std::string authURL;           // left out of the reply when empty
  std::vector<std::string> ips;  // left out of the reply when empty

  bool operator==(const TailnetStatus&) const = default;
};

}  // namespace vl
