// "info" and "repos": what the server is, which tools the user's login shell
// finds, and the git projects, tmux sessions and agents on it.
#include "info.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "agent_state.h"
#include "commands.h"
#include "envfile.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "reply.h"
#include "text.h"
#include "version.h"

namespace vlhost {

namespace {

// One login shell answers every look-up: the user's PATH and profile apply.
constexpr const char* kDetectScript =
    "for t in tmux zellij screen herdr mosh-server git node claude codex gemini opencode aider; do "
    "p=$(command -v \"$t\" 2>/dev/null) && printf 'VLTOOL\\t%s\\t%s\\n' \"$t\" \"$p\"; done\n"
    "for t in claude codex; do command -v \"$t\" >/dev/null 2>&1 && printf 'VLVER\\t%s\\t%s\\n' "
    "\"$t\" \"$(\"$t\" --version 2>/dev/null | head -1)\"; done; true";

constexpr size_t kMaxToolLine = 64 * 1024;
constexpr int kGitWorkers = 8;

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A key counts when the env file holds a non-empty value for it, else when our
// own environment does.
bool haveKey(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  if (it != env.end() && !it->second.empty()) return true;
  const char* v = std::getenv(name.c_str());
  return v && *v;
}

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string baseName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "" : "/";
  size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string parentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::vector<std::string> tmuxSessions() {
  RunResult r = quietStdout("", std::chrono::seconds(15), "tmux", {"list-sessions", "-F", "#{session_name}"});
  std::vector<std::string> names;
  if (r.error) return names;
  std::string text = trim(r.output);
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return names;
}

}  // namespace

std::map<std::string, Tool> parseToolLines(const std::string& text) {
  std::map<std::string, Tool> tools;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t len = (nl == std::string::npos ? text.size() : nl) - start;
    if (len > kMaxToolLine) break;  // a line too long for the reader ends the reading
    std::string line = text.substr(start, len);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();

    size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    std::string kind = line.substr(0, t1);
    std::string name = line.substr(t1 + 1, t2 - t1 - 1);
    std::string value = line.substr(t2 + 1);
    if (kind == "VLTOOL") {
      // aliases, functions and built-ins print no absolute path
      if (!value.empty() && value[0] == '/') tools[name].path = value;
    } else if (kind == "VLVER") {
      tools[name].version = trim(value);
    }
  }
  return tools;
}

std::map<std::string, Tool> detectTools() {
  return parseToolLines(loginRun(std::chrono::seconds(20), kDetectScript));
}

Json toolJson(const Tool& t) {
  Json j = Json::object();
  j["path"] = t.path;
  if (!t.version.empty()) j["version"] = t.version;
  return j;
}

bool claudeSignedIn(const std::string& home) {
  if (fileExists(joinPath(joinPath(home, ".claude"), ".credentials.json"))) return true;
  auto env = loadEnv();
  return haveKey(env, "ANTHROPIC_API_KEY") || haveKey(env, "CLAUDE_CODE_OAUTH_TOKEN");
}

bool codexSignedIn(const std::string& home) {
  if (fileExists(joinPath(joinPath(home, ".codex"), "auth.json"))) return true;
  return haveKey(loadEnv(), "OPENAI_API_KEY");
}

Json infoReply() {
  std::string home = homeDir();
  Map tools;
  for (const auto& [name, tool] : detectTools()) tools[name] = toolJson(tool);
  Json keys = Json::array();
  for (const auto& k : envNames()) keys.push_back(k);
  Map signedIn{{"claude", claudeSignedIn(home)}, {"codex", codexSignedIn(home)}};
  Map reply{
      {"arch", kArch},
      {"home", home},
      {"host", hostName()},
      {"ok", true},
      {"os", kOS},
      {"signedIn", Json(signedIn)},
      {"storedKeys", keys},
      {"tools", Json(tools)},
      {"version", kVersion},
  };
  return Json(reply);
}

Json reposReply() {
  std::vector<std::string> dirs;
  for (const auto& g : gitDirs(homeDir())) dirs.push_back(parentDir(g));

  struct Repo {
    std::string path, branch;
    int dirty = 0;
  };
  std::vector<Repo> repos(dirs.size());
  // A fixed pool of workers: at most eight projects have git work in flight.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < dirs.size();)
      repos[i] = Repo{dirs[i], branchOf(dirs[i]), dirtyCount(dirs[i])};
  };
  std::vector<std::thread> pool;
  size_t n = std::min<size_t>(kGitWorkers, dirs.size());
  for (size_t i = 0; i < n; i++) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  std::vector<std::pair<std::string, size_t>> order;
  for (size_t i = 0; i < repos.size(); i++) order.emplace_back(lowerAscii(baseName(repos[i].path)), i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  Json list = Json::array();
  for (const auto& [_, i] : order) {
    Json r = Json::object();
    r["path"] = repos[i].path;
    r["branch"] = repos[i].branch;
    r["dirty"] = repos[i].dirty;
    list.push_back(r);
  }
  Json sessions = Json::array();
  for (const auto& s : tmuxSessions()) sessions.push_back(s);
  Json agents = Json::array();
  for (const auto& a : listAgents()) agents.push_back(a.toJson());

  Map reply{{"agents", agents}, {"ok", true}, {"repos", list}, {"sessions", sessions}};
  return Json(reply);
}

int runInfo(const Args&) {
  out(infoReply());
  return 0;
}

int runRepos(const Args&) {
  out(reposReply());
  return 0;
}

}  // namespace vlhost
