// The checks that take too long for a health request: keys written into files,
// website certificates that run out soon, and vulnerable npm packages in local
// projects. They run in a detached "health slow" process and are cached.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "checks.h"

namespace vlhost {

// The cached findings (fresh 6 h, shown up to 30 days) or the placeholder; may
// start a detached refresh.
std::vector<Check> slowChecks(bool fresh);
// Starts "health slow" detached unless one started less than 180 s ago.
void startSlowRefresh();
// The body of "health slow": the three scans, the cache, the marker removed.
void runSlowChecks();

Check leakedKeys();
std::optional<Check> certificates();
std::optional<Check> localPackages();

// True when a line holds an API or private key.
bool lineHasKey(std::string_view line);

}  // namespace vlhost
