// A sandbox for the check tests: a temporary HOME, a root for fixed system
// paths (/etc, /proc, ...) and a shim folder that is the whole PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "checks.h"
#include "envfile.h"
#include "program_shims.h"
#include "system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

// Gives a test its own directory tree and environment, then undoes both. SetUp creates the home
// and root folders, saves HOME and PATH, points them into the tree and redirects the system root.
// Tests plant files with put, which maps short paths through resolve, and inspect results with
// findCheck and modeOf. TearDown lifts the redirection and restores the variables before the tree
// goes.
class CheckSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.emplace("vlchecks");
    base = tmp->path();
    home = base + "/home";
    root = base + "/root";
    fs::create_directories(home);
    fs::create_directories(root + "/etc");
    // Saving must come before the setenv calls below, or TearDown would restore the sandbox's own
    // values.
    saveEnv("HOME");
    saveEnv("PATH");
    shims.emplace(base + "/bin");
    setenv("HOME", home.c_str(), 1);
    setenv("PATH", shims->dir().c_str(), 1);
    vlhost::setTestRoot(root);
  }
  void TearDown() override {
    vlhost::setTestRoot(std::nullopt);
    for (auto& [k, v] : saved) {
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    tmp.reset();
  }

  // A file below the system root ("/etc/ssh/sshd_config") or home ("~/.ssh/x").
  std::string put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::string full = resolve(path);
    fs::create_directories(fs::path(full).parent_path());
    {
      std::ofstream f(full, std::ios::binary | std::ios::trunc);
      f << text;
    }
    // An explicit chmod is needed because the umask trims the mode of a newly created file.
    chmod(full.c_str(), mode);
    return full;
  }
  std::string resolve(const std::string& path) const {
    // Dropping just the tilde keeps the slash, so "~/.ssh/x" becomes home + "/.ssh/x".
    if (path.rfind("~/", 0) == 0) return home + path.substr(1);
    return root + path;
  }
  static mode_t modeOf(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  std::optional<vltest::TempDir> tmp;
  std::string base, home, root;
  std::optional<vltest::ProgramShims> shims;

 private:
  void saveEnv(const char* k) {
    const char* v = getenv(k);
    saved.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

inline const vlhost::Check* findCheck(const std::vector<vlhost::Check>& cs, const std::string& id) {
  // The pointer refers into cs, so the vector must outlive it.
  for (const auto& c : cs)
    if (c.id == id) return &c;
  return nullptr;
}
