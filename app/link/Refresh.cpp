#include "link/HostLink.h"

namespace vl::app {

QCoro::Task<void> HostLink::refresh() {
  if (scanning_) co_return;
  setScanning(true);
  setScanning(false);
}

}  // namespace vl::app
