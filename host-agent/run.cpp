// Outside programs: run without a shell, never waiting for a person, stopped at
// their time limit; and the small helpers built on them.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

#include "file_read.h"
#include "paths.h"
#include "programs.h"
#include "text.h"

extern char** environ;

namespace vlhost {

namespace {

using Clock = std::chrono::steady_clock;

bool isExecutableFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

struct Capture {
  std::string output;
  std::optional<std::string> error;
  bool timedOut = false;
  int exitCode = -1;
};

void sleepMs(int ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Runs program with args, stdin from /dev/null, stdout (and stderr when asked)
// captured. The child leads its own process group so that the limit stops
// everything it started. limit 0: no limit.
Capture capture(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                const std::vector<std::string>& args, const std::vector<std::string>* env, bool withStderr) {
  Capture r;
  std::string path = programPath(program);
  if (path.empty()) {
    r.error = "exec: " + quote(program) + ": executable file not found in $PATH";
    return r;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.error = "pipe: " + errText(errno);
    return r;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (withStderr) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());

  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &defaults);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &at, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    r.error = (dir.empty() ? "fork/exec " + path : "chdir " + dir + " or exec " + path) + ": " + errText(rc);
    return r;
  }

  const bool limited = limit.count() > 0;
  const auto deadline = Clock::now() + limit;
  auto remainingMs = [&]() -> int {
    if (!limited) return 1 << 30;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  };
  int status = 0;
  bool exited = false;
  auto reap = [&](bool block) {
    if (exited) return;
    pid_t w;
    do w = waitpid(pid, &status, block ? 0 : WNOHANG);
    while (w < 0 && errno == EINTR);
    if (w == pid || (w < 0 && errno == ECHILD)) exited = true;
  };

  char buf[65536];
  auto lastData = Clock::now();
  for (;;) {
    int left = remainingMs();
    if (limited && left == 0) {
      r.timedOut = true;
      break;
    }
    struct pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, std::min(left, 20));
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      ssize_t got = read(fds[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // end of output
      r.output.append(buf, static_cast<size_t>(got));
      lastData = Clock::now();
      continue;
    }
    // No output for a while: a program that has ended but left something
    // holding its output open is done.
    reap(false);
    if (exited && Clock::now() - lastData > std::chrono::milliseconds(100)) break;
  }
  close(fds[0]);
  // the output is closed: wait for the end, within the limit
  for (int pause = 1; !r.timedOut && !exited;) {
    reap(false);
    if (exited) break;
    if (limited && remainingMs() == 0) {
      r.timedOut = true;
      break;
    }
    if (!limited) {
      reap(true);
      break;
    }
    sleepMs(std::min(pause, std::max(1, remainingMs())));
    pause = std::min(pause * 2, 50);
  }
  if (r.timedOut) {
    kill(-pid, SIGKILL);
    if (!exited) kill(pid, SIGKILL);
    reap(true);
    r.error = kTookTooLong;
    return r;
  }
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    if (r.exitCode != 0) r.error = "exit status " + std::to_string(r.exitCode);
  } else if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    r.error = "signal: " + name;
  }
  return r;
}

// Our environment plus the "NAME=value" entries of `extra`; inherited entries of
// those names are dropped, since getenv takes the first entry of a name.
std::vector<std::string> envWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return std::string_view(x).substr(0, x.find('=')) == name;
    });
    if (!replaced) env.emplace_back(kv);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Our environment with the entries that switch prompts, pagers and colours off.
std::vector<std::string> quietEnv() {
  static const std::vector<std::string> extra = {
      "GIT_PAGER=cat",    "GIT_TERMINAL_PROMPT=0", "GH_PROMPT_DISABLED=1", "GH_NO_UPDATE_NOTIFIER=1",
      "GIT_ASKPASS=true", "SSH_ASKPASS=true",      "GIT_SSH_COMMAND=ssh -o BatchMode=yes", "NO_COLOR=1"};
  return envWith(extra);
}

// What a run found, as the runners answer it.
RunResult resultOf(Capture&& c) {
  RunResult r;
  r.timedOut = c.timedOut;
  r.error = std::move(c.error);
  r.exitCode = c.exitCode;
  r.output = std::move(c.output);
  return r;
}

}  // namespace

std::string programPath(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  for (;;) {
    size_t c = rest.find(':');
    std::string_view dir = rest.substr(0, c);
    if (!dir.empty() && dir[0] == '/') {
      std::string cand = joinPath(dir, name);
      if (isExecutableFile(cand)) return cand;
    }
    if (c == std::string_view::npos) return "";
    rest.remove_prefix(c + 1);
  }
}

