// A throw-away server account for the info, repos and project tests: its own
// HOME with real git repositories, a shim folder first on PATH, an isolated
// git configuration and tmux socket folder, and a runner for vlhost itself.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_read.h"
#include "temp_dir.h"
#include "vlhost_fixture.h"
#include "wait.h"

namespace fixture {

namespace fs = std::filesystem;

using Proc = vlhost_test::Outcome;

// Runs argv with exactly `env` as its environment.
inline Proc run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& input = "") {
  std::vector<std::string> entries;
  for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
  return vlhost_test::runProgram(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), input, entries,
                                 /*inheritEnv=*/false);
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  vlhost_test::writeText(path, text, mode);
}

inline std::string readFile(const std::string& path) { return vlhost_test::readText(path); }

// True once the process is gone or a zombie: what a kill leaves behind.
inline bool processEnded(pid_t pid) {
  // gone, or a zombie nobody has reaped yet; generous, the kill has already been sent
  return vltest::waitUntil([&] {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
  });
}

class Home {
 public:
  // `homeName` is the home folder's name inside the temporary root.
  explicit Home(const std::string& homeName = "home") {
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

  // removed at the end, read-only folders the tests made included
  vltest::TempDir tmp{"vlproj"};
  std::string root = tmp.path(), home, bin;
  std::map<std::string, std::string> env;
};

}  // namespace fixture
