// The environment file: named values for the coding agent, stored as shell
// assignments that both this program and a POSIX shell read to the same values.
// Replies and messages carry names only, never values.
#include <cerrno>

#include "atomic_write.h"
#include "commands.h"
#include "envfile.h"
#include "file_read.h"
#include "flags.h"
#include "json.h"
#include "paths.h"
#include "reply.h"
#include "shell_word.h"
#include "text.h"

namespace vlhost {

namespace {
constexpr size_t kMaxEnvInput = 1 << 20;

void parseEnvLines(const std::vector<std::string>& lines, std::map<std::string, std::string>& into) {
  for (const auto& line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    if (!envFileNameOK(name)) continue;
    into[name] = shellUnquote(std::string_view(line).substr(eq + 1));
  }
}

Json namesReply() {
  Json names = Json::array();
  for (const auto& n : envNames()) names.push_back(n);
  return Json(Map{{"names", names}, {"ok", true}});
}

// The file is rewritten from what could be read; one that cannot be read whole is left alone.
std::map<std::string, std::string> loadForSave() {
  requireHome();
  std::map<std::string, std::string> env;
  std::string err;
  if (!loadEnv(env, &err)) die("io", err);
  return env;
}

void save(const std::map<std::string, std::string>& env) {
  if (auto err = saveEnv(env)) die("io", *err);
}

int envSet(const Args&) {
  StdinRead in = readStdin(kMaxEnvInput);
  if (in.error) die("io", *in.error);
  if (in.overLimit) die("bad_input", "input is larger than 1 MiB");
  auto env = loadForSave();
  std::map<std::string, std::string> changes;
  std::string_view rest = in.data;
  for (bool more = true; more;) {
    size_t nl = rest.find('\n');
    more = nl != std::string_view::npos;
    std::string_view line = rest.substr(0, nl);
    if (more) rest.remove_prefix(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq), value = line.substr(eq + 1);
    if (!envFileNameOK(name) || value.empty() || value.find('\0') != std::string_view::npos)
      die("bad_input", "invalid name or value");
    changes[std::string(name)] = std::string(value);
  }
  if (changes.empty()) die("bad_input", "nothing to store");
  for (auto& [k, v] : changes) env[k] = std::move(v);
  save(env);
  out(namesReply());
  return 0;
}

int envUnset(const Args& args) {
  FlagSet flags("env unset");
  std::string* key = flags.stringFlag("key", "", "name to remove");
  (void)flags.parse(args);  // an unparsable flag leaves the name empty
  auto env = loadForSave();
  env.erase(*key);
  save(env);
  out(namesReply());
  return 0;
}

int envList(const Args&) {
  out(namesReply());
  return 0;
}

// No flags of the group's own: "unset" reads its -key itself.
constexpr SubCommand<Args> kEnvSubs[] = {
    {"list", envList},
    {"set", envSet},
    {"unset", envUnset},
};
constexpr Group<Args> kEnv{"env", false, wordsAfterSub, nullptr, kEnvSubs};
}  // namespace

int runEnv(const Args& args) { return runGroup(kEnv, args); }

std::string envPath() {
  return homeDir().empty() ? std::string() : joinPath(vlhostDir(), "env");
}

bool envFileNameOK(std::string_view name) {
  if (name.size() < 2 || name.size() > 64 || name[0] < 'A' || name[0] > 'Z') return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool loadEnv(std::map<std::string, std::string>& into, std::string* err) {
  into.clear();
  std::string path = envPath();
  if (path.empty()) return true;
  std::vector<std::string> lines;
  bool ok = readLines(path, lines, err);
  parseEnvLines(lines, into);
  return ok;
}

std::map<std::string, std::string> loadEnv() {
  std::map<std::string, std::string> env;
  loadEnv(env, nullptr);
  return env;
}

std::optional<std::string> saveEnv(const std::map<std::string, std::string>& env) {
  std::string path = envPath();
  if (path.empty()) return std::string("home folder unknown");
  if (!makeDirs(vlhostDir())) return pathError("mkdir", vlhostDir(), errno);
  std::string text;
  for (const auto& [name, value] : env) text += name + "=" + singleQuoted(value) + "\n";
  std::string err;
  removeStaleLegacyTemps(path, ".tmp.");
  if (!writeFileAtomic(path, text, &err)) return err;
  return std::nullopt;
}

std::vector<std::string> envNames() {
  std::vector<std::string> names;
  for (const auto& kv : loadEnv()) names.push_back(kv.first);
  return names;
}

}  // namespace vlhost
