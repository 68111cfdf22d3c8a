#pragma once
// The start every session shares, connect's and the probes': the dial to the target and a
// fresh libssh session on it, in non-blocking mode, reading no configuration or
// known-hosts file (each attempt pins its own key).
#include <libssh/libssh.h>

#include <string>

#include "connection.h"

namespace vl {

struct SessionSetup {
  ssh_session session = nullptr;
  // What libssh reads (SSH_OPTIONS_FD). libssh never closes it: the owner does, after ssh_free.
  int fd = -1;
  // What is left of the dial: the jump connection the stream runs through, if any.
  Transport transport;
};

// The CPU has AES and carry-less multiply instructions (fast AES-GCM).
bool cpuHasAesGcm();
// The cipher order every session offers (both directions), or null for libssh's default.
const char* preferredCiphers();

// Dials the target of `c` (normalized) by `dialBy` and makes its session. `signer` serves a jump
// server's sign-in; `hostKeyAlgorithms`, when not empty, is what the session offers. On failure
// nothing stays open and the text is the caller's answer ("dial: ...").
Error setUpSession(const Config& c, Deadline dialBy, const RawSigner& signer, const std::string& hostKeyAlgorithms,
                   SessionSetup& out);

}  // namespace vl
