// The server's distribution, its package manager and its pending system
// updates; the renewal of the GitHub CLI's apt key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.h"

namespace vlhost {

// Unix seconds of the calendar's zero time (1 January of year 1): "never" for checked.
inline constexpr int64_t kZeroTimeUnix = -62135596800;
// The program of the unattended-upgrades package, which runs apt's automatic updates.
inline constexpr const char* kUnattendedUpgrade = "/usr/bin/unattended-upgrade";

struct Distro {
  std::string id, name, version, manager;
  Json toJson() const;
};

struct Updates {
  bool covered = false;
  int total = 0;
  int security = 0;
  std::vector<std::string> names;
  int64_t checked = 0;
  bool restart = false;
  std::string autoUpdates = "unknown";  // "on", "off", "missing" (apt without unattended-upgrades), "unknown"
  std::optional<std::vector<std::string>> unverified;  // null for managers other than apt
  Json toJson() const;
};


Distro readDistro();
Updates systemUpdates(const Distro& d);
int64_t aptChecked();
void noteUnverified(const std::string& aptOutput);
std::vector<std::string> readUnverified();
// nullopt on success, else the text to show.
std::optional<std::string> renewGitHubCLIKey();

// Settings (environment, with these defaults): where the GitHub CLI's keyring
// is published, and the fingerprints its primary keys must have.
std::string ghKeyringUrl();
std::vector<std::string> ghKeyFingerprints();

}  // namespace vlhost
