// The key-install line of the password sign-in, run for real by dash and bash in a
// temporary HOME over the starting states of authorized_keys that matter: the line ends up
// once on a line of its own, earlier lines stay byte for byte, and the modes are the owner's.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelperTesting.h"
#include "link/HostCommands.h"
#include "process.h"
#include "temp_dir.h"

using vl::app::keyInstallCommand;
using helpertest::modeOf;
namespace fs = std::filesystem;

namespace {

const std::string kLine = "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTY= velmora:box-1a2b";

vltest::RunResult runLine(const std::string& shell, const std::string& home, const std::string& line) {
  return vltest::run({shell, "-c", keyInstallCommand(QString::fromStdString(line)).toStdString()}, {},
                     {"HOME=" + home});
}

TEST(KeyInstallLine, IsTheGuardedAppendWithTheLineQuoted) {
  const std::string q = "'it'\\''s'";
  EXPECT_EQ(keyInstallCommand(QStringLiteral("it's")).toStdString(),
            "umask 077; mkdir -p ~/.ssh && touch ~/.ssh/authorized_keys && (grep -qxF " + q +
                " ~/.ssh/authorized_keys || ( (test -s ~/.ssh/authorized_keys && tail -c 1 ~/.ssh/authorized_keys | "
                "grep -qv '^$' && echo >> ~/.ssh/authorized_keys); echo " +
                q + " >> ~/.ssh/authorized_keys))");
}

TEST(KeyInstallLine, LeavesTheLineOnceAfterEveryEarlierLine) {
  struct Case {
    const char* name;
    bool folder;                   // ~/.ssh is there
    std::optional<std::string> file;  // authorized_keys before, if any
    std::string after;             // what it holds after both runs
  };
  const std::string old = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOld";
  const std::vector<Case> cases = {
      {"no ~/.ssh", false, std::nullopt, kLine + "\n"},
      {"no file", true, std::nullopt, kLine + "\n"},
      {"empty file", true, "", kLine + "\n"},
      {"last line without a line feed", true, old, old + "\n" + kLine + "\n"},
      {"CR LF lines", true, old + " a\r\n" + old + " b\r\n", old + " a\r\n" + old + " b\r\n" + kLine + "\n"},
      {"CR LF without a last line feed", true, old + "\r\n" + old + "\r", old + "\r\n" + old + "\r\n" + kLine + "\n"},
      {"already there", true, old + "\n" + kLine + "\n" + old + " c\n", old + "\n" + kLine + "\n" + old + " c\n"},
      {"already there as the last line without a line feed", true, old + "\n" + kLine, old + "\n" + kLine},
  };
  for (const char* shell : {"sh", "bash"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      vltest::TempDir home("vl-key-install");
      const std::string ssh = home.path() + "/.ssh";
      const std::string file = ssh + "/authorized_keys";
      if (c.folder) {
        fs::create_directories(ssh);
        ::chmod(ssh.c_str(), 0700);
      }
      if (c.file) vltest::writeFile(file, *c.file, 0600);
      for (int round = 0; round < 2; ++round) {
        const vltest::RunResult r = runLine(shell, home.path(), kLine);
        EXPECT_EQ(r.status, 0) << r.err;
      }
      EXPECT_EQ(vltest::readFile(file), c.after);
      EXPECT_EQ(modeOf(ssh), 0700);
      EXPECT_EQ(modeOf(file), 0600);
    }
  }
}

TEST(KeyInstallLine, WritesAQuoteExactlyAndFailsOnAFolderInThePlaceOfTheFile) {
  for (const char* shell : {"sh", "bash"}) {
    SCOPED_TRACE(shell);
    vltest::TempDir home("vl-key-install");
    const std::string odd = "ecdsa-sha2-nistp256 AAAA velmora:it's $HOME `x` \"q\"";
    ASSERT_EQ(runLine(shell, home.path(), odd).status, 0);
    EXPECT_EQ(vltest::readFile(home.path() + "/.ssh/authorized_keys"), odd + "\n");

    vltest::TempDir other("vl-key-install");
    fs::create_directories(other.path() + "/.ssh/authorized_keys");
    EXPECT_NE(runLine(shell, other.path(), kLine).status, 0);
  }
}

}  // namespace
