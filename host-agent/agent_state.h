// One supervised agent on this server: its id and folder, the state record in
// "state.json", the checks on its extra options and variables, and the two
// small routines that talk to a running supervisor's socket.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace vlhost {

inline constexpr const char* kInvalidAgentId = "invalid agent id";

// The permission modes and effort levels an agent may run with.
extern const std::vector<std::string> kAgentModes;
extern const std::vector<std::string> kAgentEfforts;
bool isAgentMode(std::string_view m);
bool isAgentEffort(std::string_view e);

// The agent CLI refuses bypass mode (and the flags that allow it) to root, so
// as root we never offer it.
inline constexpr const char* kBypassAsRoot = "bypass mode is not available when signed in as root";
bool signedInAsRoot();  // effective user id 0

struct AgentState {
  std::string id;
  std::string provider;
  std::string dir;
  std::string mode;
  std::string wanted;
  std::string guard;
  std::string model;
  std::string effort;
  std::string args;
  std::string env;
  int64_t pid = 0;
  std::string status;
  std::string sessionId;
  Json pending;  // null when nothing waits for the user
  int64_t events = 0;
  int64_t updated = 0;
  std::string version;
  int64_t generation = 0;
  int64_t since = 0;

  // The record in field order, empty optional fields left out.
  Json toJson() const;
  // nullopt (with `err` set) when a member has the wrong kind.
  static std::optional<AgentState> fromJson(const Json& j, std::string* err = nullptr);
};

// <home>/.vlhost/agents
std::string agentsRoot();
bool validAgentId(std::string_view id);
// The agent's folder; nullopt (error kInvalidAgentId) when the id breaks the rule.
std::optional<std::string> agentDir(std::string_view id, std::string* err = nullptr);
bool validResumeId(std::string_view id);

// Reads folder/state.json; nullopt with `err` for a missing or unreadable file.
std::optional<AgentState> readState(const std::string& folder, std::string* err = nullptr);
// Stamps `updated` (also in the caller's copy) and writes folder/state.json
// through a temporary file beside it. Silent on failure; false then.
bool writeState(const std::string& folder, AgentState& state);

// Checks on the user's extra agent options (a JSON list as text) and extra
// variables (a JSON object as text). Blank text gives nothing and no error.
std::optional<std::vector<std::string>> extraArgs(std::string_view text, std::string* err);
std::optional<std::map<std::string, std::string>> extraEnv(std::string_view text, std::string* err);

// The supervisor's process is trusted (signalled, counted as running) only
// when it is ours: same uid, and its command line is this program's
// "agent supervise -id <id>".
bool isOurSupervisor(int64_t pid, std::string_view id);
// Running: state read, status not "exited", pid >= 1 and it is our supervisor.
bool agentRunning(const AgentState& s);

// Every agent's state in folder-name order; a live-looking status of an agent
// whose supervisor is gone reads "exited".
std::vector<AgentState> listAgents();

// folder/in.sock as a socket address; false (with `err`) when the path does
// not fit: it is never cut short.
bool socketPathFits(const std::string& path, std::string* err = nullptr);
// Connects to folder/in.sock (3 s limit), writes bytes plus "\n" and closes.
// nullopt on success, else the error text.
std::optional<std::string> sendLine(const std::string& folder, std::string_view bytes);
// Asks the running agent to switch its permission mode; reports nothing.
void applyMode(const std::string& folder, const std::string& mode, const AgentState& state);

// This program's own executable path, or empty.
std::string selfExe();

}  // namespace vlhost
