// git: the server side of a project's git changes page.
//   git status|diff|commit|push -dir D [-path P] [-msg M]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "flags.h"
#include "fsgit.h"
#include "json.h"
#include "paths.h"
#include "programs.h"
#include "reply.h"
#include "text.h"

extern char** environ;

namespace vlhost {

namespace {

constexpr size_t kMaxDiff = 409600;
constexpr size_t kMaxMessage = 2000;
constexpr std::chrono::seconds kReadLimit{20};

using Clock = std::chrono::steady_clock;

// Our own environment, then the extra entries, which replace inherited ones
// of the same names.
std::vector<std::string> buildEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (auto& x : extra) {
      auto eq = x.find('=');
      if (entry.size() > eq && entry.compare(0, eq + 1, x, 0, eq + 1) == 0) {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status)).c_str());
  }
  return "exit status " + std::to_string(status);
}

// Runs git -C dir args... in a process group of its own, stdin from the null
// device, stdout (and stderr when `withStderr`, else dropped) into one pipe.
// At the limit the whole group is killed; what was read until then is kept.
GitResult runGit(const std::string& dir, std::chrono::milliseconds limit,
                 const std::vector<std::string>& args, const std::vector<std::string>& extra,
                 bool withStderr, size_t keep) {
  GitResult r;
  std::vector<std::string> argv{"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = buildEnv(extra);
  auto argp = cstrings(argv);
  auto envp = cstrings(env);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.error = std::string("cannot start git: ") + std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (withStderr) {
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t def, none;
  sigemptyset(&def);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&def, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&at, &def);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  std::string git = programPath("git");
  int rc = git.empty() ? ENOENT : posix_spawn(&pid, git.c_str(), &fa, &at, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    r.error = std::string("cannot start git: ") + std::strerror(rc);
    return r;
  }

  auto deadline = Clock::now() + limit;
  auto remainingMs = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : left;
  };
  char buf[65536];
  auto take = [&](ssize_t n) {
    r.total += static_cast<size_t>(n);
    if (r.output.size() < keep) r.output.append(buf, std::min(static_cast<size_t>(n), keep - r.output.size()));
  };
  bool eof = false;
  while (!eof) {
    long left = remainingMs();
    if (left == 0) {
      r.killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int pr = poll(&p, 1, static_cast<int>(std::min<long>(left, 1000)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      eof = true;
      break;
    }
    take(n);
  }

  int status = 0;
  if (!r.killed) {
    // Output is done; git itself may still be finishing.
    for (;;) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (remainingMs() == 0) {
        r.killed = true;
        break;
      }
      struct timespec ts{0, 5 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  if (r.killed) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Keep what is still in the pipe, without waiting for a writer that escaped the group.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      take(n);
    }
    r.error = kTookTooLong;
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    r.error = exitText(status);
  }
  close(fds[0]);
  return r;
}

// The last n lines of a writing run's output; a run stopped at its limit says so
// on its last line.
std::string tailOf(const GitResult& r, int n) {
  std::string text = r.output;
  if (r.killed) text = text.empty() ? std::string(kTookTooLong) : text + "\n" + kTookTooLong;
  return lastLines(text, n);
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

int gitStatus(const std::string& dir) {
  GitResult r = gitRun(dir, {"status", "--porcelain", "--untracked-files=all"});
  if (r.error) die("git", *r.error);
  Json files = Json::array();
  size_t start = 0;
  const std::string& o = r.output;
  while (start <= o.size()) {
    size_t nl = o.find('\n', start);
    if (nl == std::string::npos) nl = o.size();
    std::string line = o.substr(start, nl - start);
    start = nl + 1;
    if (line.size() <= 3) continue;
    std::string path = line.substr(3);
    size_t a = path.find_first_not_of('"');
    size_t b = path.find_last_not_of('"');
    path = a == std::string::npos ? "" : path.substr(a, b - a + 1);
    Json f = Json::object();
    f["path"] = path;
    f["status"] = trim(line.substr(0, 2));
    files.push_back(std::move(f));
  }
  out(Json(Map{{"branch", branchOf(dir)}, {"files", std::move(files)}, {"ok", true}}));
  return 0;
}

int gitDiff(const std::string& dir, const std::string& given) {
  if (given.empty()) die("bad_path", "invalid path");
  std::string path = cleanPath(given);
  if (path[0] == '/' || path.compare(0, 2, "..") == 0) die("bad_path", "invalid path");
  GitResult r = gitRun(dir, {"diff", "HEAD", "--", path}, kMaxDiff + 1);
  if (r.total <= kMaxDiff && blank(r.output)) {
    r = gitRun(dir, {"diff", "--no-index", "--", "/dev/null", path}, kMaxDiff + 1);
  }
  bool truncated = r.total > kMaxDiff;
  std::string text = r.output.substr(0, std::min(r.output.size(), kMaxDiff));
  out(Json(Map{{"diff", sanitizeUTF8(text)}, {"ok", true}, {"truncated", truncated}}));
  return 0;
}

int gitCommit(const std::string& dir, const std::string& given) {
  std::string msg = trim(given);
  if (msg.empty() || msg.size() > kMaxMessage) die("bad_message", "say in a few words what changed");
  GitResult add = gitRunAll(dir, std::chrono::seconds(30), {"add", "-A"});
  if (add.error) die("git", tailOf(add, 4));
  GitResult c = gitRunAll(dir, std::chrono::seconds(60), {"commit", "-m", msg});
  if (c.error) die("git", tailOf(c, 6));
  out(Json(Map{{"ok", true}, {"summary", lastLines(c.output, 3)}}));
  return 0;
}

int gitPush(const std::string& dir) {
  GitResult p = gitRunAll(dir, std::chrono::seconds(90), {"push"});
  if (p.error) die("git", tailOf(p, 6));
  out(Json(Map{{"ok", true}, {"summary", lastLines(p.output, 3)}}));
  return 0;
}

struct GitFlags {
  std::string dir, path, msg;
};

GitFlags parseGitFlags(const std::string&, const Args& rest) {
  FlagSet flags("git");
  std::string* dir = flags.stringFlag("dir", "", "project folder");
  std::string* path = flags.stringFlag("path", "", "file inside the project, for diff");
  std::string* msg = flags.stringFlag("msg", "", "commit message");
  if (auto complaint = flags.parse(rest)) die("usage", *complaint);
  return {*dir, *path, *msg};
}

// Every word (unknown ones too) needs a -dir that holds .git first.
void requireGitProject(const std::string&, const GitFlags& f) {
  struct stat st;
  if (stat(joinPath(f.dir, ".git").c_str(), &st) != 0) die("bad_dir", "not a git project");
}

constexpr SubCommand<GitFlags> kGitSubs[] = {
    {"status", [](const GitFlags& f) { return gitStatus(f.dir); }},
    {"diff", [](const GitFlags& f) { return gitDiff(f.dir, f.path); }},
    {"commit", [](const GitFlags& f) { return gitCommit(f.dir, f.msg); }},
    {"push", [](const GitFlags& f) { return gitPush(f.dir); }},
};
constexpr Group<GitFlags> kGit{"git", false, parseGitFlags, requireGitProject, kGitSubs};

}  // namespace

GitResult gitRun(const std::string& dir, const std::vector<std::string>& args, size_t keep) {
  return runGit(dir, kReadLimit, args, {"GIT_OPTIONAL_LOCKS=0", "GIT_PAGER=cat"}, false, keep);
}

GitResult gitRunAll(const std::string& dir, std::chrono::milliseconds limit,
                    const std::vector<std::string>& args) {
  GitResult r = runGit(dir, limit, args,
                       {"GIT_PAGER=cat", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=true", "SSH_ASKPASS=true",
                        "GIT_SSH_COMMAND=ssh -o BatchMode=yes"},
                       true, SIZE_MAX);
  r.output = trim(sanitizeUTF8(r.output));
  return r;
}

int runGitCommand(const Args& args) { return runGroup(kGit, args); }

}  // namespace vlhost
