// The "agent" command group: the flags every sub-command shares, and the
// sub-commands its table (agent.cpp) lists, each in the file named beside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vlhost {

struct AgentFlags {
  std::string sub;  // the sub-command word
  std::string id;
  std::string provider = "claude";
  std::string dir;
  std::string mode = "manual";
  int64_t from = 0;
  int64_t gen = -1;
  std::string resume;
  std::string args;  // the -args text as given
  std::string ref;
  std::string env;  // the -env text as given
  std::string guard = "on";
  // -args and -env after their checks
  std::vector<std::string> argList;
  std::map<std::string, std::string> envMap;
};

// Parses and checks the shared flags (after the sub-command word), as every
// sub-command does first; a complaint ends in die().
AgentFlags parseAgentFlags(const std::string& sub, const std::vector<std::string>& args);

// The agent folder for -id, or die("bad_id", "invalid agent id").
std::string requireAgentDir(const AgentFlags& f);

// The sub-commands.
int agentStart(const AgentFlags& f);      // agent_start.cpp
int agentSupervise(const AgentFlags& f);  // supervisor.cpp
int agentAttach(const AgentFlags& f);     // agent_control.cpp
int agentSend(const AgentFlags& f);
int agentList(const AgentFlags& f);
int agentStop(const AgentFlags& f);
int agentUndo(const AgentFlags& f);
int agentApply(const AgentFlags& f);

}  // namespace vlhost
