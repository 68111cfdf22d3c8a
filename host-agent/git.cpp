// git: the server side of a project's git changes page.
//   git status|diff|commit|push -dir D [-path P] [-from P] [-msg M]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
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
                 bool withStderr, size_t keep, const std::string& input = "") {
  GitResult r;
  vl::proc::Spec spec;
  spec.path = programPath("git");
  spec.argv = {"git", "-C", dir};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = vl::proc::mergeEnvironment(vl::proc::currentEnvironment(), extra);
  spec.in = input.empty() ? vl::proc::Spec::Stream::nullDevice : vl::proc::Spec::Stream::pipe;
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
    run = vl::proc::runBounded(child, input, limits);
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

// git's own test for a binary file: a zero byte among the first 8000 bytes. A link, a
// folder or a file that cannot be read is not taken for one.
constexpr size_t kBinarySniff = 8000;
bool binaryFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[kBinarySniff];
  size_t have = 0;
  while (have < sizeof buf) {
    ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  return std::memchr(buf, 0, have) != nullptr;
}

// One entry of git's NUL-separated short status: the names come byte for byte, never
// quoted, and a rename or copy carries the name it came from.
struct Change {
  std::string status;  // the two letters, blanks removed
  std::string path;
  std::string from;  // renames and copies only
};

std::vector<Change> parseStatus(const std::string& o) {
  std::vector<Change> out;
  size_t at = 0;
  auto next = [&]() -> std::optional<std::string> {
    if (at >= o.size()) return std::nullopt;
    size_t end = o.find('\0', at);
    if (end == std::string::npos) end = o.size();
    std::string field = o.substr(at, end - at);
    at = end + 1;
    return field;
  };
  while (auto entry = next()) {
    if (entry->size() <= 3) continue;
    Change c;
    const std::string letters = entry->substr(0, 2);
    c.status = trim(letters);
    c.path = entry->substr(3);
    if (letters.find_first_of("RC") != std::string::npos) {
      if (auto from = next()) c.from = *from;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Change> changesOf(const std::string& dir) {
  GitResult r = gitRun(dir, {"status", "--porcelain", "-z", "--untracked-files=all"});
  if (r.error) die("git", *r.error);
  return parseStatus(r.output);
}

bool untrackedBinary(const std::string& dir, const Change& c) {
  return c.status == "??" && binaryFile(joinPath(dir, c.path));
}

std::vector<std::string> remotesOf(const std::string& dir) {
  std::vector<std::string> names;
  GitResult r = gitRun(dir, {"remote"});
  if (r.error) return names;
  for (const std::string& line : splitOn(r.output, '\n'))
    if (!trim(line).empty()) names.push_back(trim(line));
  return names;
}

int gitStatus(const std::string& dir) {
  Json files = Json::array();
  for (const Change& c : changesOf(dir)) {
    Json f = Json::object();
    f["path"] = c.path;
    if (!c.from.empty()) f["from"] = c.from;
    f["status"] = c.status;
    if (untrackedBinary(dir, c)) f["binary"] = true;
    files.push_back(std::move(f));
  }
  const bool remote = !remotesOf(dir).empty();
  out(Json(Map{{"branch", branchOf(dir)}, {"files", std::move(files)}, {"ok", true}, {"remote", remote}}));
  return 0;
}

// A path inside the project as the diff takes it, or the refusal.
std::string projectPath(const std::string& given) {
  if (given.empty()) die("bad_path", "invalid path");
  std::string path = cleanPath(given);
  if (path[0] == '/' || path.compare(0, 2, "..") == 0) die("bad_path", "invalid path");
  return path;
}

int gitDiff(const std::string& dir, const std::string& given, const std::string& givenFrom) {
  const std::string path = projectPath(given);
  const std::optional<std::string> from =
      givenFrom.empty() ? std::nullopt : std::optional<std::string>(projectPath(givenFrom));
  // Names in the headers as they are, not in git's octal quoting; a rename is diffed
  // against the name it had, so it shows as one change rather than nothing at all.
  std::vector<std::string> args{"-c", "core.quotePath=false", "diff", "HEAD"};
  if (from) args.push_back("-M");
  args.push_back("--");
  if (from) args.push_back(*from);
  args.push_back(path);
  GitResult r = gitRun(dir, args, kMaxDiff + 1);
  if (r.total <= kMaxDiff && blank(r.output)) {
    r = gitRun(dir, {"-c", "core.quotePath=false", "diff", "--no-index", "--", "/dev/null", path}, kMaxDiff + 1);
  }
  bool truncated = r.total > kMaxDiff;
  std::string text = r.output.substr(0, std::min(r.output.size(), kMaxDiff));
  out(Json(Map{{"diff", sanitizeUTF8(text)}, {"ok", true}, {"truncated", truncated}}));
  return 0;
}

int gitCommit(const std::string& dir, const std::string& given) {
  std::string msg = trim(given);
  if (msg.empty() || msg.size() > kMaxMessage) die("bad_message", "say in a few words what changed");
  // New binary files (build output, archives, images) stay out: the changes page marks
  // them, and the user adds one on purpose in a terminal.
  std::string leaveOut;
  for (const Change& c : changesOf(dir))
    if (untrackedBinary(dir, c)) leaveOut += ":(exclude,literal)" + c.path + '\0';
  GitResult add = leaveOut.empty()
                      ? gitRunAll(dir, std::chrono::seconds(30), {"add", "-A"})
                      : gitRunAll(dir, std::chrono::seconds(30),
                                  {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"},
                                  std::string(".") + '\0' + leaveOut);
  if (add.error) die("git", tailOf(add, 4));
  GitResult c = gitRunAll(dir, std::chrono::seconds(60), {"commit", "-m", msg});
  if (c.error) die("git", tailOf(c, 6));
  out(Json(Map{{"ok", true}, {"summary", lastLines(c.output, 3)}}));
  return 0;
}

bool mentions(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

// What a failed push means, in one sentence for the person who pressed Push; git's own
// text is written for a terminal and cut short on the page.
std::string pushFailure(const GitResult& p, const std::string& branch, const std::vector<std::string>& remotes) {
  const std::string& o = p.output;
  if (p.killed) return "The push took too long and was stopped.";
  if (mentions(o, {"has no upstream branch"})) {
    std::string how = remotes.size() == 1 ? " with: git push -u " + remotes[0] + " " + branch
                                          : " with git push -u and the remote's name";
    return "The branch " + branch + " is not on the remote yet. Push it once in a terminal" + how;
  }
  if (mentions(o, {"[rejected]"}) && mentions(o, {"fetch first", "non-fast-forward"}))
    return "The remote has commits that this project does not have yet. Pull them first, then push again.";
  if (mentions(o, {"[remote rejected]", "hook declined"})) {
    std::string said;
    for (const std::string& line : splitOn(o, '\n')) {
      if (line.compare(0, 7, "remote:") != 0) continue;
      std::string words = trim(line.substr(7));
      if (!words.empty()) said += (said.empty() ? "" : " ") + words;
    }
    return said.empty() ? "The remote refused the push." : "The remote refused the push. It said: " + said;
  }
  if (mentions(o, {"does not appear to be a git repository", "Repository not found", "repository not found"}))
    return "The remote's repository was not found. Check the remote's address.";
  if (mentions(o, {"Host key verification failed"}))
    return "The server does not know the remote's identity yet. Connect to the remote once from a terminal on the "
           "server to confirm it, then push again.";
  if (mentions(o, {"Authentication failed", "could not read Username", "could not read Password",
                   "terminal prompts disabled", "Permission denied", "Could not read from remote repository"}))
    return "The server could not sign in to the remote. Give this server access there (a key or a stored login), "
           "then push again.";
  std::string reason;
  for (const std::string& line : splitOn(o, '\n')) {
    for (const char* prefix : {"fatal: ", "error: "})
      if (line.compare(0, std::strlen(prefix), prefix) == 0) reason = trim(line.substr(std::strlen(prefix)));
  }
  if (reason.empty()) reason = trim(lastLines(o, 1));
  if (reason.empty()) return "Git could not push.";
  return "Git could not push: " + reason;
}

int gitPush(const std::string& dir) {
  const std::vector<std::string> remotes = remotesOf(dir);
  if (remotes.empty()) die("no_remote", "This project has no remote to push to.");
  GitResult head = gitRun(dir, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (head.error) die("git", "You are not on a branch, so there is nothing to push.");
  GitResult p = gitRunAll(dir, std::chrono::seconds(90), {"push"});
  if (p.error) die("git", pushFailure(p, trim(head.output), remotes));
  out(Json(Map{{"ok", true}, {"summary", lastLines(p.output, 3)}}));
  return 0;
}

struct GitFlags {
  std::string dir, path, from, msg;
};

GitFlags parseGitFlags(const std::string&, const Args& rest) {
  FlagSet flags("git");
  std::string* dir = flags.stringFlag("dir", "", "project folder");
  std::string* path = flags.stringFlag("path", "", "file inside the project, for diff");
  std::string* from = flags.stringFlag("from", "", "the name a renamed file had, for diff");
  std::string* msg = flags.stringFlag("msg", "", "commit message");
  if (auto complaint = flags.parse(rest)) die("usage", *complaint);
  return {*dir, *path, *from, *msg};
}

// Every word (unknown ones too) needs a -dir that holds .git first.
void requireGitProject(const std::string&, const GitFlags& f) {
  struct stat st;
  if (stat(joinPath(f.dir, ".git").c_str(), &st) != 0) die("bad_dir", "not a git project");
}

constexpr SubCommand<GitFlags> kGitSubs[] = {
    {"status", [](const GitFlags& f) { return gitStatus(f.dir); }},
    {"diff", [](const GitFlags& f) { return gitDiff(f.dir, f.path, f.from); }},
    {"commit", [](const GitFlags& f) { return gitCommit(f.dir, f.msg); }},
    {"push", [](const GitFlags& f) { return gitPush(f.dir); }},
};
constexpr Group<GitFlags> kGit{"git", false, parseGitFlags, requireGitProject, kGitSubs};

}  // namespace

GitResult gitRun(const std::string& dir, const std::vector<std::string>& args, size_t keep) {
  return runGit(dir, kReadLimit, args, {"GIT_OPTIONAL_LOCKS=0", "GIT_PAGER=cat"}, false, keep);
}

GitResult gitRunAll(const std::string& dir, std::chrono::milliseconds limit,
                    const std::vector<std::string>& args, const std::string& input) {
  GitResult r = runGit(dir, limit, args,
                       {"GIT_PAGER=cat", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=true", "SSH_ASKPASS=true",
                        "GIT_SSH_COMMAND=ssh -o BatchMode=yes"},
                       true, SIZE_MAX, input);
  r.output = trim(sanitizeUTF8(r.output));
  return r;
}

int runGitCommand(const Args& args) { return runGroup(kGit, args); }

}  // namespace vlhost
