// Outside programs: run without a shell, never waiting for a person, stopped at
// their time limit; and the small helpers built on them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_read.h"
#include "paths.h"
#include "programs.h"
#include "text.h"
#include "vlproc/child.h"
#include "vlproc/run.h"
#include "vlproc/search.h"

namespace vlhost {

namespace {

struct Capture {
  std::string output;
  std::optional<std::string> error;
  bool timedOut = false;
  int exitCode = -1;
};

// Runs program with args, stdin from /dev/null, stdout (and stderr when asked)
// captured. The child leads its own process group so that the limit stops
// everything it started. limit 0: no limit. Once the program has ended, 100 ms
// without output ends the run although something it started still holds the output.
Capture capture(const std::string& dir, std::chrono::milliseconds limit, const std::string& program,
                const std::vector<std::string>& args, const std::vector<std::string>* env, bool withStderr) {
  Capture r;
  vl::proc::Spec spec;
  spec.path = programPath(program);
  if (spec.path.empty()) {
    r.error = "exec: " + quote(program) + ": executable file not found in $PATH";
    return r;
  }
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  if (env) spec.env = *env;
  spec.cwd = dir;
  spec.in = vl::proc::Spec::Stream::nullDevice;
  spec.out = vl::proc::Spec::Stream::pipe;
  spec.err = withStderr ? vl::proc::Spec::Stream::sameAsOut : vl::proc::Spec::Stream::nullDevice;
  vl::proc::RunLimits limits;
  limits.limit = limit;
  limits.killGrace = std::chrono::milliseconds(0);
  limits.quietAfterEnd = std::chrono::milliseconds(100);
  vl::proc::RunResult run;
  try {
    vl::proc::Child child = vl::proc::Child::launch(spec);
    run = vl::proc::runBounded(child, "", limits);
  } catch (const vl::proc::LaunchError& e) {
    if (e.step() == vl::proc::LaunchError::Step::pipe) r.error = "pipe: " + errText(e.code().value());
    else r.error = (dir.empty() ? "fork/exec " + spec.path : "chdir " + dir + " or exec " + spec.path) + ": " + errText(e.code().value());
    return r;
  }
  r.output = std::move(run.out);
  if (run.timedOut) {
    r.timedOut = true;
    r.error = kTookTooLong;
    return r;
  }
  const int status = run.status;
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

// Our environment with the "NAME=value" entries of `extra` in place of inherited ones.
std::vector<std::string> envWith(const std::vector<std::string>& extra) {
  return vl::proc::mergeEnvironment(vl::proc::currentEnvironment(), extra);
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

std::string programPath(const std::string& name) { return vl::proc::findExecutable(name); }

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
