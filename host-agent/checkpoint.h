// Git checkpoints of an agent's project, taken before each user message.
#pragma once

#include <string>

namespace vlhost {

// The commit id of a fresh checkpoint of the project, or empty text when none
// could be taken. Never fails; waits at most 20 s.
std::string checkpoint(const std::string& projectDir, const std::string& agentId);

}  // namespace vlhost
