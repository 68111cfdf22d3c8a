// A throw-away server account for the info, repos and project tests: its own
// HOME with real git repositories, a shim folder first on PATH, an isolated
// git configuration and tmux socket folder, and a runner for vlhost itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace fixture {

namespace fs = std::filesystem;

struct Proc {
  std::string out, err;
  int status = -1;  // exit status, or 128 + signal
};

// Runs argv with exactly `env` as its environment; stdin is /dev/null.
inline Proc run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& input = "") {
  int o[2], e[2], in[2];
  if (pipe(o) || pipe(e) || pipe(in)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  posix_spawn_file_actions_adddup2(&fa, e[1], 2);
  for (int fd : {o[0], o[1], e[0], e[1], in[0], in[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& s : envs) ev.push_back(const_cast<char*>(s.c_str()));
  ev.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  close(o[1]);
  close(e[1]);
  close(in[0]);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
  if (!input.empty()) {
    ssize_t ignored = write(in[1], input.data(), input.size());
    (void)ignored;
  }
  close(in[1]);
  Proc p;
  pollfd fds[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      } else {
        (i == 0 ? p.out : p.err).append(buf, n);
      }
    }
  }
  int st;
  waitpid(pid, &st, 0);
  p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return p;
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class Home {
 public:
  // `homeName` is the home folder's name inside the temporary root.
  explicit Home(const std::string& homeName = "home") {
    char tmpl[] = "/tmp/vlproj-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    root = tmpl;
    home = root + "/" + homeName;
    bin = root + "/bin";
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_directories(root + "/tmux");
    writeFile(root + "/gitconfig",
              "[user]\n\tname = Test User\n\temail = test@example.invalid\n"
              "[init]\n\tdefaultBranch = trunk\n[advice]\n\tdetachedHead = false\n");
    const char* path = std::getenv("PATH");
    env = {
        {"HOME", home},
        {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")},
        {"GIT_CONFIG_GLOBAL", root + "/gitconfig"},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"TMUX_TMPDIR", root + "/tmux"},
        {"SHELL", "/bin/sh"},
        {"LANG", "C"},
    };
  }
  ~Home() {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  // Puts the fixture's variables into this process too, for in-process calls.
  void apply() const {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  }

  // An executable shell script in the shim folder.
  void shim(const std::string& name, const std::string& body) const {
    writeFile(bin + "/" + name, "#!/bin/sh\n" + body, 0755);
  }

  Proc vlhost(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{VLHOST_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
  }
  nlohmann::json vlhostJson(const std::vector<std::string>& args) const {
    Proc p = vlhost(args);
    auto j = nlohmann::json::parse(p.out, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("not JSON: " + p.out + " / " + p.err);
    return j;
  }

  // git with the fixture's configuration; throws when it fails.
  std::string git(const std::string& dir, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/git", "-C", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    Proc p = run(argv, env);
    if (p.status != 0) throw std::runtime_error("git failed: " + p.err);
    return p.out;
  }
  // A repository with one commit on branch `branch`.
  std::string repo(const std::string& rel, const std::string& branch = "main") const {
    std::string dir = home + "/" + rel;
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", branch});
    writeFile(dir + "/README.md", "hello\n");
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }

  std::string root, home, bin;
  std::map<std::string, std::string> env;
};

}  // namespace fixture
