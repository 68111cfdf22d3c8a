#include "tools.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <re2/re2.h>

#include "cache.h"
#include "file_read.h"
#include "https.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "system.h"
#include "text.h"

namespace vlhost {

using std::chrono::seconds;

const std::vector<ToolRow> kToolTable = {
    {"git", "Git", "Code", "git", "git --version", "git", "git", ""},
    {"gh", "GitHub", "Code", "gh", "gh --version", "gh", "gh", ""},
    {"node", "Node.js", "Languages", "node", "node --version", "nodejs", "nodejs", ""},
    {"bun", "Bun", "Languages", "bun", "bun --version", "", "", ""},
    {"deno", "Deno", "Languages", "deno", "deno --version", "", "", ""},
    {"python3", "Python", "Languages", "python3", "python3 --version", "python3", "python3", ""},
    {"go", "Go", "Languages", "go", "go version", "golang-go", "golang", ""},
    {"rustc", "Rust", "Languages", "rustc", "rustc --version", "rustc", "rust", ""},
    {"java", "Java", "Languages", "java", "java -version 2>&1", "default-jdk", "java-latest-openjdk", ""},
    {"php", "PHP", "Languages", "php", "php --version", "php-cli", "php-cli", ""},
    {"gradle", "Gradle", "Build", "gradle", "gradle --version 2>/dev/null | grep -m1 Gradle", "gradle", "", ""},
    {"docker", "Docker", "Build", "docker", "docker --version", "docker.io", "", "docker"},
    {"nginx", "nginx", "Web", "nginx", "nginx -v 2>&1", "nginx", "nginx", "nginx"},
    {"apache2", "Apache", "Web", "apache2", "apache2 -v 2>/dev/null | head -1", "apache2", "", "apache2"},
    {"caddy", "Caddy", "Web", "caddy", "caddy version", "", "", "caddy"},
    {"pm2", "PM2", "Web", "pm2", "pm2 --version", "", "", ""},
    {"mysql", "MySQL", "Databases", "mysql", "mysql --version", "mysql-server", "mysql-server", "mysql"},
    {"psql", "PostgreSQL", "Databases", "psql", "psql --version", "postgresql", "postgresql-server", "postgresql"},
    {"redis-server", "Redis", "Databases", "redis-server", "redis-server --version", "redis-server", "redis", "redis-server"},
    {"sqlite3", "SQLite", "Databases", "sqlite3", "sqlite3 --version", "sqlite3", "sqlite", ""},
    {"tmux", "tmux", "Terminal", "tmux", "tmux -V", "tmux", "tmux", ""},
    {"claude", "Claude Code", "AI", "claude", "claude --version", "", "", ""},
    {"codex", "Codex", "AI", "codex", "codex --version", "", "", ""},
    {"opencode", "OpenCode", "AI", "opencode", "opencode --version", "", "", ""},
};

namespace {

struct UpdateRow {
  const char* id;
  const char* name;
  const char* package;
  const char* command;
};
const UpdateRow kUpdateTable[] = {
    {"claude", "Claude Code", "@anthropic-ai/claude-code", "claude update"},
    {"codex", "Codex", "@openai/codex", "npm install -g @openai/codex@latest"},
    {"opencode", "OpenCode", "opencode-ai", "opencode upgrade"},
    {"bun", "Bun", "bun", "bun upgrade"},
    {"deno", "Deno", "deno", "deno upgrade"},
    {"pm2", "PM2", "pm2", "npm install -g pm2@latest"},
};

// where each global package was found, for the sudo test of its update command
std::map<std::string, std::string>& packageRoots() {
  static std::map<std::string, std::string> roots;
  return roots;
}

std::string replaceFirst(std::string s, const std::string& from, const std::string& to) {
  size_t p = s.find(from);
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// A counting limit for the parallel look-ups.
class Limit {
 public:
  explicit Limit(int n) : free_(n) {}
  void take() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return free_ > 0; });
    --free_;
  }
  void give() {
    std::lock_guard<std::mutex> g(m_);
    ++free_;
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int free_;
};

}  // namespace

