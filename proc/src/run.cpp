/*
 * Feeds a child its input while collecting its output and error, all in one poll loop on the
 * calling thread, until the child is reaped and both streams are closed. Each pass checks the end
 * conditions and times first, then waits for a ready descriptor or the next time limit. The
 * lambdas share one read buffer and the result; a descriptor closed in the child drops out of the
 * next poll.
 */
#include "vlproc/run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "sigpipe_guard.h"

namespace vl::proc {

namespace {

using Clock = std::chrono::steady_clock;

// The added 1 makes up for truncation: 0.4 ms left gives 1 rather than 0, so the loop does not
// spin until the time comes. A time 5 ms past gives 0, and the cap keeps the value within int.
int msUntil(Clock::time_point t, Clock::time_point now) {
  if (t == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

RunResult runBounded(Child& child, std::string_view input, const RunLimits& limits) {
  detail::SigpipeGuard guard;
  RunResult run;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = limits.limit.count() > 0 ? start + limits.limit : Clock::time_point::max();
  Clock::time_point killAt = Clock::time_point::max();
  Clock::time_point lastData = start;
  size_t written = 0;
  if (child.inFd() >= 0) {
    // Closing at once gives the child end of file. Otherwise writes must not block, or parent and
    // child could each wait on a full pipe.
    if (input.empty()) child.closeIn();
    else ::fcntl(child.inFd(), F_SETFL, ::fcntl(child.inFd(), F_GETFL) | O_NONBLOCK);
  }
  char buf[65536];
  auto take = [&](std::string& into, ssize_t n) {
    // With keepOut 10 and 100000 bytes read, out holds 10 and outTotal is 100000. Reading goes on
    // past the limit so that the child does not block.
    if (&into == &run.out) {
      run.outTotal += static_cast<size_t>(n);
      if (run.out.size() < limits.keepOut)
        run.out.append(buf, std::min(static_cast<size_t>(n), limits.keepOut - run.out.size()));
    } else {
      into.append(buf, static_cast<size_t>(n));
    }
    lastData = Clock::now();
  };
  auto drainInto = [&](int fd, std::string& into) {
    // Reads what is there now; false at end of file or on an error.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      take(into, n);
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  };
  auto stop = [&] {
    // Whoever still holds the pipes is not waited for any longer; what they wrote so far
    // is kept, up to one pipe's worth each, without waiting for more.
    child.signalGroup(SIGKILL);
    child.closeIn();
    for (auto [fd, into] : {std::pair{child.outFd(), &run.out}, std::pair{child.errFd(), &run.err}}) {
      if (fd < 0) continue;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      for (int i = 0; i < 16 && drainInto(fd, *into); ++i) {
      }
    }
    child.closeOut();
    child.closeErr();
    child.reap();
  };

  for (;;) {
    if (child.pidFd() < 0) child.tryReap();  // no pidfd: fall back to polling the child
    // Neither is enough alone: a child can close its output and run on, or end while a grandchild
    // still holds the pipe.
    if (child.outFd() < 0 && child.errFd() < 0 && child.reaped()) break;
    const Clock::time_point now = Clock::now();
    if (now >= killAt) {
      stop();
      break;
    }
    if (now >= deadline && !run.timedOut) {
      run.timedOut = true;
      if (limits.killGrace.count() > 0) child.signalGroup(SIGTERM);
      // With no grace this is already due on the next pass, which goes straight to SIGKILL.
      killAt = now + limits.killGrace;
      continue;
    }
    Clock::time_point quietUntil = Clock::time_point::max();
    if (child.reaped() && limits.quietAfterEnd) {
      // Counted from the last data read, not from the child's end. Unlike stop(), this way out
      // signals nobody.
      quietUntil = lastData + *limits.quietAfterEnd;
      if (now >= quietUntil) {
        child.closeOut();
        child.closeErr();
        break;
      }
    }
    pollfd fds[4];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1, iPid = -1;
    if (child.outFd() >= 0) fds[iOut = n++] = {child.outFd(), POLLIN, 0};
    if (child.errFd() >= 0) fds[iErr = n++] = {child.errFd(), POLLIN, 0};
    if (child.inFd() >= 0) fds[iIn = n++] = {child.inFd(), POLLOUT, 0};
    if (!child.reaped() && child.pidFd() >= 0) fds[iPid = n++] = {child.pidFd(), POLLIN, 0};
    const Clock::time_point next = std::min(run.timedOut ? killAt : deadline, quietUntil);
    int rc = ::poll(fds, n, pollTimeout(child, msUntil(next, now)));
    if (rc < 0 && errno != EINTR) {
      stop();
      break;
    }
    if (rc <= 0) continue;
    // A hangup also lands here: what is left in the pipe is read first, and only end of file or an
    // error closes it.
    if (iOut >= 0 && fds[iOut].revents && !drainInto(child.outFd(), run.out)) child.closeOut();
    if (iErr >= 0 && fds[iErr].revents && !drainInto(child.errFd(), run.err)) child.closeErr();
    if (iIn >= 0 && fds[iIn].revents) {
      if (fds[iIn].revents & (POLLERR | POLLHUP)) {
        child.closeIn();  // the child stopped reading: the rest is dropped
      } else {
        ssize_t w = ::write(child.inFd(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) child.closeIn();
      }
    }
    if (iPid >= 0 && fds[iPid].revents) child.tryReap();
  }
  child.closeIn();
  run.status = child.status();
  return run;
}

}  // namespace vl::proc
