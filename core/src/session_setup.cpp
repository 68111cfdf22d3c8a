#include "session_setup.h"

#include <unistd.h>

#include <cstdlib>

namespace vl {

Error setUpSession(const Config& c, Deadline dialBy, const RawSigner& signer, const std::string& hostKeyAlgorithms,
                   Feed feed, SessionSetup& out) {
  Transport& t = out.transport;
  if (Error e = dialTarget(dialBy, signer, c, t)) {
    t.closeAll();
    return {"dial: " + e.text};
  }
  if (feed == Feed::direct && t.pumpFd >= 0) {
    ::close(t.fd);
    ::close(t.peerFd);
    t.fd = t.pumpFd;
    t.pumpFd = t.peerFd = -1;
  }
  ssh_session s = ssh_new();
  if (!s) {
    t.closeAll();
    return {"cannot create an SSH session"};
  }
  int verbosity = SSH_LOG_NOLOG;
#ifndef NDEBUG
  // debug builds only: libssh's own trace, which never holds the secrets we pass
  if (const char* v = getenv("VL_SSH_DEBUG"); v && *v) verbosity = atoi(v);
#endif
  bool no = false;
  unsigned int port = unsigned(c.port);
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, c.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, c.user.c_str());
  if (!hostKeyAlgorithms.empty()) ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostKeyAlgorithms.c_str());
  // no file-based identities or known-hosts lookups: this attempt pins its own key
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  socket_t fd = t.fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  t.fd = -1;  // the session reads it now
  ssh_set_blocking(s, 0);
  out.session = s;
  out.fd = fd;
  return {};
}

}  // namespace vl
