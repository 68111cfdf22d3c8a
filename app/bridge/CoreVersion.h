// The connection core's own version text.
#pragma once

#include <QString>

namespace vl::app {

// What vl_version gives, empty when it gives nothing. Direct, on the caller's thread.
QString coreVersion();

}  // namespace vl::app
