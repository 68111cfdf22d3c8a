// The provider table, its value semantics, and its install lines run for real in a login
// shell against a curl stand-in.
#include <gtest/gtest.h>

#include <QSet>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link/ProviderPack.h"
#include "process.h"
#include "store/Shell.h"
#include "temp_dir.h"

using namespace vl::app;

TEST(ProviderPacks, TheTableHoldsClaudeCodeThenCodex) {
  const QList<ProviderPack>& all = ProviderPack::all();
  ASSERT_EQ(all.size(), 2);
  const ProviderPack claude{QStringLiteral("claude"),
                            QStringLiteral("Claude Code"),
                            QStringLiteral("Anthropic"),
                            QString::fromLatin1(kClaudeCodeInstall),
                            QStringLiteral("claude setup-token"),
                            QStringLiteral("Follow the link, approve, then copy the token it prints and choose Paste token."),
                            QStringLiteral("ANTHROPIC_API_KEY"),
                            QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"),
                            true};
  const ProviderPack codex{QStringLiteral("codex"),
                           QStringLiteral("Codex"),
                           QStringLiteral("OpenAI"),
                           QString::fromLatin1(kCodexInstall),
                           QStringLiteral("codex login --device-auth"),
                           QStringLiteral("Open the link on any device and enter the code shown."),
                           QStringLiteral("OPENAI_API_KEY"),
                           std::nullopt,
                           false};
  EXPECT_EQ(all[0], claude);
  EXPECT_EQ(all[1], codex);
  EXPECT_EQ(&ProviderPack::all(), &all);
}

TEST(ProviderPacks, EveryFieldCountsForEqualityAndHashing) {
  const ProviderPack base = ProviderPack::all().front();
  auto changed = [&](auto edit) {
    ProviderPack p = base;
    edit(p);
    return p;
  };
  const std::vector<std::pair<const char*, ProviderPack>> others = {
      {"id", changed([](ProviderPack& p) { p.id = QStringLiteral("claude2"); })},
      {"name", changed([](ProviderPack& p) { p.name.clear(); })},
      {"vendor", changed([](ProviderPack& p) { p.vendor = QStringLiteral("anthropic"); })},
      {"install", changed([](ProviderPack& p) { p.install += u' '; })},
      {"loginCommand", changed([](ProviderPack& p) { p.loginCommand = QStringLiteral("claude login"); })},
      {"loginHint", changed([](ProviderPack& p) { p.loginHint.chop(1); })},
      {"apiKeyName", changed([](ProviderPack& p) { p.apiKeyName = QStringLiteral("OPENAI_API_KEY"); })},
      {"tokenName absent", changed([](ProviderPack& p) { p.tokenName.reset(); })},
      {"tokenName empty", changed([](ProviderPack& p) { p.tokenName = QString(); })},
      {"simpleView", changed([](ProviderPack& p) { p.simpleView = false; })},
  };
  QSet<ProviderPack> seen{base};
  for (const auto& [field, other] : others) {
    EXPECT_NE(other, base) << field;
    EXPECT_NE(qHash(other), qHash(base)) << field;
    seen.insert(other);
  }
  EXPECT_EQ(seen.size(), qsizetype(others.size() + 1));

  // Equal records, also with both tokens absent, are equal and hash alike.
  const ProviderPack codex = ProviderPack::all()[1];
  ProviderPack copy = codex;
  EXPECT_EQ(copy, codex);
  EXPECT_EQ(qHash(copy), qHash(codex));
  EXPECT_EQ(qHash(copy, 7), qHash(codex, 7));
}

namespace {

// Entries of a folder, "." and ".." left out.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

}  // namespace

TEST(ProviderPacks, AnInstallLineRunsTheScriptOnlyOnceItHasArrivedWhole) {
  // The stand-in records its arguments and writes the script to its -o file: all of it, half
  // of it (and fails as curl does for a cut transfer), or nothing (a server error).
  const char* kCurl =
      "#!/bin/sh\n"
      "printf '%s\\n' \"$@\" > \"$HOME/curl-args\"\n"
      "out=\n"
      // the script's first line tells which shell runs it (sh is not bash here)
      "first='if [ -n \"$BASH_VERSION\" ]; then echo bash; else echo sh; fi > \"$HOME/first\"'\n"
      "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
      "case $(cat \"$HOME/curl-mode\") in\n"
      "whole) printf '%s\\n%s\\n' \"$first\" 'echo second > \"$HOME/second\"; exit 7' > \"$out\"; exit 0 ;;\n"
      "half) printf '%s\\n' \"$first\" > \"$out\"; exit 18 ;;\n"
      "*) exit 22 ;;\n"
      "esac\n";
  struct Case {
    const char* mode;
    int status;
    bool ran;
  };
  const std::vector<Case> cases = {{"whole", 7, true}, {"half", 18, false}, {"server error", 22, false}};
  const std::vector<std::pair<std::string, std::string>> packs = {
      {kClaudeCodeInstall, "https://claude.ai/install.sh"}, {kCodexInstall, "https://chatgpt.com/codex/install.sh"}};
  for (const auto& [install, url] : packs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(url + " " + c.mode);
      vltest::TempDir home("provider-home");
      vltest::TempDir tmp("provider-tmp");
      vltest::writeFile(home / "bin-curl", kCurl, 0755);
      ASSERT_EQ(::mkdir((home / "bin").c_str(), 0700), 0);
      ASSERT_EQ(::rename((home / "bin-curl").c_str(), (home / "bin/curl").c_str()), 0);
      // A login shell resets PATH from the system profile; the user's profile puts the
      // stand-in first again, as a user's own setup would.
      vltest::writeFile(home / ".bash_profile", "PATH=\"$HOME/bin:$PATH\"\n");
      vltest::writeFile(home / "curl-mode", c.mode);

      // The line exactly as the link sends it.
      const std::string line = ("bash -lc " + q(QString::fromStdString(install))).toStdString();
      const vltest::RunResult r =
          vltest::run({"/bin/sh", "-c", line}, {}, {"HOME=" + home.path(), "TMPDIR=" + tmp.path()});
      EXPECT_EQ(r.status, c.status) << r.err;
      // HTTPS only, also after redirects, and the script goes to the temporary file.
      const std::string args = vltest::readFile(home / "curl-args");
      const std::string head = "--proto\n=https\n--proto-redir\n=https\n--tlsv1.2\n-fsSL\n" + url + "\n-o\n";
      ASSERT_EQ(args.substr(0, head.size()), head);
      EXPECT_EQ(args.substr(head.size(), tmp.path().size() + 1), tmp.path() + "/");
      if (c.ran) {
        EXPECT_EQ(vltest::readFile(home / "first"), (install == kClaudeCodeInstall ? "bash\n" : "sh\n"));
        EXPECT_EQ(vltest::readFile(home / "second"), "second\n");
      } else {
        EXPECT_NE(::access((home / "first").c_str(), F_OK), 0);
      }
      EXPECT_TRUE(entries(tmp.path()).empty());
    }
  }
}
