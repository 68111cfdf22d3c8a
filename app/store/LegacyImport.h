// The one-time take-over of an older edition's saved servers, which it kept unsealed in
// "hosts.json" in the vault folder.
#pragma once

#include <QString>

#include "store/Clock.h"
#include "store/Vault.h"

namespace vl::app {

inline constexpr const char* kLegacyHostsFile = "hosts.json";
// Where a hosts file that does not decode is set aside, so its servers are not lost.
inline constexpr const char* kUnreadableHostsFile = "hosts.json.unreadable";

// Seals every host of "hosts.json" in `vaultDirectory` that the vault does not hold live
// (a stored live record wins; a tombstoned one is written again), then deletes the file.
// No file, or one that cannot be read: nothing happens. A file that does not decode is
// moved to kUnreadableHostsFile and nothing is imported. Throws the first failure (a stored
// host that does not open, a failed write, a failed deletion); the file then stays.
void importLegacyHosts(const QString& vaultDirectory, Vault& vault, const Clock& clock);

}  // namespace vl::app
