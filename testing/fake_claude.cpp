/*
 * Sets up a home folder in which a login shell finds the fake program first, and exchanges files
 * with it: the script goes in, the recorded runs and input come out as lines.
 */
#include "fake_claude.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "process.h"

namespace vltest {

FakeClaude::FakeClaude(const std::string& home) : dir_(home + "/.fake-claude") {
  mkdir(dir_.c_str(), 0700);
  // $PATH is written literally and expands when the shell reads the profile. A profile already
  // there is replaced.
  writeFile(home + "/.profile", "PATH=\"" + binDir() + ":$PATH\"; export PATH\n");
}

std::string FakeClaude::binDir() { return std::string(VL_TESTING_DIR) + "/fake-claude"; }

void FakeClaude::script(const std::vector<std::string>& actions) const {
  std::string text;
  for (const auto& a : actions) text += a + "\n";
  writeFile(dir_ + "/scenario.jsonl", text);
}

std::vector<std::string> FakeClaude::runs() const { return fileLines(dir_ + "/runs.jsonl"); }
std::vector<std::string> FakeClaude::stdinLines() const { return fileLines(dir_ + "/stdin.jsonl"); }

std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

}  // namespace vltest
