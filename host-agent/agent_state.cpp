#include "agent_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <signal.h>

#include "atomic_write.h"
#include "file_read.h"
#include "guard.h"
#include "json.h"
#include "paths.h"
#include "system.h"
#include "version.h"

namespace vlhost {

const std::vector<std::string> kAgentModes = {"manual", "acceptEdits", "plan", "bypassPermissions"};
const std::vector<std::string> kAgentEfforts = {"low", "medium", "high", "xhigh", "max"};

bool isAgentMode(std::string_view m) {
  return std::find(kAgentModes.begin(), kAgentModes.end(), m) != kAgentModes.end();
}
bool isAgentEffort(std::string_view e) {
  return std::find(kAgentEfforts.begin(), kAgentEfforts.end(), e) != kAgentEfforts.end();
}
bool signedInAsRoot() { return geteuid() == 0; }

namespace {

bool isAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool hasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos;
}

const std::vector<std::string> kReservedOptions = {
    "-p", "--print", "--output-format", "--input-format", "--permission-prompt-tool", "--permission-mode",
    "--resume", "-r", "--continue", "-c", "--dangerously-skip-permissions",
    "--allow-dangerously-skip-permissions"};

const std::vector<std::string> kForbiddenNames = {
    "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "BASH_ENV", "ENV", "PROMPT_COMMAND",
    "IFS", "SHELLOPTS", "BASHOPTS", "PS4", "NODE_OPTIONS", "PYTHONSTARTUP"};

bool validEnvName(std::string_view n) {
  if (n.empty() || n.size() > 64) return false;
  auto c0 = static_cast<unsigned char>(n[0]);
  if (!(isAlnum(c0) || c0 == '_') || (c0 >= '0' && c0 <= '9')) return false;
  return std::all_of(n.begin(), n.end(), [](unsigned char c) { return isAlnum(c) || c == '_'; });
}

// Reads a text member; absent or null leaves `into` alone, another kind fails.
bool getText(const Json& j, const char* key, std::string& into) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  into = it->get<std::string>();
  return true;
}
bool getInt(const Json& j, const char* key, int64_t& into) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (it->is_number_integer() || it->is_number_unsigned()) {
    into = it->get<int64_t>();
    return true;
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d != static_cast<double>(static_cast<int64_t>(d))) return false;
    into = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

Json AgentState::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["provider"] = provider;
  j["dir"] = dir;
  j["mode"] = mode;
  if (!wanted.empty()) j["wanted"] = wanted;
  if (!guard.empty()) j["guard"] = guard;
  if (!model.empty()) j["model"] = model;
  if (!effort.empty()) j["effort"] = effort;
  if (!args.empty()) j["args"] = args;
  if (!env.empty()) j["env"] = env;
  j["pid"] = pid;
  j["status"] = status;
  if (!sessionId.empty()) j["sessionId"] = sessionId;
  if (!pending.is_null()) j["pending"] = pending;
  j["events"] = events;
  j["updated"] = updated;
  if (!version.empty()) j["version"] = version;
  j["generation"] = generation;
  if (since != 0) j["since"] = since;
  return j;
}

std::optional<AgentState> AgentState::fromJson(const Json& j, std::string* err) {
  if (!j.is_object()) {
    if (err) *err = "the agent state is not an object";
    return std::nullopt;
  }
  AgentState s;
  bool ok = getText(j, "id", s.id) && getText(j, "provider", s.provider) && getText(j, "dir", s.dir) &&
            getText(j, "mode", s.mode) && getText(j, "wanted", s.wanted) && getText(j, "guard", s.guard) &&
            getText(j, "model", s.model) && getText(j, "effort", s.effort) && getText(j, "args", s.args) &&
            getText(j, "env", s.env) && getInt(j, "pid", s.pid) && getText(j, "status", s.status) &&
            getText(j, "sessionId", s.sessionId) && getInt(j, "events", s.events) &&
            getInt(j, "updated", s.updated) && getText(j, "version", s.version) &&
            getInt(j, "generation", s.generation) && getInt(j, "since", s.since);
  if (!ok) {
    if (err) *err = "the agent state is not readable";
    return std::nullopt;
  }
  if (auto it = j.find("pending"); it != j.end() && !it->is_null()) s.pending = *it;
  return s;
}

std::string agentsRoot() { return joinPath(vlhostDir(), "agents"); }

bool validAgentId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return isAlnum(c) || c == '_' || c == '-'; });
}

std::optional<std::string> agentDir(std::string_view id, std::string* err) {
  if (!validAgentId(id)) {
    if (err) *err = kInvalidAgentId;
    return std::nullopt;
  }
  return joinPath(agentsRoot(), id);
}

bool validResumeId(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) { return isAlnum(c) || c == '-'; });
}

