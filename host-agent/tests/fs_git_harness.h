// Runs the built vlhost binary as the app does: an argument vector, bytes on
// stdin, and its stdout, stderr and exit status back. Also a temporary folder.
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
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace fsgit_test {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
  nlohmann::json reply() const {
    auto end = out.find_last_not_of('\n');
    auto start = out.rfind('\n', end);
    std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? 0 : end + 1);
    return nlohmann::json::parse(line, nullptr, false);
  }
};

// Runs a program (found on PATH when it has no "/") with an argument vector.
// env: entries "NAME=value" that replace ours, or "NAME" alone to remove one.
inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = "", const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv;
  for (char** e = environ; *e; ++e) {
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

struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "vlfsgit-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  f.close();
  chmod(path.c_str(), mode);
}

inline std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline mode_t modeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace fsgit_test
