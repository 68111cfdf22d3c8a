// The installer and the runner for real on This Computer: the built vlhost, packaged as
// the app ships it, goes into a temporary HOME through the local shell; shims in that
// HOME's .local/bin stand in for uname and sha256sum.
#include <QCoreApplication>

#include <sys/utsname.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "HelperTesting.h"
#include "TestSupport.h"
#include "link/HelperRunner.h"
#include "link/InfoRecords.h"
#include "store/HostStore.h"

using namespace vl::app;
using bridgetest::run;
using helpertest::described;
using helpertest::modeOf;
namespace fs = std::filesystem;

namespace {

// The fixture lays out a package folder in SetUp and drives real installs from it. Members are
// built in declaration order and destroyed in reverse, so the temporary HOME is there before the
// connection is made and outlasts it.
class LocalInstall : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can rely on a
  // built program that this machine can start and on a complete package.
  void SetUp() override {
    if (!helpertest::onAmd64()) GTEST_SKIP() << "the built vlhost is the amd64 build only on x86_64";
    ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
    helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");
  }
  // An empty folder stands for the fixture's own package; a test passes another one to install
  // from a spoiled copy. The call is run to its end and its error turned into text, with "ok" for
  // no error, so success and failure compare alike.
  std::string install(const std::string& folder = "") {
    const QString where = QString::fromStdString(folder.empty() ? resources.path() : folder);
    return described(run(HelperInstall::install(local, where)).error);
  }
  std::string program() const { return home.bin() + "/vlhost"; }
  // Starts the installed file by its full path, so the answer comes from that file and not from
  // another vlhost on the PATH.
  std::string version() const { return vltest::run({program(), "version"}).out; }

  helpertest::LocalHome home;
  vltest::TempDir resources{"vl-helper-res"};
  SSHConnection::Ptr local = SSHConnection::makeLocal();
};

TEST_F(LocalInstall, AFreshInstallThenNothingMore) {
  // The folder must be missing at the start; otherwise the 0700 read below could be the mode of a
  // folder that the install merely found.
  ASSERT_FALSE(fs::exists(home.bin()));
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(modeOf(home.bin()), 0700);
  EXPECT_EQ(modeOf(program()), 0700);
  EXPECT_EQ(version(), "0.6.1\n");
  EXPECT_FALSE(fs::exists(home.bin() + "/.vlhost.new"));
  // The package holds the program compressed, so equal bytes show that it was unpacked whole.
  EXPECT_EQ(vltest::readFile(program()), vltest::readFile(helpertest::builtVlhost()));
  // Current now: a second check uploads nothing, so a broken package goes unnoticed.
  vltest::writeFile(resources / "vlhost-linux-amd64.gz", "broken");
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(version(), "0.6.1\n");
}

