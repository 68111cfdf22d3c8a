// git: the server side of a project's git changes page.
//   git status|diff|commit|push -dir D [-path P] [-msg M]
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "vlproc/child.h"
#include "vlproc/run.h"
#include "vlproc/search.h"

namespace vlhost {

namespace {

constexpr size_t kMaxDiff = 409600;
constexpr size_t kMaxMessage = 2000;
constexpr std::chrono::seconds kReadLimit{20};

std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status)).c_str());
  }
  return "exit status " + std::to_string(status);
}

// Runs git -C dir args... in a process group of its own, stdin from the null
// device, stdout (and stderr when `withStderr`, else dropped) into one pipe, our
// environment with `extra` in place of inherited entries of the same names.
// At the limit the whole group is killed; what was read until then is kept.
GitResult runGit(const std::string& dir, std::chrono::milliseconds limit,
                 const std::vector<std::string>& args, const std::vector<std::string>& extra,
                 bool withStderr, size_t keep) {
  GitResult r;
  vl::proc::Spec spec;
  spec.path = programPath("git");
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = vl::proc::mergeEnvironment(vl::proc::currentEnvironment(), extra);
  spec.in = vl::proc::Spec::Stream::nullDevice;
  spec.out = vl::proc::Spec::Stream::pipe;
  spec.err = withStderr ? vl::proc::Spec::Stream::sameAsOut : vl::proc::Spec::Stream::nullDevice;
  vl::proc::RunLimits limits;
  limits.limit = limit;
  limits.killGrace = std::chrono::milliseconds(0);
  limits.keepOut = keep;
  vl::proc::RunResult run;
  try {
    if (spec.path.empty()) throw vl::proc::LaunchError(ENOENT, "launch");
    vl::proc::Child child = vl::proc::Child::launch(spec);
    run = vl::proc::runBounded(child, "", limits);
  } catch (const vl::proc::LaunchError& e) {
    r.error = std::string("cannot start git: ") + std::strerror(e.code().value());
    return r;
  }
  r.output = std::move(run.out);
  r.total = run.outTotal;
  r.killed = run.timedOut;
  if (r.killed) r.error = kTookTooLong;
  else if (!(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) r.error = exitText(run.status);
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