Json ToolUpdate::toJson() const {
  Json j;
  j["id"] = id;
  j["name"] = name;
  j["installed"] = installed;
  j["latest"] = latest;
  j["command"] = command;
  return j;
}

Json ToolState::toJson() const {
  Json j;
  j["id"] = id;
  j["name"] = name;
  j["kind"] = kind;
  j["installed"] = installed;
  j["version"] = version;
  if (!running.empty()) j["running"] = running;
  if (!package.empty()) j["package"] = package;
  if (!latest.empty()) j["latest"] = latest;
  if (!update.empty()) j["update"] = update;
  return j;
}

std::string npmRegistry() {
  const char* v = std::getenv("VLHOST_NPM_REGISTRY");
  std::string base = v && *v ? v : "https://registry.npmjs.org/";
  if (base.back() != '/') base += '/';
  return base;
}

std::string toolProbeScript() {
  std::string s;
  for (const auto& r : kToolTable) {
    s += "if command -v ";
    s += r.program;
    s += " >/dev/null 2>&1; then printf 'VLT\\t";
    s += r.id;
    s += "\\t%s\\n' \"$( (";
    s += r.versionCommand;
    s += ") 2>/dev/null | head -1)\"; fi; ";
  }
  return s + "true";
}

// Which tools the login shell finds now, without asking any for its version: one quick run.
std::set<std::string> presentTools() {
  std::string script;
  for (const auto& r : kToolTable) {
    script += "command -v ";
    script += r.program;
    script += " >/dev/null 2>&1 && printf 'VLP\\t%s\\n' ";
    script += r.id;
    script += "; ";
  }
  std::set<std::string> out;
  std::istringstream in(loginRun(seconds(20), script + "true"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VLP\t", 0) == 0) out.insert(line.substr(4));
  return out;
}

std::map<std::string, std::string> installedVersions() {
  std::map<std::string, std::string> out;
  std::string text = loginRun(seconds(40), toolProbeScript());
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 65536) break;
    size_t t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos || line.substr(0, t1) != "VLT") continue;
    out[line.substr(t1 + 1, t2 - t1 - 1)] = shortVersion(trim(line.substr(t2 + 1)));
  }
  return out;
}

std::string shortVersion(const std::string& text) {
  std::string field;
  auto check = [&](std::string f) -> std::optional<std::string> {
    auto strip = [](char c) { return c == 'v' || c == ',' || c == '(' || c == ')' || c == '"'; };
    size_t b = 0, e = f.size();
    while (b < e && strip(f[b])) ++b;
    while (e > b && strip(f[e - 1])) --e;
    f = f.substr(b, e - b);
    if (!f.empty() && f[0] >= '0' && f[0] <= '9' && f.find('.') != std::string::npos) return f;
    return std::nullopt;
  };
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (c == ' ' || c == '/' || c == '\t') {
      if (!field.empty())
        if (auto v = check(field)) return *v;
      field.clear();
    } else {
      field += c;
    }
  }
  // Structured output (a JSON line, say) is some other answer than a version line: the
  // version is not known then, rather than a cut of that text.
  if (!text.empty() && (text[0] == '{' || text[0] == '[')) return "";
  return text.size() > 40 ? text.substr(0, 40) : text;
}

bool newer(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& v) { return splitOn(v, '.'); };
  auto value = [](std::string part) -> long long {
    part = part.substr(0, part.find('-'));
    size_t v = part.find_first_not_of('v');
    part = v == std::string::npos ? "" : part.substr(v);
    if (part.empty()) return 0;
    long long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
      if (n > (1LL << 60)) n = 1LL << 60;
    }
    return n;
  };
  auto pa = parts(a), pb = parts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    long long va = i < pa.size() ? value(pa[i]) : 0;
    long long vb = i < pb.size() ? value(pb[i]) : 0;
    if (va != vb) return va > vb;
  }
  return false;
}

