// Settings check, address form and host-key helpers of connecting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "connection.h"
#include "wire.h"

namespace vl {

std::string normalize(Config& c) {
  if (c.host.empty()) return std::string(kHostRequired);
  if (c.user.empty()) return std::string(kUserRequired);
  if (c.port == 0) c.port = 22;
  if (c.network.empty()) c.network = "system";
  if (c.auth.empty()) c.auth = "none";
  // Zero or less means the default. A day is the most either may be: a larger time limit
  // would overflow the steady clock's deadline, a larger interval the loop's timer.
  if (c.keepAliveSec <= 0) c.keepAliveSec = 20;
  if (c.timeoutSec <= 0) c.timeoutSec = 15;
  c.keepAliveSec = std::min(c.keepAliveSec, kMaxLimitSec);
  c.timeoutSec = std::min(c.timeoutSec, kMaxLimitSec);
  if (c.jump) {
    if (c.jump->jump) return std::string(kJumpHasJump);
    if (c.jump->pinnedHostKey.empty()) return std::string(kJumpNotPinned);
  }
  return {};
}

std::string addressOf(const std::string& host, int64_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

bool isLoopbackHost(const std::string& host) {
  std::string h = host;
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  if (h == "localhost" || h == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

std::string quoted(const std::string& s) {
  std::string o = "\"";
  for (unsigned char ch : s) {
    switch (ch) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      case '\a': o += "\\a"; break;
      case '\b': o += "\\b"; break;
      case '\f': o += "\\f"; break;
      case '\v': o += "\\v"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char b[8];
          snprintf(b, sizeof b, "\\x%02x", ch);
          o += b;
        } else {
          o += char(ch);
        }
    }
  }
  return o + "\"";
}

namespace {

// The type name at the start of a key's wire encoding.
std::string wireTypeName(const Bytes& blob) {
  std::string_view name;
  if (!WireReader(blob).string(name) || name.empty() || name.size() > 64) return {};
  return std::string(name);
}

}  // namespace

std::string hostKeyAlgorithmsFor(const std::string& pinned) {
  auto blob = decodeBase64(pinned);
  if (!blob) return {};
  std::string type = wireTypeName(*blob);
  if (type.empty()) return {};
  ssh_key key = nullptr;
  enum ssh_keytypes_e kt = ssh_key_type_from_name(type.c_str());
  if (kt == SSH_KEYTYPE_UNKNOWN || ssh_pki_import_pubkey_base64(pinned.c_str(), kt, &key) != SSH_OK) return {};
  ssh_key_free(key);
  if (type == "ssh-rsa") return "rsa-sha2-512,rsa-sha2-256";
  return type;
}

HostKeyInfo describeKey(ssh_key key) {
  HostKeyInfo h;
  if (!key) return h;
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64) {
    h.key = b64;
    ssh_string_free_char(b64);
  }
  auto blob = decodeBase64(h.key);
  if (blob) {
    h.type = wireTypeName(*blob);
    unsigned char* hash = nullptr;
    size_t hlen = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
      std::string fp = encodeBase64(std::span<const uint8_t>(hash, hlen));
      while (!fp.empty() && fp.back() == '=') fp.pop_back();
      h.fingerprint = "SHA256:" + fp;
      ssh_clean_pubkey_hash(&hash);
    }
  }
  return h;
}

bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::string& s) {
  if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity());
  s.clear();
}

void wipeSecrets(Config& c) {
  wipe(c.password);
  wipe(c.passphrase);
  wipe(c.privateKeyPEM);
  if (c.jump) wipeSecrets(*c.jump);
}

}  // namespace vl
