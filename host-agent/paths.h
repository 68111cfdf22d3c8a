// The home folder, our .vlhost folder in it, and the paths built from them.
#pragma once

#include <string>
#include <string_view>

namespace vlhost {

// $HOME; without it (or empty) the entry of our uid in /etc/passwd, read
// directly; empty when neither gives one.
std::string homeDir();
// The home folder, or die("io", "home folder unknown"): for commands that write files.
std::string requireHome();
std::string vlhostDir();               // <home>/.vlhost
std::string joinPath(std::string_view a, std::string_view b);
// mkdir -p with mode 0700 for every folder it makes; false with errno set on failure
bool makeDirs(const std::string& path);
std::string authorizedKeysPath();      // <home>/.ssh/authorized_keys

}  // namespace vlhost
