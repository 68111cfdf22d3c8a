// One coding-agent provider as the server page offers it for installing.
#pragma once

#include <QString>

namespace vl::app {

struct ProviderPack {
  QString name;     // shown while it installs
  QString install;  // the shell command that installs its command-line tool on a server

  bool operator==(const ProviderPack&) const = default;
};

}  // namespace vl::app
