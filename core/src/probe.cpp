// Host-key and password probes: one short handshake each, never a sign-in with a secret.
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "connection.h"
#include "session_setup.h"
#include "vlcore/ops.h"

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTimeout = "handshake: i/o timeout";
// Something took the connection but never said a word of SSH: the address answered, so the
// words say so, as the full handshake's do, rather than leave it like an unreachable one.
constexpr std::string_view kNoGreeting = "handshake: no SSH greeting from the server: i/o timeout";

std::string_view timeoutText(ssh_session s) { return s && ssh_get_serverbanner(s) != nullptr ? kTimeout : kNoGreeting; }

// `s` comes from normalize: above 0 and at most kMaxLimitSec, so the sum cannot overflow.
Deadline secondsFromNow(int64_t s) { return Clock::now() + std::chrono::seconds(s); }

// One libssh session on the caller's thread, driven in non-blocking mode so that the whole
// handshake is bounded by one deadline (libssh's own timeout applies per wait).
class ProbeSession {
 public:
  ProbeSession() = default;
  ~ProbeSession() {
    if (set_.session) {
      ssh_disconnect(set_.session);
      ssh_free(set_.session);
    }
    // libssh never closes a descriptor given through SSH_OPTIONS_FD
    if (set_.fd >= 0) ::close(set_.fd);
    set_.transport.closeAll();
  }
  ProbeSession(const ProbeSession&) = delete;
  ProbeSession& operator=(const ProbeSession&) = delete;

  // Dials and makes the session: libssh reads the TCP socket itself, or a jump server's stream
  // on its socketpair.
  Error start(const Config& c, const RawSigner& signer) {
    return setUpSession(c, secondsFromNow(c.timeoutSec), signer, {}, set_);
  }

  ssh_session get() const { return set_.session; }

  // Repeats `step` while it answers `again`, waiting for the transport in between.
  // False when the deadline passed first.
  template <class F>
  bool drive(Deadline deadline, int again, F step, int& rc) {
    for (;;) {
      rc = step();
      if (rc != again) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      short ev = POLLIN;
      if (ssh_get_poll_flags(set_.session) & SSH_WRITE_PENDING) ev |= POLLOUT;
      pollfd p{set_.fd, ev, 0};
      int n = poll(&p, 1, int(left > 1000 ? 1000 : left));
      if (n < 0 && errno != EINTR) return true;
    }
  }

  std::string error(const char* fallback) const {
    std::string e = set_.session ? ssh_get_error(set_.session) : "";
    return e.empty() ? fallback : e;
  }

  HostKeyInfo presentedKey() const {
    ssh_key k = nullptr;
    if (ssh_get_server_publickey(set_.session, &k) != SSH_OK || !k) return {};
    HostKeyInfo h = describeKey(k);
    ssh_key_free(k);
    h.pinned = false;
    return h;
  }

 private:
  SessionSetup set_;
};

}  // namespace

HostKeyProbe fetchHostKey(const Config& config, const RawSigner& signer) {
  HostKeyProbe r;
  Config c = config;
  if (std::string e = normalize(c); !e.empty()) {
    wipeSecrets(c);
    r.error = e;
    return r;
  }
  ProbeSession ps;
  Error started = ps.start(c, signer);
  wipeSecrets(c);
  if (started) {
    r.error = started.text;
    return r;
  }
  // The key exchange is all we need: the session stops there, before any sign-in request.
  int rc = SSH_ERROR;
  bool inTime = ps.drive(secondsFromNow(c.timeoutSec), SSH_AGAIN, [&] { return ssh_connect(ps.get()); }, rc);
  HostKeyInfo k = ps.presentedKey();
  if (!k.key.empty()) {
    r.ok = true;
    r.hostKey = k;
    return r;
  }
  if (!inTime) r.error = timeoutText(ps.get());
  else if (rc != SSH_OK) r.error = ps.error("host presented no key");
  else r.error = "host presented no key";
  return r;
}

PasswordProbe passwordOffered(const Config& config) {
  PasswordProbe r;
  Config c = config;
  if (std::string e = normalize(c); !e.empty()) {
    wipeSecrets(c);
    r.error = e;
    return r;
  }
  if (c.pinnedHostKey.empty()) {
    wipeSecrets(c);
    r.error = kNotPinned;
    return r;
  }
  ProbeSession ps;
  // no signer: a jump server that wants the device key cannot be used for this probe
  Error started = ps.start(c, RawSigner{});
  std::string pinned = c.pinnedHostKey;
  wipeSecrets(c);
  if (started) {
    r.error = started.text;
    return r;
  }
  Deadline by = secondsFromNow(c.timeoutSec);
  int rc = SSH_ERROR;
  if (!ps.drive(by, SSH_AGAIN, [&] { return ssh_connect(ps.get()); }, rc)) {
    r.error = timeoutText(ps.get());
    return r;
  }
  HostKeyInfo k = ps.presentedKey();
  if (!k.key.empty() && !sameText(k.key, pinned)) {
    r.error = kMismatch;
    return r;
  }
  if (rc != SSH_OK || k.key.empty()) {
    // without a finished key exchange the server has not told us anything
    r.error = ps.error("host presented no key");
    return r;
  }
  // Only the "none" request is sent: its refusal lists the methods the server accepts, so no
  // password or answer is ever needed to learn whether one would be asked for.
  if (!ps.drive(by, SSH_AUTH_AGAIN, [&] { return ssh_userauth_none(ps.get(), nullptr); }, rc)) {
    // the key exchange finished, so this is the server's sign-in stage going quiet
    r.ok = true;
    return r;
  }
  r.ok = true;
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
    int methods = ssh_userauth_list(ps.get(), nullptr);
    r.offered = (methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)) != 0;
  }
  return r;
}

}  // namespace vl
