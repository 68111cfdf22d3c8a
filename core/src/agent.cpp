/*
 * Answers ssh-agent requests inside the process over a socketpair. The constructor makes both
 * ends; one is handed out through takeClientFd, and serveOne reads a length-prefixed request from
 * the other and writes one reply. Listing yields the signer's single key, and a sign request for
 * that key goes to the signer. The failure reply has no room for a reason, so the signer's error
 * text is kept under a mutex for error().
 */
#include "agent.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sys_calls.h"
#include "wire.h"

namespace vl {
namespace {

constexpr uint8_t kFailure = 5;
constexpr uint8_t kRequestIdentities = 11;
constexpr uint8_t kIdentitiesAnswer = 12;
constexpr uint8_t kSignRequest = 13;
constexpr uint8_t kSignResponse = 14;
constexpr uint32_t kMaxMessage = 256 * 1024;

// A stream may deliver the 4 header bytes as 1 and then 3, hence the loop. End of stream or an
// error other than an interrupted call gives false, even midway.
bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

}  // namespace

Agent::Agent(std::shared_ptr<P256Signer> signer) : signer_(std::move(signer)) {
  int p[2];
  if (sysSocketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) {
    // Both descriptors stay -1 here, so the destructor closes nothing.
    setupError_ = "signer: socketpair: " + sysErrorText(errno);
    return;
  }
  server_ = p[0];
  client_ = p[1];
}

Agent::~Agent() {
  if (server_ >= 0) ::close(server_);
  if (client_ >= 0) ::close(client_);
}

// Ownership moves to the caller; the -1 left behind keeps the destructor from closing the
// descriptor a second time.
int Agent::takeClientFd() {
  int f = client_;
  client_ = -1;
  return f;
}

std::string Agent::error() const {
  std::lock_guard<std::mutex> l(mu_);
  return error_;
}

bool Agent::serveOne() {
  uint8_t hdr[4];
  if (!readAll(server_, hdr, 4)) return false;
  uint32_t len = 0;
  WireReader(hdr).u32(len);
  // Checked before the buffer is allocated, so a length above 262144 never becomes an allocation.
  if (len == 0 || len > kMaxMessage) return false;
  Bytes msg(len);
  if (!readAll(server_, msg.data(), len)) return false;
  Bytes reply;
  const Bytes& blob = signer_->publicKeyBlob();
  WireReader in(msg);
  uint8_t type = 0;
  in.u8(type);
  if (type == kRequestIdentities) {
    reply.push_back(kIdentitiesAnswer);
    appendU32(reply, 1);
    appendSshString(reply, blob);
    appendSshString(reply, std::string_view());
  } else if (type == kSignRequest) {
    std::span<const uint8_t> key, data;
    // The sizes are compared first because std::equal would otherwise read past the end of the
    // blob.
    if (in.string(key) && in.string(data) && key.size() == blob.size() &&
        std::equal(key.begin(), key.end(), blob.begin())) {
      std::string err;
      auto sig = signer_->sign(data, err);
      if (sig) {
        reply.push_back(kSignResponse);
        appendSshString(reply, sig->encoded());
      } else {
        std::lock_guard<std::mutex> l(mu_);
        error_ = err;
      }
    }
  }
  // the data to sign is the session's exchange hash: do not leave it lying around
  explicit_bzero(msg.data(), msg.size());
  // Covers unknown types, malformed requests, other keys and a failed signer. The result is still
  // true if the reply is written.
  if (reply.empty()) reply.push_back(kFailure);
  Bytes out;
  // The length counts the type byte but not itself: a failure goes out as 0 0 0 1 5.
  appendU32(out, uint32_t(reply.size()));
  out.insert(out.end(), reply.begin(), reply.end());
  return writeAll(server_, out.data(), out.size());
}

}  // namespace vl