RunResult quiet(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                const std::vector<std::string>& args) {
  auto env = quietEnv();
  RunResult r = resultOf(capture(dir, limit, program, args, &env, true));
  r.output = r.timedOut ? std::string() : trim(sanitizeUTF8(r.output));
  return r;
}

RunResult quietStdout(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                      const std::vector<std::string>& args) {
  auto env = quietEnv();
  RunResult r = resultOf(capture(dir, limit, program, args, &env, false));
  if (r.timedOut) r.output.clear();
  return r;
}

std::string loginRun(std::chrono::milliseconds limit, const std::string& script) {
  const char* sh = std::getenv("SHELL");
  std::string shell = sh && *sh ? sh : "/bin/sh";
  return capture("", limit, shell, {"-lc", script}, nullptr, false).output;
}

std::string lastLines(const std::string& text, int n) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (;;) {
    size_t c = rest.find('\n');
    parts.push_back(rest.substr(0, c));
    if (c == std::string_view::npos) break;
    rest.remove_prefix(c + 1);
  }
  size_t keep = n < 0 ? 0 : static_cast<size_t>(n);
  size_t from = parts.size() > keep ? parts.size() - keep : 0;
  std::string o;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) o += '\n';
    o += parts[i];
  }
  return o;
}

std::string lastLines(const RunResult& r, int n) {
  return r.timedOut ? std::string(kTookTooLong) : lastLines(r.output, n);
}

std::string findGH() {
  if (std::string p = programPath("gh"); !p.empty()) return p;
  std::vector<std::string> places = {"/usr/bin/gh", "/usr/local/bin/gh", "/opt/homebrew/bin/gh", "/snap/bin/gh"};
  std::string home = homeDir();
  if (!home.empty()) {
    places.push_back(joinPath(home, ".local/bin/gh"));
    places.push_back(joinPath(home, "bin/gh"));
  }
  struct stat st;
  for (const auto& p : places)
    if (stat(p.c_str(), &st) == 0) return p;
  return "";
}

std::string slugOf(const std::string& remote) {
  std::string s = trim(remote);
  if (s.size() >= 4 && s.compare(s.size() - 4, 4, ".git") == 0) s.resize(s.size() - 4);
  static const std::string host = "github.com";
  size_t at = s.find(host);
  if (at == std::string::npos) return "";
  std::string_view rest = std::string_view(s).substr(at + host.size());
  while (!rest.empty() && (rest.front() == ':' || rest.front() == '/')) rest.remove_prefix(1);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  std::string_view owner = rest.substr(0, slash);
  std::string_view name = rest.substr(slash + 1);
  name = name.substr(0, name.find('/'));
  return std::string(owner) + "/" + std::string(name);
}

std::vector<std::string> gitDirs(const std::string& home) {
  std::vector<std::string> found;
  if (home.empty()) return found;
  std::vector<std::string> seen;
  for (const char* sub : {"", "Documents", "Developer", "Projects", "Code", "dev", "src", "GitHub"}) {
    std::string base = *sub ? joinPath(home, sub) : home;
    DIR* d = opendir(base.c_str());
    if (!d) continue;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      std::string project = joinPath(base, n);
      struct stat st;
      if (stat(project.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::string git = joinPath(project, ".git");
      if (lstat(git.c_str(), &st) != 0) continue;
      std::string low = lowerAscii(git);
      if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
      seen.push_back(std::move(low));
      found.push_back(std::move(git));
    }
  }
  return found;
}

std::string branchOf(const std::string& projectDir) {
  auto head = readFile(joinPath(projectDir, ".git/HEAD"));
  if (!head) {
    // bounded like every other git run here: a hanging git must not hang the list
    Capture c = capture("", std::chrono::seconds(15), "git",
                        {"-C", projectDir, "rev-parse", "--abbrev-ref", "HEAD"}, nullptr, false);
    return c.error ? "" : trim(c.output);
  }
  std::string h = trim(*head);
  static const std::string ref = "ref: refs/heads/";
  if (h.compare(0, ref.size(), ref) == 0) return h.substr(ref.size());
  if (h.size() > 7) return h.substr(0, 7);
  return h;
}

int dirtyCount(const std::string& projectDir) {
  Capture c = capture("", std::chrono::seconds(15), "git", {"-C", projectDir, "status", "--porcelain"}, nullptr, false);
  if (c.error) return 0;
  int n = 0;
  std::string_view rest = c.output;
  for (;;) {
    size_t nl = rest.find('\n');
    if (!trim(rest.substr(0, nl)).empty()) ++n;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return n;
}



RunResult runCapture(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                     const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, bool withStderr) {
  auto env = envWith(extraEnv);
  return resultOf(capture(dir, limit, program, args, &env, withStderr));
}

}  // namespace vlhost
