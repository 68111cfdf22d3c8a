// What every vlhost test needs: running the built binary (or any program) as the
// app does, with an argument vector, bytes on stdin and its stdout, stderr and
// exit status back; small file helpers; and temporary folders, a temporary HOME
// and a sandbox whose shim folder comes first on PATH.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "vlproc/child.h"
#include "vlproc/run.h"
#include "vlproc/search.h"

namespace vlhost_test {

namespace fs = std::filesystem;

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  // The last line of stdout as JSON (discarded when it is not JSON).
  nlohmann::json reply() const {
    auto end = out.find_last_not_of('\n');
    auto start = out.rfind('\n', end);
    std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? 0 : end + 1);
    return nlohmann::json::parse(line, nullptr, false);
  }
};

// Runs a program (found on PATH when it has no "/") with an argument vector.
// env: entries "NAME=value" that replace ours, or "NAME" alone to remove one;
// with inheritEnv false they are the whole environment.
inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "", const std::vector<std::string>& env = {},
                          bool inheritEnv = true) {
  vl::proc::Spec spec;
  spec.path = vl::proc::findExecutable(program);
  spec.argv = {program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = vl::proc::mergeEnvironment(inheritEnv ? vl::proc::currentEnvironment() : std::vector<std::string>{}, env);
  spec.in = vl::proc::Spec::Stream::pipe;
  signal(SIGPIPE, SIG_IGN);
  Outcome r;
  try {
    vl::proc::Child child = vl::proc::Child::launch(spec);
    vl::proc::RunResult done = vl::proc::runBounded(child, input, {});  // no limit: the test's own limit holds
    r.out = std::move(done.out);
    r.err = std::move(done.err);
    const int st = done.status;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  } catch (const vl::proc::LaunchError&) {
    std::abort();
  }
  return r;
}

inline Outcome runVlhost(const std::vector<std::string>& args, const std::string& input = "",
                         const std::vector<std::string>& env = {}) {
  return runProgram(VLHOST_BIN, args, input, env);
}

// A command line split into words as a shell would, for tests that write their
// calls as one line: white space separates, '...' is literal, "..." keeps
// \" and \\, a backslash outside quotes escapes the next character.
// Nothing is expanded and no shell runs.
inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) out.push_back(cur), cur.clear(), inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) end = line.size();
      cur.append(line, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        cur += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
    } else {
      cur += c;
    }
  }
  if (inWord) out.push_back(cur);
  return out;
}

// vlhost with the words of `commandLine` as its arguments.
inline Outcome runVlhostLine(const std::string& commandLine, const std::string& input = "") {
  return runVlhost(words(commandLine), input);
}

// ---- files ----------------------------------------------------------------------

// The whole file replaced by `text`; missing parent folders are made.
inline void writeText(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
// The same, then the file's mode set to `mode`.
inline void writeText(const fs::path& path, const std::string& text, mode_t mode) {
  writeText(path, text);
  chmod(path.c_str(), mode);
}

// The whole file; empty when it cannot be read.
inline std::string readText(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---- temporary folders and variables ------------------------------------------------

// The shared temporary folder type (testing/temp_dir.h).
using TempDir = vltest::TempDir;

// An environment variable set (or removed, with nullopt) until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder that is this process's HOME (and so the HOME of the vlhost
// runs it starts) until the end.
struct TempHome {
  TempDir tmp;
  fs::path dir{tmp.path()};
  ScopedEnv home{"HOME", dir.string()};
  explicit TempHome(const std::string& prefix = "vlhome") : tmp(prefix) {}
};

// A sandbox folder `top` holding `home` (HOME), `bin` (first on PATH) and
// `root`, for the tests that make it the prefix of the fixed system paths
// (/etc, /proc, ...). HOME and PATH are put back and everything is removed at the end.
struct Sandbox {
  TempDir tmp;
  fs::path top{tmp.path()}, home{top / "home"}, root{top / "root"}, bin{top / "bin"};
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ScopedEnv homeVar{"HOME", home.string()};
  ScopedEnv pathVar{"PATH", bin.string() + ":" + oldPath};

  explicit Sandbox(const std::string& prefix) : tmp(prefix) {
    fs::create_directories(home);
    fs::create_directories(root);
    fs::create_directories(bin);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
};

}  // namespace vlhost_test