std::optional<AgentState> readState(const std::string& folder, std::string* err) {
  auto path = joinPath(folder, "state.json");
  auto text = readFile(path);
  if (!text) {
    if (err) *err = "open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  auto j = parseJson(*text, kMaxOwnJsonDepth);  // "pending" holds an agent line one level down
  if (j.is_discarded()) {
    if (err) *err = "the agent state is not readable";
    return std::nullopt;
  }
  return AgentState::fromJson(j, err);
}

bool writeState(const std::string& folder, AgentState& state) {
  state.updated = nowUnix();
  // Written often (every status change, every 20 lines): whole through a
  // temporary file and a rename, but without waiting for the disk.
  return writeFileAtomic(joinPath(folder, "state.json"), encode(state.toJson(), true), nullptr, false);
}

std::optional<std::vector<std::string>> extraArgs(std::string_view text, std::string* err) {
  std::vector<std::string> list;
  if (blank(text)) return list;
  auto j = parseJson<nlohmann::json>(text);
  bool readable = !j.is_discarded() && (j.is_null() || j.is_array());
  if (readable && j.is_array()) {
    for (const auto& item : j) {
      if (!item.is_string()) {
        readable = false;
        break;
      }
      list.push_back(item.get<std::string>());
    }
  }
  if (!readable) {
    *err = "extra options are not readable";
    return std::nullopt;
  }
  if (list.size() > 24) {
    *err = "too many extra options";
    return std::nullopt;
  }
  for (const auto& item : list) {
    if (item.empty() || item.size() > 400 || hasLineBreakOrNul(item)) {
      *err = "an extra option is not usable";
      return std::nullopt;
    }
    std::string head = item.substr(0, item.find('='));
    if (std::find(kReservedOptions.begin(), kReservedOptions.end(), head) != kReservedOptions.end()) {
      *err = head + " is set by the app and cannot be added here";
      return std::nullopt;
    }
  }
  return list;
}

std::optional<std::map<std::string, std::string>> extraEnv(std::string_view text, std::string* err) {
  std::map<std::string, std::string> vars;
  if (blank(text)) return vars;
  auto j = parseJson<nlohmann::json>(text);
  bool readable = !j.is_discarded() && (j.is_null() || j.is_object());
  if (readable && j.is_object()) {
    for (const auto& [k, v] : j.items()) {
      if (!v.is_string()) {
        readable = false;
        break;
      }
      vars[k] = v.get<std::string>();
    }
  }
  if (!readable) {
    *err = "the variables are not readable";
    return std::nullopt;
  }
  if (vars.size() > 24) {
    *err = "too many variables";
    return std::nullopt;
  }
  for (const auto& [name, value] : vars) {
    std::string up = upper(name);
    if (!validEnvName(name) || up.rfind("DYLD_", 0) == 0 ||
        std::find(kForbiddenNames.begin(), kForbiddenNames.end(), up) != kForbiddenNames.end()) {
      *err = name + " cannot be set here";
      return std::nullopt;
    }
    if (value.size() >= 601 || hasLineBreakOrNul(value)) {
      *err = "the value for " + name + " is not usable";
      return std::nullopt;
    }
  }
  return vars;
}

std::string selfExe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

bool isOurSupervisor(int64_t pid, std::string_view id) {
  if (pid < 1 || pid > INT32_MAX) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  struct stat st{};
  if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
  auto cmdline = readFile(proc + "/cmdline");
  if (!cmdline) return false;
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < cmdline->size()) {
    size_t end = cmdline->find('\0', start);
    if (end == std::string::npos) end = cmdline->size();
    argv.push_back(cmdline->substr(start, end - start));
    start = end + 1;
  }
  std::string self = selfExe();
  return argv.size() >= 5 && !self.empty() && argv[0] == self && argv[1] == "agent" && argv[2] == "supervise" &&
         argv[3] == "-id" && argv[4] == id;
}

bool agentRunning(const AgentState& s) {
  return s.status != "exited" && s.pid >= 1 && isOurSupervisor(s.pid, s.id);
}

std::vector<AgentState> listAgents() {
  std::vector<AgentState> list;
  std::string root = agentsRoot();
  DIR* d = opendir(root.c_str());
  if (!d) return list;
  std::vector<std::string> names;
  while (auto* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    auto s = readState(joinPath(root, n));
    if (!s) continue;
    // the trust test needs the id the supervisor was started with: the folder's name
    AgentState shown = *s;
    if (shown.status != "exited" && !(shown.pid >= 1 && isOurSupervisor(shown.pid, n))) shown.status = "exited";
    list.push_back(std::move(shown));
  }
  return list;
}

bool socketPathFits(const std::string& path, std::string* err) {
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    if (err) *err = "socket path is too long: " + path;
    return false;
  }
  return true;
}

std::optional<std::string> sendLine(const std::string& folder, std::string_view bytes) {
  std::string path = joinPath(folder, "in.sock");
  std::string err;
  if (!socketPathFits(path, &err)) return err;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    rc = poll(&p, 1, 3000);
    if (rc == 0) {
      close(fd);
      return "dial unix " + path + ": i/o timeout";
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (rc < 0 || soerr != 0) {
      errno = rc < 0 ? errno : soerr;
      rc = -1;
    } else {
      rc = 0;
    }
  }
  if (rc != 0) {
    std::string e = "dial unix " + path + ": " + std::strerror(errno);
    close(fd);
    return e;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data(bytes);
  data += '\n';
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = std::string("write unix ") + path + ": " + std::strerror(errno);
      close(fd);
      return e;
    }
    off += static_cast<size_t>(n);
  }
  close(fd);
  return std::nullopt;
}

void applyMode(const std::string& folder, const std::string& mode, const AgentState& state) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t nanos = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  Map request{{"mode", mode == "manual" ? std::string("default") : mode}, {"subtype", "set_permission_mode"}};
  Map line{{"request", Json(request)},
           {"request_id", "vlhost-wanted-" + std::to_string(nanos)},
           {"type", "control_request"}};
  sendLine(folder, encode(Json(line), true));
  if (mode == "bypassPermissions" && state.version != kVersion && state.status == "waiting" &&
      !state.pending.is_null()) {
    if (auto allow = allowLine(encode(state.pending, true))) sendLine(folder, *allow);
  }
}

}  // namespace vlhost
