// Finding a program on a search path, and the environment handed to a child.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vl::proc {

// The first executable regular file `name` in the ":"-separated `searchPath`, or "". Only
// absolute entries are searched: an empty, "." or relative entry would run whatever the
// current folder holds. A name with "/" is taken as it is, unchecked; an empty name gives "".
std::string findExecutable(std::string_view name, std::string_view searchPath);
// The same on this process's PATH (none when it is unset).
std::string findExecutable(std::string_view name);

// This process's environment, "NAME=value" each.
std::vector<std::string> currentEnvironment();

// `base` with `changes` applied in order: "NAME=value" replaces the entry of that name where
// it stands (and drops later ones: a lookup takes the first) or is added at the end;
// "NAME" alone removes it.
std::vector<std::string> mergeEnvironment(std::vector<std::string> base, const std::vector<std::string>& changes);

}  // namespace vl::proc
