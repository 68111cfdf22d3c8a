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

extern char** environ;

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
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv;
  for (char** e = environ; inheritEnv && *e; ++e) {
    std::string s(*e);
    bool drop = false;
    for (auto& x : env) {
      std::string name = x.substr(0, x.find('='));
      if (s.compare(0, name.size() + 1, name + "=") == 0) drop = true;
    }
    if (!drop) envv.push_back(s);
  }
  for (auto& x : env)
    if (x.find('=') != std::string::npos) envv.push_back(x);
  std::vector<char*> ap, ep;
  for (auto& s : argv) ap.push_back(s.data());
  ap.push_back(nullptr);
  for (auto& s : envv) ep.push_back(s.data());
  ep.push_back(nullptr);

  int in[2], o[2], e[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  posix_spawn_file_actions_adddup2(&fa, e[1], 2);
  pid_t pid;
  Outcome r;
  if (posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, ap.data(), ep.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(o[1]);
  close(e[1]);
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  fcntl(o[0], F_SETFL, O_NONBLOCK);
  fcntl(e[0], F_SETFL, O_NONBLOCK);
  if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
  bool oOpen = true, eOpen = true;
  char buf[65536];
  while (oOpen || eOpen) {
    pollfd p[3] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    poll(p, inFd >= 0 ? 3 : 2, -1);
    if (inFd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();
      if (written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    for (int k = 0; k < 2; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        (k == 0 ? oOpen : eOpen) = false;
      }
    }
    if (!oOpen && !eOpen && inFd >= 0) {
      close(inFd);
      inFd = -1;
    }
  }
  if (inFd >= 0) close(inFd);
  close(o[0]);
  close(e[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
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
