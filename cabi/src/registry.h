#pragma once
#include "tables.h"
#include "vlcore/ops.h"

namespace vl::cabi {

using Tables = HandleTables<Connection, Shell, Forward>;
// The process-wide tables, created empty on first use and never destroyed (engine
// threads may still report after static destruction has begun).
Tables& tables();

}  // namespace vl::cabi
