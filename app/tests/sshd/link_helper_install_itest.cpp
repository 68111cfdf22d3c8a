// The installer and the runner over the real core and the test sshd, each test with a
// remote HOME of its own.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "HelperSshdSupport.h"
#include "link/InfoRecords.h"

using namespace vl::app;
using bridgetest::run;
using helpertest::described;
using helpertest::modeOf;
namespace fs = std::filesystem;

namespace {

using helpertest::HelperOverSshd;

TEST_F(HelperOverSshd, AFreshInstallAndRealRepliesThroughTheLink) {
  // Nothing was installed beforehand: the first helper call installs the program and then returns
  // its reply.
  auto info = run(link->helper<HostInfo>(QStringLiteral("info")));
  ASSERT_TRUE(info.value) << info.errorText() << "\n" << sshd->log().substr(0, 4000);
  EXPECT_EQ(info.value->version, QStringLiteral("0.6.1"));
  EXPECT_EQ(info.value->home, QString::fromStdString(home));
  EXPECT_TRUE(link->helperInstall().ready());
  EXPECT_FALSE(link->helperProblem());
  EXPECT_EQ(modeOf(home + "/.local/bin"), 0700);
  EXPECT_EQ(modeOf(program), 0700);
  // The upload goes to this temporary name, which must be gone after a success and after a refused
  // upload alike.
  EXPECT_FALSE(fs::exists(home + "/.local/bin/.vlhost.new"));
  EXPECT_EQ(remoteVersion(), "0.6.1\n");

  auto failing = run(link->helper<HostInfo>(QStringLiteral("frobnicate")));
  EXPECT_EQ(described(failing.error), "failed: unknown command \"frobnicate\"");
  // This command succeeds on the server, but its reply is not a HostInfo. The caller gets a
  // DecodeError, not the "failed:" error that an unknown command gives.
  auto plain = run(link->helper<HostInfo>(QStringLiteral("version")));
  ASSERT_TRUE(plain.error);
  EXPECT_THROW(std::rethrow_exception(plain.error), DecodeError);
}

TEST_F(HelperOverSshd, ATamperedUploadKeepsTheOldProgram) {
  const std::string old = "#!/bin/sh\necho 0.5.0\n";
  shim("vlhost", old);
  vltest::TempDir spoiled("vl-helper-spoiled");
  fs::copy(resources.path(), spoiled.path(), fs::copy_options::recursive);
  // The replacement is a valid gzip of another program, so it unpacks without complaint and only
  // the checksum can reject it. The old script must then still be in place, byte for byte.
  vltest::writeFile(spoiled / "vlhost-linux-amd64.gz", vltest::run({"gzip", "-n", "-c", "/bin/true"}).out);
  EXPECT_EQ(install(spoiled.path()), "checksum: The host helper did not arrive intact. Nothing was installed.");
  EXPECT_EQ(vltest::readFile(program), old);
  EXPECT_FALSE(fs::exists(home + "/.local/bin/.vlhost.new"));
  // The intact package then replaces it.
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(remoteVersion(), "0.6.1\n");
}

TEST_F(HelperOverSshd, ABrokenUploadOrAFileInTheWayGivesTheShellsError) {
  vltest::TempDir spoiled("vl-helper-spoiled");
  fs::copy(resources.path(), spoiled.path(), fs::copy_options::recursive);
  // This content cannot be unpacked at all, so the install ends at gzip, with the shell's message
  // passed on.
  vltest::writeFile(spoiled / "vlhost-linux-amd64.gz", "not gzip\n");
  std::string got = install(spoiled.path());
  EXPECT_EQ(got.substr(0, 8), "failed: ");
  EXPECT_NE(got.find("gzip"), std::string::npos) << got;

  fs::remove_all(home + "/.local");
  fs::create_directories(home + "/.local");
  // A plain file where the folder belongs makes mkdir fail before anything can be uploaded into
  // it.
  vltest::writeFile(home + "/.local/bin", "not a folder");
  ownHome();
  got = install();
  EXPECT_EQ(got.substr(0, 8), "failed: ");
  EXPECT_NE(got.find("mkdir"), std::string::npos) << got;
}

TEST_F(HelperOverSshd, WithoutAWorkingSha256sumShasumChecks) {
  // The shim can be found but exits with 1, so the installer must fall back when the tool fails,
  // not only when it is absent.
  shim("sha256sum", "#!/bin/sh\necho 'sha256sum: broken' >&2\nexit 1\n");
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(remoteVersion(), "0.6.1\n");
}

}  // namespace
