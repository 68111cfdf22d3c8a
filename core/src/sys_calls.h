#pragma once
// Test seam: the calls through which the core makes its wake-up descriptors and socketpairs and
// waits in its I/O loops. Nothing but a test changes them; a test swaps in a failing call to see
// that every waiting call still returns, then puts the system's calls back.
#include <poll.h>

#include <string>

namespace vl {

struct SysCalls {
  int (*eventfd)(unsigned int initval, int flags) = nullptr;
  int (*socketpair)(int domain, int type, int protocol, int sv[2]) = nullptr;
  int (*poll)(pollfd* fds, nfds_t nfds, int timeoutMs) = nullptr;
};

// Members left null use the system's call; SysCalls{} restores all three.
void setSysCallsForTests(const SysCalls& calls);

// What the core calls (the system's, unless a test swapped one in).
int sysEventfd(unsigned int initval, int flags);
int sysSocketpair(int domain, int type, int protocol, int sv[2]);
int sysPoll(pollfd* fds, nfds_t nfds, int timeoutMs);

// The system's words for an errno value, starting lower-case ("too many open files").
std::string sysErrorText(int err);

}  // namespace vl
