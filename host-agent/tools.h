// The developer tools on the server: versions from one login-shell probe,
// newer releases from the npm registry, and the tools page's rows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json.h"
#include "updates.h"

namespace vlhost {

struct ToolRow {
  const char* id;
  const char* name;
  const char* kind;
  const char* program;
  const char* versionCommand;
  const char* aptPackage;
  const char* dnfPackage;
  const char* service;
};
extern const std::vector<ToolRow> kToolTable;

struct ToolUpdate {
  std::string id, name, installed, latest, command;
  Json toJson() const;
};

struct ToolState {
  std::string id, name, kind;
  bool installed = false;
  std::string version, running, package, latest, update;
  Json toJson() const;
};

std::string toolProbeScript();
std::map<std::string, std::string> installedVersions();
std::string shortVersion(const std::string& text);
bool newer(const std::string& a, const std::string& b);
std::map<std::string, std::string> npmGlobals();
std::map<std::string, std::string> npmLatest(const std::vector<std::string>& names);
std::string npmUpdate(const std::string& name);
bool validNpmName(const std::string& name);
std::vector<ToolUpdate> toolUpdates(const std::map<std::string, std::string>& installed);

struct ToolsData {
  int64_t at = 0;
  std::map<std::string, std::string> installed;
  std::vector<ToolUpdate> updates;
};
ToolsData toolsState(bool fresh);
std::vector<ToolState> listTools(const Distro& d, bool fresh);

// The npm registry's base address (a setting; npm's public registry by default).
std::string npmRegistry();

}  // namespace vlhost
