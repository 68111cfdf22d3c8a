// The fake coding agent for tests: testing/fake-claude/claude (its header
// comment lists the script actions and what it records).
//
//   vltest::TempDir home;
//   vltest::FakeClaude fake(home.path());      // first on the login PATH of that HOME
//   fake.script({R"({"init":true})", R"({"read":1})", R"({"exit":3})"});
//   ... run the program under test with HOME=home.path() ...
//   fake.runs();        // one JSON text per start: argv, cwd, env, pid, pgid
//   fake.stdinLines();  // what it read
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "wait.h"

namespace vltest {

class FakeClaude {
 public:
  // Writes <home>/.profile so that a login shell finds the fake first; the
  // fake records into <home>/.fake-claude.
  explicit FakeClaude(const std::string& home);
  static std::string binDir();
  const std::string& recordDir() const { return dir_; }
  // Replaces the script: one JSON action per entry.
  void script(const std::vector<std::string>& actions) const;
  std::vector<std::string> runs() const;
  std::vector<std::string> stdinLines() const;

 private:
  std::string dir_;
};

// Lines of a text file without their newlines (nothing for a missing file).
std::vector<std::string> fileLines(const std::string& path);

}  // namespace vltest
