// "agent start": keeps a fitting supervisor or starts a new one, detached.
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent.h"
#include "agent_state.h"
#include "atomic_write.h"
#include "file_read.h"
#include "json.h"
#include "paths.h"
#include "reply.h"
#include "supervisor.h"
#include "text.h"
#include "version.h"
#include "vlproc/child.h"

namespace vlhost {

namespace {

// Ends the process groups led by the supervisor's children: its agent.
void killAgentGroups(pid_t supervisor) {
  DIR* d = opendir("/proc");
  if (!d) return;
  while (auto* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    auto stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    if (!stat) continue;
    // the command name may hold blanks and parentheses: the fields start after the last ")"
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != supervisor) continue;
    if (getpgid(static_cast<pid_t>(pid)) == pid) kill(-static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(d);
}

}  // namespace

int agentStart(const AgentFlags& f) {
  auto dirOr = agentDir(f.id);
  if (!dirOr) die("bad_id", kInvalidAgentId);
  const std::string folder = *dirOr;
  if (!f.resume.empty() && !validResumeId(f.resume)) die("bad_resume", "invalid conversation id");
  if (f.provider != "claude") die("bad_provider", "provider " + quote(f.provider) + " has no structured mode yet");
  if (!isAgentMode(f.mode)) die("bad_mode", "mode " + quote(f.mode) + " is not allowed");
  if (f.mode == "bypassPermissions" && signedInAsRoot()) die("usage", kBypassAsRoot);
  struct stat st{};
  if (stat(f.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) die("bad_dir", "project folder does not exist");

  // One start at a time per agent: the lock spans the check, the spawn and the wait.
  if (!makeDirs(folder)) die("io", pathError("mkdir", folder, errno));
  std::string sockPath = joinPath(folder, "in.sock");
  std::string err;
  if (!socketPathFits(sockPath, &err)) die("io", err);
  std::string lockPath = joinPath(folder, "start.lock");
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) die("io", pathError("open", lockPath, errno));
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }

  auto state = readState(folder);
  bool running = state && agentRunning(*state);
  if (running) {
    std::string wanted = state->wanted.empty() ? state->mode : state->wanted;
    bool fits = state->version == kVersion && state->args == f.args && state->env == f.env && state->guard == f.guard;
    if (fits || state->status == "working" || state->status == "waiting") {
      if (f.mode != wanted) applyMode(folder, f.mode, *state);
      out(Json(Map{{"already", true}, {"ok", true}, {"state", state->toJson()}}));
      return 0;
    }
  }
  // A new supervisor keeps the mode the agent switched to itself (its start-up
  // rule); as root that must not be bypass either, and the old one stays.
  if (state && signedInAsRoot() && state->wanted == f.mode && state->mode != f.mode &&
      state->mode == "bypassPermissions")
    die("usage", kBypassAsRoot);
  if (running) {
    pid_t old = static_cast<pid_t>(state->pid);
    kill(old, SIGTERM);
    bool gone = false;
    for (int i = 0; i < 60 && !gone; ++i) {
      gone = !isOurSupervisor(old, f.id);
      if (!gone) usleep(50000);
    }
    // An agent that ignores the request must not hold its supervisor (and the agent's lock) past our wait.
    if (!gone) killAgentGroups(old);
  }

  std::string exe = selfExe();
  if (exe.empty()) die("io", "cannot find this program's own path");
  std::string logPath = joinPath(folder, "supervisor.log");
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) die("io", pathError("open", logPath, errno));
  unlink(sockPath.c_str());
  std::string optsPath = joinPath(folder, kSupervisorOptsFile);
  unlink(optsPath.c_str());
  if (!f.args.empty() || !f.env.empty()) {
    if (!writeFileAtomic(optsPath, encode(Json(Map{{"args", f.args}, {"env", f.env}}), true), &err))
      die("io", err);
  }

  std::vector<std::string> argv = {exe, "agent", "supervise", "-id", f.id, "-provider", f.provider, "-dir", f.dir,
                                   "-mode", f.mode, "-resume", f.resume, "-guard", f.guard};
  vl::proc::Spec spec;
  spec.path = exe;
  spec.argv = std::move(argv);
  spec.in = vl::proc::Spec::Stream::nullDevice;
  spec.out = vl::proc::Spec::Stream::descriptor;
  spec.outFd = log;
  spec.err = vl::proc::Spec::Stream::sameAsOut;
  spec.newSession = true;  // detached: it outlives this request
  std::optional<vl::proc::Child> child;
  try {
    child.emplace(vl::proc::Child::launch(spec));
  } catch (const vl::proc::LaunchError& e) {
    close(log);
    unlink(optsPath.c_str());
    die("spawn", "fork/exec " + exe + ": " + errText(e.code().value()));
  }
  close(log);

  // The supervisor writes its state before it listens. One that ends before
  // listening will never listen: no need to wait out the full time then.
  for (int i = 0; i < 160; ++i) {
    if (access(sockPath.c_str(), F_OK) == 0) {
      child->release();  // it runs on without us
      auto now = readState(folder, &err);
      if (!now) die("io", err);
      out(Json(Map{{"ok", true}, {"state", now->toJson()}}));
      return 0;
    }
    // a supervisor that ended will never listen
    if (child->waitEnded(std::chrono::milliseconds(50))) break;
  }
  // An agent that fails at once can take its supervisor down between two looks at the
  // socket. A supervisor that got as far as listening ends with 0: the agent did start,
  // and its record says how it ended.
  if (child->tryReap() && WIFEXITED(child->status()) && WEXITSTATUS(child->status()) == 0) {
    auto now = readState(folder, &err);
    if (!now) die("io", err);
    out(Json(Map{{"ok", true}, {"state", now->toJson()}}));
    return 0;
  }
  child->release();
  unlink(optsPath.c_str());
  die("spawn", "agent did not start, see supervisor.log");
}

}  // namespace vlhost
