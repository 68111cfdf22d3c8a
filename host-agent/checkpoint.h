// Git checkpoints of an agent's project, taken before each user message, and
// the undo that puts the working tree back to one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vlhost {

struct GitOut {
  std::string out;                   // stdout, trimmed unless asked otherwise
  std::optional<std::string> error;  // the run's failure
};

// git -C top <args> with the private index and the checkpoint author.
GitOut gitIn(const std::string& top, const std::string& index, const std::vector<std::string>& args,
             bool trimOut = true);

// Records the working tree as refs/vlhost/<agent>/<label>; the error text on failure.
std::optional<std::string> snapshot(const std::string& projectDir, const std::string& agent, const std::string& label,
                                    std::string& commit);

// The commit id of a fresh checkpoint of the project, or empty text when none
// could be taken. Never fails; waits at most checkpointWait().
std::string checkpoint(const std::string& projectDir, const std::string& agentId);
std::chrono::milliseconds checkpointWait();
std::chrono::milliseconds& checkpointWaitSetting();  // 20 s; tests shorten it

// Keeps the last `keep` refs of the agent in name order.
void pruneCheckpoints(const std::string& top, const std::string& agent, size_t keep);

// Takes a safety checkpoint, then restores the tree of `commit`; `saved` is the
// safety checkpoint's id. The error text on failure.
std::optional<std::string> undoTo(const std::string& projectDir, const std::string& agent, const std::string& commit,
                                  std::string& saved);

}  // namespace vlhost
