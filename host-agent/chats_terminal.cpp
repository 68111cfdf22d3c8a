// "chats terminal" and "chats endterminal": taking an agent's conversation over
// in the agent CLI's interactive mode inside tmux, and handing it back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "agent_state.h"
#include "atomic_write.h"
#include "chatlog.h"
#include "chats.h"
#include "guard.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "reply.h"
#include "shell_word.h"
#include "system.h"
#include "text.h"
#include "vlproc/child.h"
#include "vlproc/run.h"

extern char** environ;

namespace vlhost {

namespace {

bool processExists(int64_t pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

std::string sessionName(const std::string& agent) { return "vlc-" + agent; }

}  // namespace

// The agent CLI's command text for the interactive mode.
std::string terminalCommand(const std::string& mode, const std::vector<std::string>& extra, const std::string& resume,
                            bool askRules) {
  std::string base = "claude";
  if (mode == "plan" || mode == "acceptEdits")
    base += " --permission-mode " + mode;
  else if (mode == "bypassPermissions")
    base += " --dangerously-skip-permissions";
  // risky commands still ask a person, as they do under the supervisor
  if (askRules) base += " --settings " + singleQuoted(guardSettings());
  for (const auto& a : extra) {
    base += ' ';
    base += singleQuoted(a);
  }
  if (resume.empty()) return base;
  return base + " --resume " + singleQuoted(resume) + " || " + base;
}

int chatTerminal(const std::string& agent, const std::string& resumeIn, const std::string& dir,
                 const std::string& mode, const std::string& argsText, const std::string& envText) {
  std::string err;
  auto extra = extraArgs(argsText, &err);
  if (!extra) die("bad_args", err);
  // checked before anything is stopped, so a bad value leaves the agent running
  auto vars = extraEnv(envText, &err);
  if (!vars) die("bad_env", err);
  if (!mode.empty() && mode != "manual" && mode != "acceptEdits" && mode != "plan" && mode != "bypassPermissions")
    die("bad_mode", "mode " + quote(mode) + " is not allowed");
  if (mode == "bypassPermissions" && signedInAsRoot()) die("usage", kBypassAsRoot);
  auto folder = agentDir(agent);
  if (!folder) die("bad_id", "invalid agent id");
  if (!resumeIn.empty() && !validChatId(resumeIn)) die("bad_resume", "invalid conversation id");
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    die("bad_dir", "project folder does not exist");

  std::string resume = resumeIn;
  auto state = readState(*folder);
  bool askRules = !state || state->guard != "off";
  if (state) {
    if (state->pid > 0 && isOurSupervisor(state->pid, agent)) {
      ::kill(static_cast<pid_t>(state->pid), SIGTERM);
      for (int i = 0; i < 100 && processExists(state->pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::unlink(joinPath(*folder, "events.jsonl").c_str());
    ::unlink(joinPath(*folder, "in.sock").c_str());
    state->status = "exited";
    state->pid = 0;
    state->events = 0;
    state->pending = nullptr;
    state->generation += 1;
    state->since = nowUnix() + 1;
    writeState(*folder, *state);
    if (!state->sessionId.empty()) resume = state->sessionId;
  }

  std::string command = terminalCommand(mode, *extra, resume, askRules);

  // Extra variables reach the shell through a private file, never an argv.
  std::string script;
  if (!vars->empty()) {
    std::string exports;
    for (const auto& [name, value] : *vars) exports += "export " + name + "=" + singleQuoted(value) + "; ";
    std::string envFile = joinPath(*folder, "terminal.env");
    if (!makeDirs(*folder) || !writeFileAtomic(envFile, exports + "\n", &err)) die("io", err);
    script += ". " + singleQuoted(envFile) + "; rm -f " + singleQuoted(envFile) + "; ";
  }
  script += "set -a; [ -f \"$HOME/.vlhost/env\" ] && . \"$HOME/.vlhost/env\"; set +a; ";
  script += command;

  for (const auto& [name, value] : *vars) ::setenv(name.c_str(), value.c_str(), 1);
  const char* sh = std::getenv("SHELL");
  std::string shell = (sh && *sh) ? sh : "/bin/sh";

  std::string tmux = programPath("tmux");
  if (::chdir(dir.c_str()) != 0 && tmux.empty()) die("exec", std::strerror(errno));
  std::vector<std::string> argv;
  std::string program;
  if (!tmux.empty()) {
    std::string s = sessionName(agent);
    argv = {"tmux", "new-session", "-A", "-s", s, "-c", dir, shell, "-lc", script, ";", "set-option", "-t", s,
            "mouse", "on", ";", "set-option", "-t", s, "status", "off"};
    program = tmux;
  } else {
    argv = {shell, "-lc", script};
    program = shell;
  }
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::fflush(stdout);
  ::execve(program.c_str(), cargv.data(), environ);
  die("exec", std::strerror(errno));
}

int endChatTerminal(const std::string& agent) {
  auto folder = agentDir(agent);
  if (!folder) die("bad_id", "invalid agent id");
  if (auto state = readState(*folder)) {
    if (state->pid <= 0 || !isOurSupervisor(state->pid, agent)) {
      state->since = nowUnix() + 1;
      writeState(*folder, *state);
    }
  }
  std::string tmux = programPath("tmux");
  if (!tmux.empty()) {
    // own process group and a hard limit, so a hung tmux cannot hold the request
    vl::proc::Spec spec;
    spec.path = tmux;
    spec.argv = {"tmux", "kill-session", "-t", sessionName(agent)};
    spec.in = spec.out = spec.err = vl::proc::Spec::Stream::nullDevice;
    vl::proc::RunLimits limits;
    limits.limit = std::chrono::seconds(15);
    limits.killGrace = std::chrono::milliseconds(0);
    try {
      vl::proc::Child child = vl::proc::Child::launch(spec);
      vl::proc::runBounded(child, "", limits);
    } catch (const vl::proc::LaunchError&) {
      // the reply is the same: a tmux that cannot start has no session to end
    }
  }
  out(Json(Map{{"ok", true}}));
  return 0;
}

}  // namespace vlhost
