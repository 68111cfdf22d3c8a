#include "session_setup.h"

#include <unistd.h>

#include <cstdlib>
#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace vl {

bool cpuHasAesGcm() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
  const unsigned long want = HWCAP_AES | HWCAP_PMULL;
  return (getauxval(AT_HWCAP) & want) == want;
#else
  return false;
#endif
}

const char* preferredCiphers() {
  // libssh's own list with AES-256-GCM moved to the front. With AES and carry-less multiply in
  // the CPU it costs both ends far less than ChaCha20-Poly1305 (OpenSSH's sshd computes
  // Poly1305 in plain C), so bulk transfers are no longer bound by the server's cipher. Both
  // are AEAD ciphers with 256-bit keys; the set offered is unchanged.
  static const bool aes = cpuHasAesGcm();
  return aes ? "aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,"
               "aes256-ctr,aes192-ctr,aes128-ctr"
             : nullptr;
}

Error setUpSession(const Config& c, Deadline dialBy, const RawSigner& signer, const std::string& hostKeyAlgorithms,
                   SessionSetup& out) {
  Transport& t = out.transport;
  if (Error e = dialTarget(dialBy, signer, c, t)) {
    t.closeAll();
    return {"dial: " + e.text};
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
  if (const char* order = preferredCiphers()) {
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, order);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, order);
  }
  socket_t fd = t.fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  t.fd = -1;  // the session reads it now
  ssh_set_blocking(s, 0);
  out.session = s;
  out.fd = fd;
  return {};
}

}  // namespace vl
