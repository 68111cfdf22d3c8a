// Pieces of the fs and git groups that tests (and each other) reach directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlhost {

// Lexical path cleaning: repeated separators, "." and ".." resolved without
// touching the disk; "" becomes ".", a rooted ".." stays at "/".
std::string cleanPath(std::string_view p);

struct GitResult {
  std::string output;                // see the runners
  std::optional<std::string> error;  // nullopt when git exited with status 0
  bool killed = false;               // stopped at the time limit
  size_t total = 0;                  // bytes git wrote, also those not kept
};

// Reading runs: stdout only, optional locks and pager off, 20 s.
// At most `keep` bytes of output are kept; the rest is read and dropped.
GitResult gitRun(const std::string& dir, const std::vector<std::string>& args,
                 size_t keep = SIZE_MAX);
// Writing runs: stdout and stderr together, never a prompt, invalid UTF-8 as
// "?" and trimmed. git runs in its own process group, killed whole at the limit.
// A non-empty `input` is git's standard input (else the null device).
GitResult gitRunAll(const std::string& dir, std::chrono::milliseconds limit,
                    const std::vector<std::string>& args, const std::string& input = "");

}  // namespace vlhost