TEST_F(LocalInstall, FailuresKeepTheOldProgram) {
  const std::string old = "#!/bin/sh\necho 0.5.0\n";
  struct Case {
    const char* name;
    // Gets the package path without its ending, so that a case can replace the .gz and leave the
    // digest beside it as it was.
    std::function<void(const std::string& base)> spoil;
    std::string outcome;   // prefix
    bool leavesTemporary;  // the chain stops before its clean-up only when it fails early
  };
  const std::vector<Case> cases = {
      {"tampered: another program under the digest",
       [](const std::string& b) {
         // This is valid gzip, so unpacking succeeds and only the comparison with the digest can
         // stop the install.
         vltest::writeFile(b + ".gz", vltest::run({"gzip", "-n", "-c", "/bin/true"}).out);
       },
       "checksum: The host helper did not arrive intact. Nothing was installed.", false},
      {"broken: not gzip at all", [](const std::string& b) { vltest::writeFile(b + ".gz", "not gzip\n"); },
       "failed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the old program where the install would write. Its answer, 0.5.0, differs from the
    // 0.6.1 of a current one, so the check goes on to an install.
    home.shim("vlhost", old);
    // A case may leave this file behind, and the next one must start without it or its own check
    // would prove nothing. Removing a missing file is no error.
    fs::remove(home.bin() + "/.vlhost.new");
    vltest::TempDir spoiled("vl-helper-spoiled");
    // The case spoils a copy, so the good package is there for the next one. The target folder
    // exists already, hence the overwrite option.
    fs::copy(resources.path(), spoiled.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    c.spoil(spoiled / "vlhost-linux-amd64");
    const std::string got = install(spoiled.path());
    EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
    EXPECT_EQ(vltest::readFile(program()), old);
    EXPECT_EQ(fs::exists(home.bin() + "/.vlhost.new"), c.leavesTemporary);
    if (c.leavesTemporary) {
      EXPECT_NE(got.find("gzip"), std::string::npos) << "gunzip's own complaint: " << got;
    }
  }
}

TEST_F(LocalInstall, TheFolderAsAFileGivesTheShellsError) {
  // The parent must exist before a plain file can take the name of the bin folder, which is what
  // makes mkdir fail.
  fs::create_directories(home.path() + "/.local");
  vltest::writeFile(home.bin(), "not a folder");
  const std::string got = install();
  EXPECT_EQ(got.substr(0, 8), "failed: ");
  EXPECT_NE(got.find("mkdir"), std::string::npos) << got;
  EXPECT_EQ(vltest::readFile(home.bin()), "not a folder");
}

TEST_F(LocalInstall, WithoutAWorkingSha256sumShasumChecks) {
  // The command is found but exits with 1, so looking for its name alone would not be enough to
  // choose another tool.
  home.shim("sha256sum", "#!/bin/sh\necho 'sha256sum: broken' >&2\nexit 1\n");
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(version(), "0.6.1\n");
}

TEST_F(LocalInstall, AnArm64ServerGetsTheArm64Build) {
  const std::string dist = helpertest::distFolder();
  if (!fs::exists(dist + "/vlhost-linux-arm64.gz")) {
    GTEST_SKIP() << "no shipped arm64 build in " << dist << " (sanitizer builds and builds without the cross toolchain make none)";
  }
  const char* qemu = "/usr/bin/qemu-aarch64-static";
  if (!fs::exists(qemu)) GTEST_SKIP() << "qemu-aarch64-static is not installed (scripts/setup installs it)";
  for (const char* ext : {".gz", ".sha256"}) {
    fs::copy_file(dist + "/vlhost-linux-arm64" + ext, resources / (std::string("vlhost-linux-arm64") + ext));
  }
  // Answers the same whatever its options, so the amd64 machine passes for an arm64 one when the
  // package is chosen.
  home.shim("uname", "#!/bin/sh\necho 'Linux aarch64'\n");
  EXPECT_EQ(install(), "ok");
  // A SHA-256 digest is 64 hex digits, and the rest of the line is cut off. It is compared with
  // the installed file, so it covers the unpacked program, not the .gz.
  const std::string digest = vltest::readFile(resources / "vlhost-linux-arm64.sha256").substr(0, 64);
  EXPECT_EQ(vltest::run({"sha256sum", program()}).out.substr(0, 64), digest);
  // Called explicitly: no binfmt entry is needed.
  EXPECT_EQ(vltest::run({qemu, program(), "version"}).out, "0.6.1\n");
}

// The link's own path on This Computer: connection, check and install, then the command.
TEST_F(LocalInstall, RealRepliesRoundTripThroughTheLink) {
  helpertest::LocalLink computer(resources.path());
  HostLink& link = computer.link;

  auto info = run(link.helper<HostInfo>(QStringLiteral("info")));
  ASSERT_TRUE(info.value) << info.errorText();
  EXPECT_EQ(info.value->version, QStringLiteral("0.6.1"));
  EXPECT_EQ(info.value->home, QString::fromStdString(home.path()));
  EXPECT_TRUE(link.helperInstall().ready());
  EXPECT_EQ(version(), "0.6.1\n");

  auto failing = run(link.helper<HostInfo>(QStringLiteral("frobnicate")));
  EXPECT_EQ(described(failing.error), "failed: unknown command \"frobnicate\"");

  // "version" prints no JSON: the reader's error comes back as it is.
  auto plain = run(link.helper<HostInfo>(QStringLiteral("version")));
  ASSERT_TRUE(plain.error);
  EXPECT_THROW(std::rethrow_exception(plain.error), DecodeError);
}

}  // namespace