bool validNpmName(const std::string& name) {
  static const RE2 re("^(@[a-z0-9._-]+/)?[a-z0-9._-]+$");
  return RE2::FullMatch(name, re);
}

std::map<std::string, std::string> npmGlobals() {
  std::string home = homeDir();
  std::vector<std::string> folders;
  for (const auto& raw : readLines(joinPath(home, ".npmrc"))) {
    std::string line = trim(raw);
    size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)) != "prefix") continue;
    std::string v = trim(line.substr(eq + 1));
    v = replaceFirst(v, "~", home);
    v = replaceFirst(v, "${HOME}", home);
    folders.push_back(joinPath(joinPath(v, "lib"), "node_modules"));
  }
  if (const char* p = std::getenv("NPM_CONFIG_PREFIX")) folders.push_back(joinPath(joinPath(p, "lib"), "node_modules"));
  folders.push_back(joinPath(joinPath(joinPath(home, ".npm-global"), "lib"), "node_modules"));
  folders.push_back("/usr/local/lib/node_modules");
  folders.push_back("/usr/lib/node_modules");

  std::map<std::string, std::string> found;
  auto take = [&](const std::string& name, const std::string& pkgDir, const std::string& root) {
    auto text = readFile(joinPath(pkgDir, "package.json"));
    if (!text) return;
    auto j = parseJson<nlohmann::json>(*text);
    if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return;
    std::string v = j["version"];
    if (v.empty()) return;
    auto it = found.find(name);
    if (it != found.end() && !newer(v, it->second)) return;
    found[name] = v;
    packageRoots()[name] = root;
  };
  for (const auto& root : folders) {
    for (const auto& entry : listDir(root)) {
      if (entry[0] == '.' || entry == "npm" || entry == "corepack") continue;
      std::string path = joinPath(root, entry);
      if (entry[0] == '@') {
        for (const auto& inner : listDir(path)) take(entry + "/" + inner, joinPath(path, inner), root);
      } else {
        take(entry, path, root);
      }
    }
  }
  return found;
}

std::map<std::string, std::string> npmLatest(const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  std::mutex m;
  Limit limit(6);
  std::vector<std::thread> tasks;
  std::string base = npmRegistry();
  for (const auto& name : names) {
    if (!validNpmName(name)) continue;
    tasks.emplace_back([&, name] {
      limit.take();
      std::string path = replaceFirst(name, "/", "%2F");
      HttpResponse resp;
      auto err = httpsGet(base + path + "/latest", seconds(10), 1048576, resp);
      limit.give();
      if (err || resp.status != 200 || resp.truncated) return;
      auto j = parseJson<nlohmann::json>(resp.body);
      if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return;
      std::string v = j["version"];
      if (v.empty()) return;
      std::lock_guard<std::mutex> g(m);
      out[name] = v;
    });
  }
  for (auto& t : tasks) t.join();
  return out;
}

std::string npmUpdate(const std::string& name) {
  std::string cmd = "npm install -g " + name + "@latest";
  auto it = packageRoots().find(name);
  if (it != packageRoots().end() && ::access(it->second.c_str(), W_OK) != 0) cmd = "sudo " + cmd;
  return cmd;
}

