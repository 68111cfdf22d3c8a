#include "sys_calls.h"

#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cstring>

namespace vl {
namespace {

std::atomic<int (*)(unsigned int, int)> g_eventfd{nullptr};
std::atomic<int (*)(int, int, int, int*)> g_socketpair{nullptr};
std::atomic<int (*)(pollfd*, nfds_t, int)> g_poll{nullptr};

}  // namespace

void setSysCallsForTests(const SysCalls& calls) {
  g_eventfd.store(calls.eventfd);
  g_socketpair.store(calls.socketpair);
  g_poll.store(calls.poll);
}

int sysEventfd(unsigned int initval, int flags) {
  auto f = g_eventfd.load(std::memory_order_relaxed);
  return f ? f(initval, flags) : ::eventfd(initval, flags);
}

int sysSocketpair(int domain, int type, int protocol, int sv[2]) {
  auto f = g_socketpair.load(std::memory_order_relaxed);
  return f ? f(domain, type, protocol, sv) : ::socketpair(domain, type, protocol, sv);
}

int sysPoll(pollfd* fds, nfds_t nfds, int timeoutMs) {
  auto f = g_poll.load(std::memory_order_relaxed);
  return f ? f(fds, nfds, timeoutMs) : ::poll(fds, nfds, timeoutMs);
}

std::string sysErrorText(int err) {
  std::string s = strerror(err);
  if (!s.empty()) s[0] = char(tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace vl
