#include "bridge/CoreShutdown.h"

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
  // the work left returns now, its connection gone; the threads end with it
  return coreQueue()->waitForDone(timeoutMs);
}

}  // namespace vl::app