std::vector<ToolUpdate> toolUpdates(const std::map<std::string, std::string>& installed) {
  auto globals = npmGlobals();
  std::vector<std::string> names;
  for (const auto& row : kUpdateTable) {
    auto it = installed.find(row.id);
    if (it != installed.end() && !it->second.empty()) names.push_back(row.package);
  }
  for (const auto& [name, v] : globals) names.push_back(name);
  auto latest = npmLatest(names);

  std::vector<ToolUpdate> out;
  std::set<std::string> covered;
  for (const auto& row : kUpdateTable) {
    auto i = installed.find(row.id);
    auto l = latest.find(row.package);
    if (i == installed.end() || i->second.empty() || l == latest.end() || l->second.empty()) continue;
    covered.insert(row.package);
    if (!newer(l->second, i->second)) continue;
    std::string cmd = row.command;
    if (cmd.rfind("npm install -g ", 0) == 0) cmd = npmUpdate(row.package);
    out.push_back({row.id, row.name, i->second, l->second, cmd});
  }
  for (const auto& [name, v] : globals) {
    if (covered.count(name)) continue;
    auto l = latest.find(name);
    if (l == latest.end() || l->second.empty() || !newer(l->second, v) || !validNpmName(name)) continue;
    out.push_back({"npm:" + name, name, v, l->second, npmUpdate(name)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ToolUpdate& a, const ToolUpdate& b) { return lowerAscii(a.name) < lowerAscii(b.name); });
  return out;
}

ToolsData toolsState(bool fresh) {
  ToolsData d;
  Json cache;
  if (!fresh && readCache("tools-v2", 43200, cache)) {
    try {
      d.at = cache["at"].get<int64_t>();
      if (cache.contains("installed") && cache["installed"].is_object())
        for (auto it = cache["installed"].begin(); it != cache["installed"].end(); ++it)
          d.installed[it.key()] = it.value().get<std::string>();
      if (cache.contains("updates") && cache["updates"].is_array())
        for (const auto& u : cache["updates"])
          d.updates.push_back({u.value("id", ""), u.value("name", ""), u.value("installed", ""), u.value("latest", ""),
                               u.value("command", "")});
      // A tool installed or removed since then (an agent set up from the app, say) makes
      // the saved list wrong: it holds only while the same tools are there as when it was
      // made ("present"; a list saved without it names its installed tools).
      std::set<std::string> then;
      if (cache.contains("present") && cache["present"].is_array())
        for (const auto& id : cache["present"]) then.insert(id.get<std::string>());
      else
        for (const auto& [id, version] : d.installed) then.insert(id);
      if (then == presentTools()) return d;
    } catch (const std::exception&) {
    }
    d = ToolsData{};
  }
  d.installed = installedVersions();
  // what the quick look finds now, for the next read to compare (a probe cut short by its
  // time limit lacks rows that the look still finds)
  Json present = Json::array();
  for (const auto& id : presentTools()) present.push_back(id);
  d.updates = toolUpdates(d.installed);
  d.at = nowUnix();
  Json updates = Json::array();
  for (const auto& u : d.updates) updates.push_back(u.toJson());
  Json installed = Json::object();
  for (const auto& [k, v] : d.installed) installed[k] = v;
  writeCache("tools-v2",
             Json(Map{{"at", d.at}, {"installed", installed}, {"present", present}, {"updates", updates}}));
  return d;
}

std::vector<ToolState> listTools(const Distro& distro, bool fresh) {
  ToolsData data = toolsState(fresh);
  std::map<std::string, const ToolUpdate*> byId;
  for (const auto& u : data.updates) byId[u.id] = &u;
  std::vector<ToolState> rows(kToolTable.size());
  std::vector<std::thread> tasks;
  for (size_t i = 0; i < kToolTable.size(); ++i) {
    const ToolRow& r = kToolTable[i];
    ToolState& s = rows[i];
    s.id = r.id;
    s.name = r.name;
    s.kind = r.kind;
    auto v = data.installed.find(r.id);
    s.installed = v != data.installed.end();
    if (s.installed) s.version = v->second;
    if (auto u = byId.find(r.id); u != byId.end()) {
      s.latest = u->second->latest;
      s.update = u->second->command;
    }
    s.package = distro.manager == "apt" ? r.aptPackage : distro.manager == "dnf" ? r.dnfPackage : "";
    if (*r.service && s.installed)
      tasks.emplace_back([&s, service = std::string(r.service)] {
        s.running = quiet("", seconds(5), "systemctl", {"is-active", service}).output;
      });
  }
  for (auto& t : tasks) t.join();
  return rows;
}

}  // namespace vlhost
