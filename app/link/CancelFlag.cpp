#include "link/CancelFlag.h"

namespace vl::app {

void CancelFlag::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  emit cancelledNow();
}

}  // namespace vl::app
