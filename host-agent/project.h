// Projects: GitHub sign-in and repository list, clone, new project, file search.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vlhost {

// The project folder for a name (directly inside the home folder), or the
// message that refuses it.
struct Target {
  std::string path;
  std::optional<std::string> error;
};
Target target(const std::string& name);

bool validProjectName(const std::string& name);
bool validRepoRef(const std::string& ref);

// An https address the clone may use: scheme https, a host, no user part.
// `written` is the address as it is handed to git; `lastName` the folder name
// the address suggests (last path component without ".git").
struct CloneURL {
  bool ok = false;
  std::string written;
  std::string lastName;
};
CloneURL parseCloneURL(const std::string& raw);

// Lower-cased owner/name of every project's GitHub origin.
std::set<std::string> onServer();

// Best-matching files of a folder for a typed query; empty for an unusable folder.
std::vector<std::string> findFiles(const std::string& dir, const std::string& query, size_t limit);

}  // namespace vlhost
