// Host-key and password probes: one short handshake each, never a sign-in with a secret.
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "vlcore/connection.h"
#include "vlcore/ops.h"

namespace vl {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTimeout = "handshake: i/o timeout";

// One libssh session on the caller's thread, driven in non-blocking mode so that the whole
// handshake is bounded by one deadline (libssh's own timeout applies per wait).
class ProbeSession {
 public:
  // Takes over the transport: a plain TCP socket goes to libssh directly (nothing to pump for
  // a session that lives on this thread); a jump server's stream stays on its socketpair.
  ProbeSession(const Config& c, Transport& t) : t_(t) {
    if (t.pumpFd >= 0) {
      ::close(t.fd);
      ::close(t.peerFd);
      t.fd = t.pumpFd;
      t.pumpFd = t.peerFd = -1;
    }
    fd_ = t.fd;
    s_ = ssh_new();
    if (!s_) return;
    int verbosity = SSH_LOG_NOLOG;
    bool no = false;
    unsigned int port = unsigned(c.port);
    ssh_options_set(s_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s_, SSH_OPTIONS_HOST, c.host.c_str());
    ssh_options_set(s_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s_, SSH_OPTIONS_USER, c.user.c_str());
    ssh_options_set(s_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    socket_t fd = fd_;
    ssh_options_set(s_, SSH_OPTIONS_FD, &fd);
    ssh_set_blocking(s_, 0);
  }
  ~ProbeSession() {
    if (s_) {
      ssh_disconnect(s_);
      ssh_free(s_);
    }
    // libssh never closes a descriptor given through SSH_OPTIONS_FD
    t_.closeAll();
  }
  ProbeSession(const ProbeSession&) = delete;
  ProbeSession& operator=(const ProbeSession&) = delete;

  ssh_session get() const { return s_; }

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
      if (ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) ev |= POLLOUT;
      pollfd p{fd_, ev, 0};
      int n = poll(&p, 1, int(left > 1000 ? 1000 : left));
      if (n < 0 && errno != EINTR) return true;
    }
  }

  std::string error(const char* fallback) const {
    std::string e = s_ ? ssh_get_error(s_) : "";
    return e.empty() ? fallback : e;
  }

  HostKeyInfo presentedKey() const {
    ssh_key k = nullptr;
    if (ssh_get_server_publickey(s_, &k) != SSH_OK || !k) return {};
    HostKeyInfo h = describeKey(k);
    ssh_key_free(k);
    h.pinned = false;
    return h;
  }

 private:
  Transport& t_;
  ssh_session s_ = nullptr;
  int fd_ = -1;
};

// `s` comes from normalize: above 0 and at most kMaxLimitSec, so the sum cannot overflow.
Deadline secondsFromNow(int64_t s) { return Clock::now() + std::chrono::seconds(s); }

}  // namespace

HostKeyProbe fetchHostKey(const Config& config, const RawSigner& signer) {
  HostKeyProbe r;
  Config c = config;
  if (std::string e = normalize(c); !e.empty()) {
    wipeSecrets(c);
    r.error = e;
    return r;
  }
  Transport t;
  Error d = dialTarget(secondsFromNow(c.timeoutSec), signer, c, t);
  if (d) {
    wipeSecrets(c);
    t.closeAll();
    r.error = "dial: " + d.text;
    return r;
  }
  ProbeSession ps(c, t);
  wipeSecrets(c);
  if (!ps.get()) {
    r.error = "cannot create an SSH session";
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
  if (!inTime) r.error = kTimeout;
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
  Transport t;
  // no signer: a jump server that wants the device key cannot be used for this probe
  Error d = dialTarget(secondsFromNow(c.timeoutSec), RawSigner{}, c, t);
  if (d) {
    wipeSecrets(c);
    t.closeAll();
    r.error = "dial: " + d.text;
    return r;
  }
  ProbeSession ps(c, t);
  std::string pinned = c.pinnedHostKey;
  wipeSecrets(c);
  if (!ps.get()) {
    r.error = "cannot create an SSH session";
    return r;
  }
  Deadline by = secondsFromNow(c.timeoutSec);
  int rc = SSH_ERROR;
  if (!ps.drive(by, SSH_AGAIN, [&] { return ssh_connect(ps.get()); }, rc)) {
    r.error = kTimeout;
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
