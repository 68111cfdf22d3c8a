#include "bridge/CoreShutdown.h"

#include <algorithm>
#include <chrono>

#include "bridge/CoreQueue.h"
#include "bridge/SSHConnection.h"
#include "bridge/ShellSession.h"
#include "vl_core.h"

namespace vl::app {

void beginQuit() { ShellSession::dropOutputForQuit(); }

bool shutDownCore(int timeoutMs) {
  beginQuit();
  SSHConnection::closeAllForQuit();
  vl_tailnet_stop();
  // the work left returns now, its connection gone, and the threads end with it; each
  // shell's own thread in the core ends after it has delivered the shell's end
  const auto start = std::chrono::steady_clock::now();
  const bool queueDone = coreQueue()->waitForDone(timeoutMs);
  const auto left = std::chrono::milliseconds(timeoutMs) -
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ShellSession::waitForCoreReleases(std::max(left, std::chrono::milliseconds(0))) && queueDone;
}

}  // namespace vl::app
