// Blocks SIGPIPE on this thread while alive; a SIGPIPE raised meanwhile is consumed, so a
// write to a pipe whose reader went away fails with EPIPE instead of ending the process.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace vl::proc::detail {

class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_, old_;
};

}  // namespace vl::proc::detail
