#include "checkpoint.h"

namespace vlhost {

// Checkpoints are not taken yet: every user message goes on without one.
std::string checkpoint(const std::string&, const std::string&) { return ""; }

}  // namespace vlhost
