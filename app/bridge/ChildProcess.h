// Local child processes for This Computer: the process library's children (launched from an
// argument vector, each in a process group of its own, waited on with a pidfd or, where the
// kernel refuses pidfds, looked at every kReapPollInterval), with what the bridge reads from
// them as Qt bytes and text. No shell line is built here.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

#include "vlproc/child.h"
#include "vlproc/run.h"

namespace vl::app {

// The process facility's launch failure (not a VLError): carries the errno.
using LaunchError = vl::proc::LaunchError;
using ChildSpec = vl::proc::Spec;
using ChildProcess = vl::proc::Child;
using vl::proc::kReapPollInterval;
using vl::proc::terminationCode;

// The timeout for a poll that also waits for `child`'s end: `waitMs` (-1: none), cut to
// kReapPollInterval while the child runs without a pidfd.
inline int childPollTimeout(const ChildProcess& child, int waitMs) { return vl::proc::pollTimeout(child, waitMs); }

namespace detail {
using vl::proc::detail::setPidfdRefused;
}  // namespace detail

// Text from a child: UTF-8 with invalid sequences replaced by U+FFFD.
QString decodeChildText(const QByteArray& bytes);

// What a bounded run of a child gave.
struct BoundedRun {
  QByteArray out;
  QByteArray err;
  int status = 0;
  bool timedOut = false;
};

// Grace between the terminate request at the limit and the forced kill.
inline constexpr std::chrono::milliseconds kKillGrace{2000};

// Feeds `input` (when the child's stdin is a pipe) and reads its output and error pipes
// together until both reach end of file and the child has ended. When that has not
// happened by `limit`, the child's group gets SIGTERM; kKillGrace later it gets SIGKILL and
// reading stops, so the run always ends. SIGPIPE from an input the child closed is ignored.
BoundedRun runBounded(ChildProcess& child, const QByteArray& input, std::chrono::milliseconds limit);

// Writes all bytes to a pipe, blocking; a reader that went away gives false, never SIGPIPE.
inline bool writeAllToPipe(int fd, const char* data, size_t len) { return vl::proc::writeAll(fd, data, len); }

}  // namespace vl::app
