// History files as a server's user has them, for the history sheet's end-to-end tests: each
// case writes a bash and a zsh history file (or leaves one out) into a HOME folder and names
// the commands the sheet must list.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

namespace historytest {

struct HomeCase {
  const char* name;
  std::optional<std::string> bash;  // none: no ".bash_history"
  std::optional<std::string> zsh;   // none: no ".zsh_history"
  QStringList listed;
};

// bash with a timestamp line between its two commands, zsh in its extended form
inline const char* kBash = "ls\n#1700000000\ngit status\n";
inline const char* kZsh = ": 1700000001:0;make\n: 1700000002:3;make test\n";

inline std::vector<HomeCase> homeCases() {
  return {
      {"both files: zsh before bash", kBash, kZsh,
       {QStringLiteral("make test"), QStringLiteral("make"), QStringLiteral("git status"), QStringLiteral("ls")}},
      {"only bash, its timestamp dropped", kBash, std::nullopt, {QStringLiteral("git status"), QStringLiteral("ls")}},
      {"only zsh", std::nullopt, kZsh, {QStringLiteral("make test"), QStringLiteral("make")}},
      {"neither file", std::nullopt, std::nullopt, {}},
      {"bytes that are not UTF-8", std::string("echo caf\xe9\n"), std::string(": 1:0;ls \x83\xa1x\n"),
       {QStringLiteral("ls \uFFFD\uFFFDx"), QStringLiteral("echo caf\uFFFD")}},
  };
}

// Writes the case's files into `home` and removes those it leaves out.
inline void writeHome(const std::string& home, const HomeCase& c) {
  const std::pair<const char*, const std::optional<std::string>*> files[] = {{"/.bash_history", &c.bash},
                                                                             {"/.zsh_history", &c.zsh}};
  for (const auto& [file, content] : files) {
    std::filesystem::remove(home + file);
    if (*content) vltest::writeFile(home + file, **content, 0600);
  }
}

}  // namespace historytest
