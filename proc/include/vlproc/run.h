// A bounded run of a child: its input fed, its output and error read together, and a
// whole-group stop at the time limit, so the run always ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vlproc/child.h"

namespace vl::proc {

struct RunLimits {
  // Zero: none.
  std::chrono::milliseconds limit{0};
  // At the limit the group gets SIGTERM, then SIGKILL this much later, and reading stops.
  // Zero: SIGKILL at the limit.
  std::chrono::milliseconds killGrace{2000};
  // Once the child has ended, output quiet this long ends the run although something it
  // started still holds the pipes (a daemon it left behind). Unset: read to end of file.
  std::optional<std::chrono::milliseconds> quietAfterEnd;
  // Output bytes kept; the rest is read and counted only.
  size_t keepOut = static_cast<size_t>(-1);
};

struct RunResult {
  std::string out;
  std::string err;
  size_t outTotal = 0;  // output bytes read, kept or not
  int status = 0;       // the raw wait status
  bool timedOut = false;
};

// Feeds `input` (when the child's input is a pipe; empty input closes it at once) and reads
// its output and error pipes together until both reach end of file and the child has ended,
// within `limits`. The child is reaped at the end. SIGPIPE from an input the child closed is
// ignored.
RunResult runBounded(Child& child, std::string_view input, const RunLimits& limits);

}  // namespace vl::proc
