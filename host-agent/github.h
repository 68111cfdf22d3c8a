// GitHub's security settings for the server's projects, through gh.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "json.h"

namespace vlhost {

struct RepoSecurity {
  std::string repo, path;
  bool alerts = false, fixes = false;
  int open = -1;
  bool canChange = false;
  std::string problem;
  Json toJson() const;
};

std::map<std::string, std::string> reposOnServer();
std::vector<RepoSecurity> gitHubSecurity(const std::string& gh, const std::string& filter);

// "health github" [-fresh] and "health dependabot" -repo: print the reply
// (or die) and return the exit status.
int healthGithub(bool fresh);
int healthDependabot(const std::string& repo);

}  // namespace vlhost
