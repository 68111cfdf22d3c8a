// The "agent" command group: shared flags and checks, then the sub-command table.
#include "agent.h"

#include "agent_state.h"
#include "commands.h"
#include "flags.h"
#include "guard.h"
#include "reply.h"
#include "text.h"

namespace vlhost {

AgentFlags parseAgentFlags(const std::string& sub, const std::vector<std::string>& args) {
  AgentFlags f;
  f.sub = sub;
  FlagSet fs("agent " + sub);
  auto id = fs.stringFlag("id", "", "agent id");
  auto provider = fs.stringFlag("provider", "claude", "agent provider");
  auto dir = fs.stringFlag("dir", "", "project folder");
  auto mode = fs.stringFlag("mode", "manual", "permission mode");
  auto from = fs.intFlag("from", 0, "first line to stream");
  auto gen = fs.intFlag("gen", -1, "generation the caller has");
  auto resume = fs.stringFlag("resume", "", "conversation id to resume");
  auto extra = fs.stringFlag("args", "", "extra agent options (JSON list)");
  auto ref = fs.stringFlag("ref", "", "checkpoint commit");
  auto env = fs.stringFlag("env", "", "extra variables (JSON object)");
  auto guard = fs.stringFlag("guard", "on", "risky commands need a person: on or off");
  if (auto complaint = fs.parse(args)) die("usage", *complaint);
  f.id = *id;
  f.provider = *provider;
  f.dir = *dir;
  f.mode = *mode;
  f.from = *from;
  f.gen = *gen;
  f.resume = *resume;
  f.args = *extra;
  f.ref = *ref;
  f.env = *env;
  f.guard = *guard == "off" ? "off" : "on";
  setGuardOn(f.guard == "on");
  std::string err;
  auto list = extraArgs(f.args, &err);
  if (!list) die("bad_args", err);
  f.argList = std::move(*list);
  auto vars = extraEnv(f.env, &err);
  if (!vars) die("bad_env", err);
  f.envMap = std::move(*vars);
  return f;
}

std::string requireAgentDir(const AgentFlags& f) {
  auto d = agentDir(f.id);
  if (!d) die("bad_id", kInvalidAgentId);
  return *d;
}

namespace {
constexpr SubCommand<AgentFlags> kAgentSubs[] = {
    {"start", agentStart},
    {"supervise", agentSupervise},
    {"attach", agentAttach},
    {"send", agentSend},
    {"list", agentList},
    {"stop", agentStop},
    {"undo", agentUndo},
    {"apply", agentApply},
};
// The flag set is named after the sub-command word ("agent <word>"), known or not;
// the -args and -env checks come before the look-up.
constexpr Group<AgentFlags> kAgent{"agent", true, parseAgentFlags, nullptr, kAgentSubs};
}  // namespace

int runAgent(const Args& args) { return runGroup(kAgent, args); }

}  // namespace vlhost
