/*
 * Finds programs along a search path and edits environment lists of NAME=value strings. Both work
 * on plain strings; only the one-argument search and currentEnvironment read the process's own
 * environment.
 */
#include "vlproc/search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vl::proc {

namespace {

bool isExecutableFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// An entry without "=" is all name, which is how mergeEnvironment tells a removal from a change.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::string findExecutable(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (;;) {
    const size_t colon = searchPath.find(':');
    const std::string_view dir = searchPath.substr(0, colon);
    // Empty and relative entries are skipped, so the result never depends on the current folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string cand(dir);
      if (cand.back() != '/') cand += '/';
      cand += name;
      if (isExecutableFile(cand)) return cand;
    }
    if (colon == std::string_view::npos) return "";
    searchPath.remove_prefix(colon + 1);
  }
}

std::string findExecutable(std::string_view name) {
  const char* path = std::getenv("PATH");
  return findExecutable(name, path ? path : "");
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// Changes apply in order, so a later one for the same name wins. The first match is replaced in
// place and further ones are erased: A=1, B=2, A=3 with A=9 becomes A=9, B=2.
std::vector<std::string> mergeEnvironment(std::vector<std::string> env, const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    const std::string_view name = nameOf(change);
    const bool remove = name.size() == change.size();
    bool placed = false;
    for (auto it = env.begin(); it != env.end();) {
      if (nameOf(*it) != name) {
        ++it;
      } else if (!remove && !placed) {
        *it++ = change;
        placed = true;
      } else {
        it = env.erase(it);
      }
    }
    if (!remove && !placed) env.push_back(change);
  }
  return env;
}

}  // namespace vl::proc
